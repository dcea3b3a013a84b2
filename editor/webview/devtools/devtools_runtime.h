// DevToolsRuntime: the WebView2 port over headless Chromium, driven through its DevTools protocol
// on a pipe, so that the whole editor runs where there is no WebView2. Each environment is one
// browser process with a temporary profile; each controller is one page target on a flattened
// session. Calls run on the UI thread; a reader thread per browser hands what the browser sends
// to the UI thread through post, so completions and events arrive from its loop, never from
// inside a call.
//
// Chromium loads no custom scheme, so inside the browser "kelmar://ui/" stands as
// "http://kelmar.ui/", translated both ways here and in the page's fetch: the web view host and
// the page only ever see "kelmar://ui/..." URIs. The stand-in origin is treated as secure, and
// the browser resolves no host name, so nothing it asks for leaves the machine.
#pragma once

#include "editor/webview/host/webview2_port.h"

#include <functional>
#include <string>
#include <string_view>

namespace kelmar::editor::devtools
{

// Queues a closure to run on the UI thread from its loop. Any thread; it must keep working
// while any environment the runtime made is alive.
using PostToUi = std::function<void(std::function<void()>)>;

struct BrowserOptions
{
    // Looked up on PATH unless it holds a slash.
    std::string executable = "chromium";
};

// The browser's URL for a URI of the page's scheme; any other URI unchanged.
std::string toBrowserUrl(std::string_view uri);
// The page's URI for a URL of the stand-in origin; any other URL unchanged.
std::string fromBrowserUrl(std::string_view url);

// The window.chrome.webview that the page talks through, in every document before its own
// scripts: postMessage goes to the host, the host's strings arrive as 'message' events.
extern const std::string_view kWebViewShimScript;

class DevToolsRuntime final : public webview2::Runtime
{
public:
    explicit DevToolsRuntime(PostToUi post, BrowserOptions options = {});

    bool offersSchemeRegistration() override { return true; }
    // Starts a browser: a failed HRESULT at once when it cannot be started (0x80070002 when the
    // executable is missing), else the environment once the browser answers. An empty
    // userDataFolder gives a temporary profile, removed when the browser is gone.
    webview2::HResult createEnvironment(std::u16string_view userDataFolder,
                                        const std::optional<webview2::SchemeRegistration>& scheme,
                                        webview2::EnvironmentCompletion done) override;

    // The process id of the newest browser started; 0 before the first.
    int lastBrowserProcess() const noexcept { return lastProcess_; }

private:
    PostToUi post_;
    BrowserOptions options_;
    int lastProcess_ = 0;
};

} // namespace kelmar::editor::devtools
