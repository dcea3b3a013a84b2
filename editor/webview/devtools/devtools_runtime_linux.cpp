/*
 * Starts Chromium as a child process, turns the web view port's calls into JSON commands on one
 * socket, and turns what comes back on another into completions and handler calls. A reader thread
 * splits the stream and posts the parsed messages; on the UI thread the browser object matches
 * replies to waiting callbacks by id and passes events to the view of their session. Views and
 * environments hold the browser strongly while its session maps hold views weakly, so the last
 * holder to go ends the process. A controller comes out of a chain of replies: target created,
 * session attached, set-up commands answered.
 */
#include "editor/webview/devtools/devtools_runtime.h"
#include "editor/webview/host/utf16.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace kelmar::editor::devtools
{
namespace
{

using nlohmann::json;
using webview2::HResult;
using webview2::Token;

constexpr std::string_view kPageScheme = "kelmar://ui/";
constexpr std::string_view kStandInOrigin = "http://kelmar.ui/";
// The name under which the page's calls come back as Runtime.bindingCalled events. The shim script
// repeats it as a literal, and onEvent ignores calls of any other name.
constexpr std::string_view kBinding = "__kelmarWebViewPost";
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002u);
// How long a closing browser may take before it is killed.
constexpr std::chrono::seconds kCloseDeadline{5};

// Standard base64 with padding, the form in which Fetch.fulfillRequest takes a body. Empty input
// gives an empty string.
std::string base64(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        // Three bytes become one 24-bit number, which is then cut into four 6-bit digits from the
        // top.
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over. The single byte 0x4D gives v = 0x4D0000, digits 19 and 16,
    // so "TQ=="; a second byte would fill the third digit and leave one "=".
    if (i < bytes.size())
    {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t v = bytes[i] << 16 | (two ? bytes[i + 1] << 8 : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += two ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// "Name: value" lines, as WebView2 takes a response's headers.
json headerList(std::string_view headers)
{
    // An array of name and value objects, as the Fetch domain expects. "A: 1\r\nB: 2" gives two
    // entries, and the last line needs no line end.
    json list = json::array();
    while (!headers.empty())
    {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        // Without a further line end the rest becomes empty, which ends the loop after this line.
        headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 2);
        const std::size_t colon = line.find(':');
        // A line without a colon or with nothing before it is no header and is skipped, which also
        // covers blank lines.
        if (colon == std::string_view::npos || colon == 0)
            continue;
        // Splitting at the first colon keeps later ones in the value, as in a URL. Spaces before
        // the value are dropped, spaces after it stay.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        list.push_back(
            {{"name", std::string(line.substr(0, colon))}, {"value", std::string(value)}});
    }
    return list;
}

// What WebView2's filters are in the browser: the scheme's wildcard covers the stand-in origin.
std::string browserPattern(std::string_view filter)
{
    if (filter == "kelmar://*")
        return std::string(kStandInOrigin) + "*";
    return toBrowserUrl(filter);
}

// Whether url matches a Fetch pattern, '*' standing for any run of characters.
bool matchesPattern(std::string_view url, std::string_view pattern)
{
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return url == pattern;
    if (!url.starts_with(pattern.substr(0, star)))
        return false;
    const std::string_view rest = pattern.substr(star + 1);
    // The end position is included, so a star may stand for nothing and a trailing star can match.
    for (std::size_t at = star; at <= url.size(); ++at)
        if (matchesPattern(url.substr(at), rest))
            return true;
    return false;
}

// Runs f and swallows what it throws. Destructors use it because an exception leaving one ends the
// process, and posted closures use it to keep exceptions out of the UI thread's loop.
template <typename F>
void guarded(F&& f) noexcept
{
    try
    {
        f();
    }
    catch (...)
    {
    }
}

class CoreView;

// One browser process and its pipe: commands with their replies, and the sessions that its
// events go to. UI thread, but for the reader thread, which only parses and posts.
class Browser : public std::enable_shared_from_this<Browser>
{
public:
    using Reply = std::function<void(const json& result, bool ok)>;

    // Takes over the child process, both descriptors and the profile directory: close, run by the
    // destructor, ends or removes them.
    Browser(PostToUi post, pid_t process, int commands, int replies, std::filesystem::path profile)
        : post_(std::move(post)), process_(process), commands_(commands), replies_(replies),
          profile_(std::move(profile))
    {
    }

    // Blocks the calling thread while the browser shuts down, for up to kCloseDeadline before the
    // kill. The reader thread never locks its weak pointer itself, so it cannot be the one that
    // runs this and joins itself.
    ~Browser()
    {
        guarded([&] { close(); });
    }

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Kept apart from the constructor because weak_from_this is empty until a shared_ptr owns the
    // object. The thread gets copies and no this pointer, so it does not keep the browser alive.
    void startReading()
    {
        reader_ = std::thread(&Browser::read, replies_, post_, weak_from_this());
    }

    // Never answers inside the call: a browser that is gone answers through the loop.
    void send(std::string_view method, json params, const std::string& session, Reply reply = {})
    {
        // One counter serves the browser and its sessions, so an id alone is enough to find the
        // reply.
        const std::int64_t id = nextId_++;
        json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty())
            message["sessionId"] = session;
        // Registered before the write, as the failure branch below looks it up. A command without
        // a reply callback fails silently.
        if (reply)
            pending_.emplace(id, std::move(reply));
        // Invalid UTF-8 in a string is replaced when dumping; the default handler would throw.
        if (exited_ || !write(message.dump(-1, ' ', false, json::error_handler_t::replace)))
            if (pending_.contains(id))
                post_(
                    [weak = weak_from_this(), id]
                    {
                        guarded(
                            [&]
                            {
                                // If onExited has answered this id in the meantime, the entry is
                                // gone and answer does nothing, so the callback runs only once.
                                if (const auto self = weak.lock())
                                    self->answer(id, json(), false);
                            });
                    });
    }

    // Two keys for one view: events carry the session id, while a newly opened window names its
    // opener by target id. The pointers are weak because the view already owns the browser, and
    // strong ones would close a cycle.
    void addSession(const std::string& session, const std::string& target,
                    const std::shared_ptr<CoreView>& view)
    {
        sessions_[session] = view;
        targets_[target] = view;
    }
    void removeSession(const std::string& session, const std::string& target)
    {
        sessions_.erase(session);
        targets_.erase(target);
    }

    bool exited() const noexcept { return exited_; }

private:
    static void read(int socket, PostToUi post, std::weak_ptr<Browser> weak) noexcept;

    // Sends the whole text plus a zero byte, which ends a message on Chromium's debugging pipe.
    // False means that the peer is gone or the socket failed.
    bool write(const std::string& text)
    {
        std::string framed = text;
        framed += '\0';
        std::size_t done = 0;
        while (done < framed.size())
        {
            // A stream socket may take only part of the data, so the loop goes on from done.
            // MSG_NOSIGNAL turns the signal of a broken connection into an error return.
            const ssize_t n =
                ::send(commands_, framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Hands a result to the callback waiting for id. Ids without one are normal, since commands
    // sent without a callback are answered by the browser too.
    void answer(std::int64_t id, const json& result, bool ok)
    {
        const auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        // Moved out and erased before the call: the callback may send further commands, which
        // changes pending_, and must not be found a second time.
        const Reply reply = std::move(it->second);
        pending_.erase(it);
        reply(result, ok);
    }

public:
    void onMessage(const json& message);
    void onExited();

private:
    void close();

    PostToUi post_;
    // Also the id of the browser's process group, as it is spawned as the leader of its own; close
    // kills by that id.
    pid_t process_;
    // Our end of the command socket, written on the UI thread.
    int commands_;
    // Our end of the reply socket, read by the reader thread until close shuts it down.
    int replies_;
    std::filesystem::path profile_; // empty when the profile is the caller's
    std::thread reader_;
    std::int64_t nextId_ = 1;
    // Callbacks of commands not yet answered, by command id. They are released when answered or
    // when the browser exits.
    std::map<std::int64_t, Reply> pending_;
    std::map<std::string, std::weak_ptr<CoreView>> sessions_;
    std::map<std::string, std::weak_ptr<CoreView>> targets_;
    // Set once by onExited. From then on send writes nothing and fails its callbacks through the
    // loop.
    bool exited_ = false;
};

struct DevToolsSettings final : webview2::Settings
{
    // Headless Chromium shows no status bar, menu, zoom control or developer tools, and fills in
    // no forms: every flag is taken and has nothing to change.
    void putIsStatusBarEnabled(bool) override {}
    void putIsZoomControlEnabled(bool) override {}
    void putAreDefaultContextMenusEnabled(bool) override {}
    void putAreDevToolsEnabled(bool) override {}
    bool putAreBrowserAcceleratorKeysEnabled(bool) override { return true; }
    bool putIsGeneralAutofillEnabled(bool) override { return true; }
    bool putIsPasswordAutosaveEnabled(bool) override { return true; }
    bool putIsPinchZoomEnabled(bool) override { return true; }
    bool putIsSwipeNavigationEnabled(bool) override { return true; }
};

// The source and text of one page message. An empty content means that the page posted something
// other than a string.
struct StringMessage final : webview2::WebMessage
{
    std::optional<std::u16string> from;
    std::optional<std::u16string> content;
    std::optional<std::u16string> source() override { return from; }
    std::optional<std::u16string> text() override { return content; }
};

// A request paused in the browser until it is fulfilled: when its handlers return, or when the
// deferral they took completes. One that nobody answered fails, as the scheme has no network
// behind it.
class PausedRequest final : public webview2::ResourceRequest,
                            public std::enable_shared_from_this<PausedRequest>
{
public:
    // The browser is held weakly, so a deferral that a handler keeps for long does not keep the
    // process running.
    PausedRequest(std::weak_ptr<Browser> browser, std::string session, std::string id,
                  std::u16string uri)
        : browser_(std::move(browser)), session_(std::move(session)), id_(std::move(id)),
          uri_(std::move(uri))
    {
    }
    // Covers a deferral that is dropped without being completed: the last reference to go still
    // answers the browser, which would otherwise hold the request paused.
    ~PausedRequest() override
    {
        guarded([&] { settle(); });
    }

    std::u16string uri() override { return uri_; }
    // Only stores the answer; settle sends it. A second call before that replaces the first, and a
    // call after it has no effect.
    void respond(std::span<const std::uint8_t> body, std::int32_t status,
                 std::u16string_view reason, std::u16string_view headers) override
    {
        response_ = json{{"requestId", id_},
                         {"responseCode", status},
                         {"responsePhrase", wideToUtf8(reason)},
                         {"responseHeaders", headerList(wideToUtf8(headers))},
                         {"body", base64(body)}};
    }
    std::shared_ptr<webview2::Deferral> deferral() override;

    bool deferred() const noexcept { return deferred_; }

    // Answers the browser once, with the stored response or with a failure. Completion, the end of
    // the handlers and the destructor may all come here, and the later ones find settled_ set.
    void settle()
    {
        if (settled_)
            return;
        settled_ = true;
        // With the browser gone there is nobody left to answer.
        const std::shared_ptr<Browser> browser = browser_.lock();
        if (!browser)
            return;
        if (response_)
            browser->send("Fetch.fulfillRequest", std::move(*response_), session_);
        else
            browser->send("Fetch.failRequest", {{"requestId", id_}, {"errorReason", "Failed"}},
                          session_);
    }

private:
    std::weak_ptr<Browser> browser_;
    std::string session_;
    std::string id_;
    std::u16string uri_;
    std::optional<json> response_;
    bool deferred_ = false;
    bool settled_ = false;
};

// Keeps the request alive until its holder completes or drops it.
struct RequestDeferral final : webview2::Deferral
{
    explicit RequestDeferral(std::shared_ptr<PausedRequest> r) : request(std::move(r)) {}
    void complete() override { request->settle(); }
    std::shared_ptr<PausedRequest> request;
};

std::shared_ptr<webview2::Deferral> PausedRequest::deferral()
{
    // Set when the deferral is taken, so that onRequestPaused leaves the settling to the deferral
    // even if no handler has responded yet.
    deferred_ = true;
    return std::make_shared<RequestDeferral>(shared_from_this());
}

// One page target: the core web view's commands and the events of its session.
class CoreView final : public webview2::CoreWebView, public std::enable_shared_from_this<CoreView>
{
public:
    CoreView(std::shared_ptr<Browser> browser, std::string target, std::string session)
        : browser_(std::move(browser)), target_(std::move(target)), session_(std::move(session))
    {
    }
    // Takes the view out of the browser's maps while browser_ is still held. If this was the last
    // holder, the browser is shut down when the members are destroyed afterwards.
    ~CoreView() override
    {
        guarded([&] { browser_->removeSession(session_, target_); });
    }

    std::shared_ptr<webview2::Settings> settings() override { return settings_; }
    void addScriptToExecuteOnDocumentCreated(std::u16string_view script) override
    {
        // Sent through prepare, which counts it among the commands whose replies are outstanding.
        prepare("Page.addScriptToEvaluateOnNewDocument", {{"source", wideToUtf8(script)}});
    }
    void addWebResourceRequestedFilter(std::u16string_view uri) override
    {
        // Kept in browser form for two uses: the full list goes out again with each Fetch.enable,
        // and onRequestPaused tests URLs against it.
        filters_.push_back(browserPattern(wideToUtf8(uri)));
        enableFetch();
    }
    void navigate(std::u16string_view uri) override
    {
        // From here on load events count as completions of the host's navigations.
        navigated_ = true;
        json params = {{"url", toBrowserUrl(wideToUtf8(uri))}};
        // While replies to preparing commands are outstanding the navigation is stored, and a
        // later call replaces an earlier one.
        if (preparing_ > 0)
            waitingNavigation_ = std::move(params);
        else
            send("Page.navigate", std::move(params));
    }
    void postWebMessageAsString(std::u16string_view text) override
    {
        // A JSON string is also a JavaScript literal, so quotes and line breaks in the text cannot
        // end it early: a"b goes out as "a\"b".
        const std::string literal =
            json(wideToUtf8(text)).dump(-1, ' ', false, json::error_handler_t::replace);
        // The && test makes this a no-op in a document where the shim has not run; the text is
        // then dropped.
        send("Runtime.evaluate",
             {{"expression",
               "window.__kelmarWebViewReceive&&window.__kelmarWebViewReceive(" + literal + ")"}});
    }
    // Evaluates the script and reports its value as JSON text: 1 + 1 gives 2, and a string arrives
    // with its quotes. A returned kFail means that done will not be called; otherwise the result
    // comes later from the loop.
    HResult executeScript(std::u16string_view script,
                          std::function<void(HResult, std::optional<std::u16string>)> done) override
    {
        // Tested here because send drops the callback of a closed view without calling it.
        if (closed_ || browser_->exited())
            return webview2::kFail;
        // returnByValue asks for the value itself as JSON; without it an object would come back as
        // a remote handle.
        send("Runtime.evaluate", {{"expression", wideToUtf8(script)}, {"returnByValue", true}},
             [done = std::move(done)](const json& result, bool ok)
             {
                 if (!done)
                     return;
                 if (!ok)
                 {
                     done(webview2::kFail, std::nullopt);
                     return;
                 }
                 // As in WebView2, a thrown script and a value without JSON give null.
                 const json* value = nullptr;
                 // A script that yields undefined has a result object but no value in it, so it
                 // takes the null path.
                 if (!result.contains("exceptionDetails") && result.contains("result") &&
                     result["result"].contains("value"))
                     value = &result["result"]["value"];
                 const std::string text =
                     value ? value->dump(-1, ' ', false, json::error_handler_t::replace) : "null";
                 done(webview2::kOk, utf8ToWide(text));
             });
        return webview2::kOk;
    }

    Token addWebResourceRequested(
        std::function<void(const std::shared_ptr<webview2::ResourceRequest>&)> handler) override
    {
        return add(resourceHandlers_, std::move(handler));
    }
    Token addWebMessageReceived(std::function<void(webview2::WebMessage&)> handler) override
    {
        return add(messageHandlers_, std::move(handler));
    }
    Token addNavigationStarting(std::function<bool(std::u16string_view)> handler) override
    {
        return add(startingHandlers_, std::move(handler));
    }
    Token addNavigationCompleted(std::function<void(bool)> handler) override
    {
        return add(completedHandlers_, std::move(handler));
    }
    Token addNewWindowRequested(std::function<bool()> handler) override
    {
        return add(newWindowHandlers_, std::move(handler));
    }
    Token addProcessFailed(std::function<void(webview2::ProcessFailedKind)> handler) override
    {
        return add(failedHandlers_, std::move(handler));
    }
    // Tokens come from one counter shared by the six maps, so at most one of these erases finds
    // anything.
    void remove(Token token) override
    {
        resourceHandlers_.erase(token);
        messageHandlers_.erase(token);
        startingHandlers_.erase(token);
        completedHandlers_.erase(token);
        newWindowHandlers_.erase(token);
        failedHandlers_.erase(token);
    }

    // Adds the session id to a command. After close both the command and its reply callback are
    // dropped.
    void send(std::string_view method, json params, Browser::Reply reply = {})
    {
        if (closed_)
            return;
        browser_->send(method, std::move(params), session_, std::move(reply));
    }

    // The session's set-up, before the page's first navigation: the bridge, and the pause of
    // every document request, which is where a navigation can be cancelled.
    void start(std::function<void(bool)> done)
    {
        // The Page domain reports frameNavigated and loadEventFired, Runtime the binding calls,
        // and Inspector the renderer's crash; onEvent depends on all three being enabled.
        prepare("Page.enable", json::object());
        prepare("Runtime.enable", json::object());
        prepare("Inspector.enable", json::object());
        // Creates the window function that the shim's postMessage calls with its JSON text.
        prepare("Runtime.addBinding", {{"name", kBinding}});
        prepare("Page.addScriptToEvaluateOnNewDocument", {{"source", kWebViewShimScript}});
        enableFetch();
        // It is enough to set this last: replies never arrive inside send, so the count of
        // outstanding commands cannot reach zero before this line.
        whenPrepared_ = std::move(done);
    }

    // May be called repeatedly; the controller does so from its own close and again from its
    // destructor.
    void close()
    {
        if (closed_)
            return;
        closed_ = true;
        // Goes to the browser object directly: this view's send is mute once closed_ is set, and
        // the command belongs to the browser, not to the page's session.
        browser_->send("Target.closeTarget", {{"targetId", target_}}, {});
    }

    void onEvent(const std::string& method, const json& params);
    void onBrowserExited() { raiseFailed(webview2::ProcessFailedKind::browserProcessExited); }
    // Answers whether the window that the page opened may stay.
    bool onWindowOpened()
    {
        bool handled = false;
        // The handler is called before the || test, so each one hears of the window even after
        // another has handled it. Without handlers the window stays.
        for (const auto& [token, handler] : copy(newWindowHandlers_))
            handled = handler() || handled;
        return !handled;
    }

private:
    // Stores a handler under a fresh token. The maps are ordered by token, so handlers run in the
    // order they were added.
    template <typename Map, typename Handler>
    Token add(Map& map, Handler handler)
    {
        const Token token = nextToken_++;
        map.emplace(token, std::move(handler));
        return token;
    }
    // Handlers may add and remove handlers while they run.
    template <typename Map>
    static Map copy(const Map& map)
    {
        // A round iterates over this copy, so changes to the member map cannot invalidate its
        // iterators; a handler added meanwhile first runs in the next round.
        return map;
    }

    void enableFetch()
    {
        // The first pattern pauses documents from any URL, so that the navigation handlers can be
        // asked. The filters add the other resource types, but only for their own URLs.
        json patterns = json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}}});
        for (const std::string& filter : filters_)
            patterns.push_back({{"urlPattern", filter}});
        prepare("Fetch.enable", {{"patterns", std::move(patterns)}});
    }

    // The browser answers a session's commands in no fixed order (its own ones before the
    // page's renderer's), so a navigation waits until every script, binding and filter sent
    // before it is in place, as the page's first document must have them.
    void prepare(std::string_view method, json params)
    {
        // Counted before the send, one for each reply to come; start alone brings the count to
        // six.
        ++preparing_;
        send(method, std::move(params),
             [weak = weak_from_this()](const json&, bool ok)
             {
                 // The view may be gone before its reply arrives, and pending_ must not keep it
                 // alive.
                 if (const auto self = weak.lock())
                     self->prepared(ok);
             });
    }
    void prepared(bool ok)
    {
        // Sticky: after one failed command the result stays false, whatever the later replies say.
        preparedOk_ = preparedOk_ && ok;
        if (--preparing_ > 0)
            return;
        // Runs once and is cleared first. The callback holds the controller, which holds this
        // view, so leaving it in place would be a cycle that keeps both alive.
        if (whenPrepared_)
            std::exchange(whenPrepared_, {})(preparedOk_);
        if (waitingNavigation_)
            send("Page.navigate", *std::exchange(waitingNavigation_, std::nullopt));
    }

    void onRequestPaused(const json& params);
    void raiseCompleted(bool ok)
    {
        for (const auto& [token, handler] : copy(completedHandlers_))
            handler(ok);
    }
    void raiseFailed(webview2::ProcessFailedKind kind)
    {
        for (const auto& [token, handler] : copy(failedHandlers_))
            handler(kind);
    }

    // Strong, so the browser process runs at least as long as this view exists.
    std::shared_ptr<Browser> browser_;
    std::string target_; // also the main frame's id
    std::string session_;
    std::shared_ptr<DevToolsSettings> settings_ = std::make_shared<DevToolsSettings>();
    std::vector<std::string> filters_;
    // The main frame's latest committed URL in browser form, reported to message handlers as the
    // source after translation.
    std::string documentUrl_;
    // Whether the main frame's latest document is the browser's error page for a URL it could not
    // load.
    bool unreachable_ = false;
    // Whether the host has asked for a navigation yet.
    bool navigated_ = false;
    bool closed_ = false;
    // Number of prepare commands still waiting for a reply.
    int preparing_ = 0;
    bool preparedOk_ = true;
    std::function<void(bool)> whenPrepared_;
    // Parameters of a navigation requested while preparing_ was above zero.
    std::optional<json> waitingNavigation_;
    Token nextToken_ = 1;
    std::map<Token, std::function<void(const std::shared_ptr<webview2::ResourceRequest>&)>>
        resourceHandlers_;
    std::map<Token, std::function<void(webview2::WebMessage&)>> messageHandlers_;
    std::map<Token, std::function<bool(std::u16string_view)>> startingHandlers_;
    std::map<Token, std::function<void(bool)>> completedHandlers_;
    std::map<Token, std::function<bool()>> newWindowHandlers_;
    std::map<Token, std::function<void(webview2::ProcessFailedKind)>> failedHandlers_;
};

