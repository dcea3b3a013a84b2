// The web view host's own texts and its small channel with the page: the start page and the UI
// origin, the failure texts, the scripts it injects into every document, the message tags those
// scripts send, the keys they forward, and the fixed headers of every scheme response. Pure.
#pragma once

#include "editor/webview/host/webview2_port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::editor
{

inline constexpr std::u16string_view kStartPage = u"kelmar://ui/index.html";
inline constexpr std::u16string_view kUiOrigin = u"kelmar://ui";
inline constexpr std::u16string_view kSchemeFilter = u"kelmar://*";
inline constexpr std::u16string_view kHostingModeVariable = u"COREWEBVIEW2_FORCED_HOSTING_MODE";
inline constexpr std::u16string_view kWindowToVisual =
    u"COREWEBVIEW2_HOSTING_MODE_WINDOW_TO_VISUAL";

// At least 12 units that begin with "kelmar://ui/": the page's own documents.
bool isUiUri(std::u16string_view uri) noexcept;

// The runtime-missing text for 0x80070002 and 0x80070003, else the start-failure text.
std::u16string startFailureText(webview2::HResult hr);
inline constexpr std::u16string_view kLoadFailureText =
    u"The editor could not load its page.\nClose and reopen it; if that does not help, restart "
    u"the host.";
inline constexpr std::u16string_view kBrowserExitedText =
    u"The editor stopped: its WebView2 browser exited.\nClose and reopen the editor.";
inline constexpr std::u16string_view kKeepsFailingText =
    u"The editor keeps failing.\nClose and reopen it; if that does not help, restart the host.";

// Reports whether an editable element has the focus, and forwards the other keys to the host.
extern const std::u16string_view kFocusAndKeyScript;
// window.kelmarPointerHold: start and end ask for an endless value drag.
extern const std::u16string_view kPointerHoldScript;

inline constexpr std::u16string_view kFocusTag = u"kelmarFocus:";
inline constexpr std::u16string_view kKeyTag = u"kelmarKey:";
inline constexpr std::u16string_view kHoldTag = u"kelmarHold:";

// A "kelmarKey:" message after its tag: "d" or "u", "r" when repeating, ":", the key code.
struct ForwardedKey
{
    bool down = false;
    bool repeat = false;
    std::uint32_t code = 0; // 1 to 255

    bool operator==(const ForwardedKey&) const = default;
};
std::optional<ForwardedKey> parseForwardedKey(std::u16string_view rest) noexcept;
// The key message's lParam: repeat count 1, the scan code, the previous-state and transition bits.
std::uint32_t forwardedKeyLParam(const ForwardedKey& key, std::uint32_t scan) noexcept;

// The page hook that gets a held pointer's travel, in thousandths of a page pixel rounded half
// away from zero; a travel past any screen reads 0.
std::string travelScript(double travel, bool fine);

inline constexpr std::u16string_view kContentSecurityPolicy =
    u"default-src 'none'; script-src 'self' kelmar://ui; style-src 'self' kelmar://ui; font-src "
    u"'self' kelmar://ui; img-src data:; connect-src 'self' kelmar://ui; base-uri 'none'; "
    u"form-action 'none'; object-src 'none'; frame-ancestors 'none'";

// Content type, no caching, the policy; no final line break.
std::u16string responseHeaders(std::u16string_view contentType);

} // namespace kelmar::editor