// Turns the session's events into handler calls. A closed view ignores them, and events of other
// names fall through without effect.
void CoreView::onEvent(const std::string& method, const json& params)
{
    if (closed_)
        return;
    if (method == "Fetch.requestPaused")
        onRequestPaused(params);
    else if (method == "Runtime.bindingCalled")
    {
        if (params.value("name", "") != kBinding)
            return;
        StringMessage message;
        message.from = utf8ToWide(fromBrowserUrl(documentUrl_));
        // The shim sends JSON text, so the page's string hi arrives with quotes and is unwrapped
        // here. An object or malformed text is no string and leaves content empty; parsing does
        // not throw with these arguments.
        const json value = json::parse(params.value("payload", ""), nullptr, false);
        if (value.is_string())
            message.content = utf8ToWide(value.get<std::string>());
        for (const auto& [token, handler] : copy(messageHandlers_))
            handler(message);
    }
    else if (method == "Page.frameNavigated")
    {
        const json& frame = params.at("frame");
        // Only the main frame has no parent; a nested frame must not change the document's URL or
        // its load state.
        if (frame.contains("parentId"))
            return;
        documentUrl_ = frame.value("url", "");
        // Chromium still commits an error page and fires its load event when a load fails, so
        // success has to be remembered from here for loadEventFired.
        unreachable_ = frame.contains("unreachableUrl");
    }
    else if (method == "Page.loadEventFired")
    {
        // The blank page that the target began with is no navigation of the host's.
        if (navigated_)
            raiseCompleted(!unreachable_);
    }
    else if (method == "Inspector.targetCrashed")
        raiseFailed(webview2::ProcessFailedKind::renderProcessExited);
}

// Decides the fate of a paused request in two steps: a main-frame document is first offered to the
// navigation handlers, then whatever matches a filter goes to the resource handlers. Each path has
// to answer the browser, or the request stays paused.
void CoreView::onRequestPaused(const json& params)
{
    const std::string id = params.value("requestId", "");
    const std::string url = params.at("request").value("url", "");
    // Handlers get the page's own URI, while the filters further down are compared with the
    // untranslated url, since they are kept in browser form.
    const std::u16string uri = utf8ToWide(fromBrowserUrl(url));
    // Documents of nested frames are paused by the same pattern but carry another frame id, so
    // they raise no navigation event.
    if (params.value("resourceType", "") == "Document" && params.value("frameId", "") == target_)
    {
        bool cancel = false;
        // As with new windows, the handlers all run even after one has cancelled.
        for (const auto& [token, handler] : copy(startingHandlers_))
            cancel = handler(uri) || cancel;
        if (cancel)
        {
            // The cancelled navigation is reported as completed without success here instead of
            // waiting for a load event.
            send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}});
            raiseCompleted(false);
            return;
        }
    }
    bool filtered = false;
    for (const std::string& filter : filters_)
        filtered = filtered || matchesPattern(url, filter);
    // The catch-all document pattern also pauses pages that no filter asked for; they go on to the
    // browser's own loading.
    if (!filtered || resourceHandlers_.empty())
    {
        send("Fetch.continueRequest", {{"requestId", id}});
        return;
    }
    // Must be owned by a shared_ptr from the start, because deferral calls shared_from_this.
    const auto request = std::make_shared<PausedRequest>(browser_, session_, id, uri);
    // The handlers share one request, so if several respond the last one's answer is sent.
    for (const auto& [token, handler] : copy(resourceHandlers_))
        handler(request);
    // Without a deferral the handlers' return is the end of the matter: the stored response goes
    // out, or a failure if there is none.
    if (!request->deferred())
        request->settle();
}

// The controller of one page target: its size and scale are the page's viewport.
class DevToolsController final : public webview2::Controller
{
public:
    explicit DevToolsController(std::shared_ptr<CoreView> view) : view_(std::move(view)) {}
    // Closes the target even if the host never called close; the view itself may live on in other
    // hands, closed.
    ~DevToolsController() override
    {
        guarded([&] { view_->close(); });
    }

    std::shared_ptr<webview2::CoreWebView> coreWebView() override { return view_; }
    void putBounds(webview2::Bounds bounds) override
    {
        bounds_ = bounds;
        applyMetrics();
    }
    // A headless page has no window to show or hide.
    void putIsVisible(bool) override {}
    void close() override { view_->close(); }
    Token addAcceleratorKeyPressed(std::function<void(webview2::AcceleratorKey&)>) override
    {
        // A headless browser has no keyboard: no accelerator key ever comes.
        return nextToken_++;
    }
    void removeAcceleratorKeyPressed(Token) override {}
    bool putDefaultBackgroundColour(webview2::BackgroundColour c) override
    {
        // The protocol takes red, green and blue from 0 to 255 but alpha from 0 to 1, so an alpha
        // byte of 51 becomes 0.2.
        view_->send("Emulation.setDefaultBackgroundColorOverride",
                    {{"color", {{"r", c.r}, {"g", c.g}, {"b", c.b}, {"a", c.a / 255.0}}}});
        return true;
    }
    bool putShouldDetectMonitorScaleChanges(bool) override { return true; }
    bool putAllowExternalDrop(bool) override { return true; }
    bool putRasterizationScale(double scale) override
    {
        // A zero, negative or non-finite scale is ignored and the last good one kept, since
        // applyMetrics divides by it.
        if (std::isfinite(scale) && scale > 0.0)
            scale_ = scale;
        applyMetrics();
        return true;
    }

private:
    // Bounds are device pixels; the page lays out in them divided by the scale.
    void applyMetrics()
    {
        // Bounds of 1500 by 700 at scale 1.5 give a page of 1000 by 467, the second rounded from
        // 466.67.
        const int width = static_cast<int>(std::lround((bounds_.right - bounds_.left) / scale_));
        const int height = static_cast<int>(std::lround((bounds_.bottom - bounds_.top) / scale_));
        // An empty or inverted rectangle sends nothing and leaves the page at its earlier size.
        // Both setters end here, so the next usable bounds also carry the current scale.
        if (width <= 0 || height <= 0)
            return;
        view_->send("Emulation.setDeviceMetricsOverride", {{"width", width},
                                                           {"height", height},
                                                           {"deviceScaleFactor", scale_},
                                                           {"mobile", false}});
    }

    std::shared_ptr<CoreView> view_;
    webview2::Bounds bounds_;
    double scale_ = 1.0;
    Token nextToken_ = 1;
};

// Holds the browser for as long as controllers may still be created. The parent window is ignored,
// as a headless page has none.
class DevToolsEnvironment final : public webview2::Environment
{
public:
    explicit DevToolsEnvironment(std::shared_ptr<Browser> browser) : browser_(std::move(browser)) {}

    bool createControllerWithOptions(webview2::ParentWindow, webview2::BackgroundColour background,
                                     webview2::ControllerCompletion done) override
    {
        create(background, std::move(done));
        // Tells the caller that the options were taken and done will bring the result.
        return true;
    }
    void createController(webview2::ParentWindow, webview2::ControllerCompletion done) override
    {
        create(std::nullopt, std::move(done));
    }

private:
    void create(std::optional<webview2::BackgroundColour> background,
                webview2::ControllerCompletion done);

    std::shared_ptr<Browser> browser_;
};

// Creates a blank target, attaches a session to it and prepares the view, each step started by the
// reply to the one before. A failed reply at any of them ends in done with kFail and no
// controller.
void DevToolsEnvironment::create(std::optional<webview2::BackgroundColour> background,
                                 webview2::ControllerCompletion done)
{
    // Shared because the callbacks of all steps and fail need the same completion, and lambdas
    // stored in std::function are copied.
    auto shared = std::make_shared<webview2::ControllerCompletion>(std::move(done));
    auto fail = [shared]
    {
        if (*shared)
            (*shared)(webview2::kFail, nullptr);
    };
    // The callbacks wait in the browser's own pending_, so a strong pointer in them would keep the
    // browser alive from inside itself.
    std::weak_ptr<Browser> weak = browser_;
    browser_->send(
        "Target.createTarget", {{"url", "about:blank"}}, {},
        [weak, shared, fail, background](const json& created, bool ok)
        {
            const std::shared_ptr<Browser> browser = weak.lock();
            // A failed command brings a null result; ok is tested first and the id is read only
            // when it is present.
            if (!ok || !browser || !created.contains("targetId"))
                return fail();
            const std::string target = created["targetId"].get<std::string>();
            // With flatten the session shares this connection, its messages marked by sessionId,
            // which is what onMessage routes by.
            browser->send(
                "Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                [weak, shared, fail, background, target](const json& attached, bool attachedOk)
                {
                    const std::shared_ptr<Browser> b = weak.lock();
                    if (!attachedOk || !b || !attached.contains("sessionId"))
                        return fail();
                    const std::string session = attached["sessionId"].get<std::string>();
                    auto view = std::make_shared<CoreView>(b, target, session);
                    // Registered before start, so that events caused by the set-up commands
                    // already find their view.
                    b->addSession(session, target, view);
                    auto controller = std::make_shared<DevToolsController>(view);
                    // Sent ahead of the set-up, so the colour is requested before the host
                    // receives the controller.
                    if (background)
                        controller->putDefaultBackgroundColour(*background);
                    // The callback is what keeps the controller, and through it the view, alive
                    // until the replies are in, as the browser holds the view only weakly. If
                    // set-up fails, releasing the callback destroys the controller, whose
                    // destructor closes the target.
                    view->start(
                        [shared, controller](bool started)
                        {
                            if (*shared)
                                (*shared)(started ? webview2::kOk : webview2::kFail,
                                          started ? controller : nullptr);
                        });
                });
        });
}

// Body of the reader thread. It touches no member of the browser: parsed messages go out through
// post, and the weak pointer is locked only once they run on the UI thread.
void Browser::read(int socket, PostToUi post, std::weak_ptr<Browser> weak) noexcept
{
    try
    {
        // Holds bytes of a message whose end has not arrived yet; reads do not respect message
        // boundaries.
        std::string buffer;
        std::vector<char> chunk(1 << 16);
        for (;;)
        {
            const ssize_t n = ::read(socket, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means that the browser closed its end or that close shut the socket down; an
            // error ends the loop as well.
            if (n <= 0)
                break;
            buffer.append(chunk.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            // Takes out each message that is complete. If the buffer holds {"id":1}, a zero byte
            // and {"id", the first part is posted and the second waits for the next read.
            for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos;
                 start = end + 1)
            {
                json message =
                    json::parse(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                                buffer.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
                // Text that is not JSON is skipped without disturbing the messages after it.
                if (message.is_discarded())
                    continue;
                post(
                    [weak, message = std::move(message)]
                    {
                        if (const auto self = weak.lock())
                            self->onMessage(message);
                    });
            }
            // Removes the handled part in one go after the scan instead of once per message.
            buffer.erase(0, start);
        }
    }
    catch (...)
    {
    }
    // Reached however the loop ended, an exception included, so the browser is always reported as
    // gone if the post succeeds. Being posted last, it runs after the messages already read.
    guarded(
        [&]
        {
            post(
                [weak]
                {
                    if (const auto self = weak.lock())
                        self->onExited();
                });
        });
}

// Sorts a message into one of three kinds: a reply by its id, an event of a page session, or an
// event of the browser itself.
void Browser::onMessage(const json& message)
{
    guarded(
        [&]
        {
            // Tested before sessionId, because replies to a session's commands carry both.
            if (message.contains("id"))
            {
                const bool ok = !message.contains("error");
                // A reply without a result counts as success with an empty object; an error reply
                // passes null and false.
                answer(message["id"].get<std::int64_t>(),
                       ok ? message.value("result", json::object()) : json(), ok);
                return;
            }
            const std::string method = message.value("method", "");
            const json params = message.value("params", json::object());
            if (message.contains("sessionId"))
            {
                // Events may still be on their way when a view has been removed; they are dropped.
                const auto it = sessions_.find(message["sessionId"].get<std::string>());
                if (it == sessions_.end())
                    return;
                // The locked pointer keeps the view alive through the event even if a handler
                // releases the host's last reference to it.
                if (const std::shared_ptr<CoreView> view = it->second.lock())
                    view->onEvent(method, params);
                return;
            }
            if (method == "Target.targetCreated")
            {
                const json& info = params.at("targetInfo");
                // A window opened by script names the target that opened it. A target without an
                // opener looks up the empty string, finds no view and is left alone, as are the
                // ones made by createTarget.
                const auto it = targets_.find(info.value("openerId", ""));
                if (info.value("type", "") != "page" || it == targets_.end())
                    return;
                const std::shared_ptr<CoreView> opener = it->second.lock();
                // A window that a handler has dealt with is closed again.
                if (opener && !opener->onWindowOpened())
                    send("Target.closeTarget", {{"targetId", info.value("targetId", "")}}, {});
            }
        });
}

// Fails what is still waiting and then tells the views. The order lets callbacks finish before the
// process-failed handlers run.
void Browser::onExited()
{
    guarded(
        [&]
        {
            if (exited_)
                return;
            exited_ = true;
            // Taken out before the calls, since a callback may send again; with exited_ set, such
            // a command fails later through the loop.
            const std::map<std::int64_t, Reply> waiting = std::exchange(pending_, {});
            for (const auto& [id, reply] : waiting)
                reply(json(), false);
            // Strong pointers are gathered first because a handler may destroy a view, and its
            // destructor erases from sessions_, which would break a loop over that map.
            std::vector<std::shared_ptr<CoreView>> views;
            for (const auto& [session, weak] : sessions_)
                if (auto view = weak.lock())
                    views.push_back(std::move(view));
            for (const std::shared_ptr<CoreView>& view : views)
                view->onBrowserExited();
        });
}

// Ends the process and releases what belongs to it, in a fixed order: ask, wait, kill the group,
// reap, stop the reader, close the descriptors, remove the profile.
void Browser::close()
{
    // Written without a callback, as nothing processes replies any more at this point.
    if (!exited_)
        write(json{{"id", nextId_++}, {"method", "Browser.close"}}.dump());
    // The browser gets a moment to close its profile, then it and every process it started go.
    // It is reaped only after that, so that its group's id cannot have passed to another.
    const auto deadline = std::chrono::steady_clock::now() + kCloseDeadline;
    for (;;)
    {
        // Cleared for each round: with WNOHANG a process that is still running also returns 0, and
        // only si_pid tells the cases apart.
        siginfo_t info{};
        const int waited =
            ::waitid(P_PID, static_cast<id_t>(process_), &info, WEXITED | WNOHANG | WNOWAIT);
        // WNOWAIT leaves an exited process unreaped, which keeps its id reserved. The loop also
        // stops when there is no such child to wait for, and when the deadline has passed.
        if ((waited == 0 && info.si_pid == process_) || (waited < 0 && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-process_, SIGKILL);
    // Repeated only when a signal interrupts it; any other error, such as no child being left,
    // ends the loop.
    while (::waitpid(process_, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    ::shutdown(commands_, SHUT_RDWR);
    ::shutdown(replies_, SHUT_RDWR);
    // The shutdown above wakes the reader from its blocking read. The descriptors are closed only
    // after the join, so their numbers cannot be reused while the thread still reads from them.
    if (reader_.joinable())
        reader_.join();
    ::close(commands_);
    ::close(replies_);
    // Last, when the browser has been killed and reaped and is no longer writing to its files. A
    // failed removal is ignored.
    if (!profile_.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }
}

// A descriptor above the standard ones and those the child gets, closed on exec.
int highDescriptor(int fd)
{
    // The spawn actions copy onto 3 and 4, so a source at one of those numbers could be
    // overwritten before it is copied, or copied onto itself and keep its close-on-exec flag.
    // Starting at 10 rules out both.
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

} // namespace

// The names and prefixes inside are literals that must agree with kBinding, kPageScheme,
// kStandInOrigin and the receive function that postWebMessageAsString calls. Messages go out as
// JSON text, with undefined sent as null, and onEvent parses them again. Of the arguments to fetch
// only strings are translated.
const std::string_view kWebViewShimScript = R"js((() => {
  const binding = "__kelmarWebViewPost";
  const events = new EventTarget();
  const webview = {
    postMessage(message) {
      const text = JSON.stringify(message === undefined ? null : message);
      window[binding](text);
    },
    addEventListener: (type, listener, options) => events.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) =>
      events.removeEventListener(type, listener, options),
  };
  Object.defineProperty(window, "__kelmarWebViewReceive", {
    value: (data) => events.dispatchEvent(new MessageEvent("message", { data })),
  });
  // The browser may set up its own window.chrome after this script: whichever object ends up
  // there gets the web view, at once and again before the page's deferred scripts run.
  const attach = (chrome) => {
    if (chrome && typeof chrome === "object" && chrome.webview !== webview)
      Object.defineProperty(chrome, "webview", { value: webview, configurable: true });
    return chrome;
  };
  let chrome = attach(window.chrome || {});
  Object.defineProperty(window, "chrome", {
    configurable: true,
    enumerable: true,
    get: () => chrome,
    set: (value) => {
      chrome = attach(value);
    },
  });
  document.addEventListener("readystatechange", () => attach(window.chrome));
  // The page asks for its scheme's URIs, which this browser knows under the stand-in origin.
  const pageScheme = "kelmar://ui/";
  const nativeFetch = window.fetch.bind(window);
  window.fetch = (input, init) =>
    nativeFetch(
      typeof input === "string" && input.startsWith(pageScheme)
        ? "http://kelmar.ui/" + input.slice(pageScheme.length)
        : input,
      init,
    );
})();)js";

std::string toBrowserUrl(std::string_view uri)
{
    if (uri.starts_with(kPageScheme))
        return std::string(kStandInOrigin) + std::string(uri.substr(kPageScheme.size()));
    return std::string(uri);
}

std::string fromBrowserUrl(std::string_view url)
{
    // The exact reverse of toBrowserUrl for the page's URLs, so a URI survives the round trip
    // unchanged.
    if (url.starts_with(kStandInOrigin))
        return std::string(kPageScheme) + std::string(url.substr(kStandInOrigin.size()));
    return std::string(url);
}

DevToolsRuntime::DevToolsRuntime(PostToUi post, BrowserOptions options)
    : post_(std::move(post)), options_(std::move(options))
{
}

HResult DevToolsRuntime::createEnvironment(std::u16string_view userDataFolder,
                                           const std::optional<webview2::SchemeRegistration>&,
                                           webview2::EnvironmentCompletion done)
{
    try
    {
        std::filesystem::path profile;
        std::string folder = wideToUtf8(userDataFolder);
        if (folder.empty())
        {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "vantorel-browser-XXXXXX").string();
            // mkdtemp writes the final name over the X characters, so pattern holds the real path
            // afterwards.
            if (::mkdtemp(pattern.data()) == nullptr)
                return webview2::kFail;
            // Set only for a directory made here; a caller's folder leaves it empty, and that is
            // how Browser::close knows what it may delete.
            profile = pattern;
            folder = pattern;
        }
        // For the failure returns before a Browser exists; after that the browser object removes
        // the profile.
        auto removeProfile = [&]
        {
            std::error_code ignored;
            if (!profile.empty())
                std::filesystem::remove_all(profile, ignored);
        };

        // In both pairs index 0 stays with us and index 1 goes to the child.
        int commands[2];
        int replies[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        {
            removeProfile();
            return webview2::kFail;
        }
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies) != 0)
        {
            ::close(commands[0]);
            ::close(commands[1]);
            removeProfile();
            return webview2::kFail;
        }
        // The browser reads commands from descriptor 3 and writes to 4. Sockets rather than
        // pipes: a write to a browser that is gone fails instead of raising SIGPIPE.
        const int ours = highDescriptor(commands[0]);
        const int theirsIn = highDescriptor(commands[1]);
        const int theirsOut = highDescriptor(replies[1]);
        const int oursIn = highDescriptor(replies[0]);

        std::vector<std::string> args = {
            options_.executable, "--headless", "--remote-debugging-pipe",
            "--user-data-dir=" + folder, "--no-first-run", "--no-default-browser-check",
            "--disable-gpu", "--disable-extensions", "--disable-background-networking",
            "--disable-sync", "--disable-dev-shm-usage", "--mute-audio",
            // Every window the page opens reaches the new-window handlers, as in WebView2.
            "--disable-popup-blocking", "--host-resolver-rules=MAP * ~NOTFOUND",
            "--unsafely-treat-insecure-origin-as-secure=" +
                std::string(kStandInOrigin.substr(0, kStandInOrigin.size() - 1)),
            "about:blank"};
        // Chromium refuses to start as root with its sandbox on. The flag goes in after the
        // program name, which must stay first.
        if (::geteuid() == 0)
            args.insert(args.begin() + 1, "--no-sandbox");
        // Holds pointers into the strings of args, so args must not change between here and the
        // spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The copies at 3 and 4 lose the close-on-exec flag and so survive into the browser, while
        // the originals are closed there.
        posix_spawn_file_actions_adddup2(&actions, theirsIn, 3);
        posix_spawn_file_actions_adddup2(&actions, theirsOut, 4);
        // The child's standard streams go to /dev/null, so the browser neither reads the host's
        // input nor writes into its output.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Its own process group, so that every process the browser starts can be ended with it.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        pid_t process = 0;
        // Searches PATH for a name without a slash and returns the error number directly instead
        // of setting errno.
        const int spawned =
            ::posix_spawnp(&process, argv[0], &actions, &attributes, argv.data(), environ);
        // Our copies of the child's ends are closed next. As long as one stayed open here, the
        // reader would see no end of stream when the browser exits.
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(theirsIn);
        ::close(theirsOut);
        if (spawned != 0)
        {
            ::close(ours);
            ::close(oursIn);
            removeProfile();
            return spawned == ENOENT ? kFileNotFound : webview2::kFail;
        }
        lastProcess_ = process;

        // From here the Browser owns the process, both descriptors and the temporary profile.
        auto browser = std::make_shared<Browser>(post_, process, ours, oursIn, profile);
        // Started before the first commands, so that their replies have a reader.
        browser->startReading();
        // Makes the browser announce new targets, which onMessage relies on to notice windows that
        // a page opens.
        browser->send("Target.setDiscoverTargets", {{"discover", true}}, {});
        // The browser's first answer makes the environment; until then the waiting reply keeps
        // the browser (a browser that exits fails every waiting reply).
        browser->send("Browser.getVersion", json::object(), {},
                      [browser, done = std::move(done)](const json&, bool ok)
                      {
                          if (!done)
                              return;
                          // The environment takes its own reference to the browser. On failure
                          // none is made, and the browser goes once this callback is released.
                          if (!ok)
                              done(webview2::kFail, nullptr);
                          else
                              done(webview2::kOk, std::make_shared<DevToolsEnvironment>(browser));
                      });
        // Says only that the browser was started; whether it works is reported later through done.
        return webview2::kOk;
    }
    catch (...)
    {
        return webview2::kFail;
    }
}

} // namespace kelmar::editor::devtools
