/*
 * Builds the texts the host shows or serves and handles both directions of its talk with the page.
 * The injected scripts post tagged strings to the host; what follows the key tag goes through
 * parseForwardedKey, and forwardedKeyLParam packs the result for a window message. In the other
 * direction travelScript makes a call to the hook object that kPointerHoldScript installs. The
 * functions keep no state.
 */
#include "editor/webview/host/host_messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kelmar::editor
{

bool isUiUri(std::u16string_view uri) noexcept
{
    constexpr std::u16string_view prefix = u"kelmar://ui/";
    return uri.size() >= prefix.size() && uri.substr(0, prefix.size()) == prefix;
}

std::u16string startFailureText(webview2::HResult hr)
{
    // HRESULT failures are negative as signed numbers, so the code is made unsigned before it is
    // compared and printed.
    const auto code = static_cast<std::uint32_t>(hr);
    if (code == 0x80070002u || code == 0x80070003u)
        return u"This plugin needs the Microsoft Edge WebView2 Runtime.\nInstall it from "
               u"developer.microsoft.com/microsoft-edge/webview2/,\nthen reopen the editor.";
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(code));
    std::u16string text = u"The editor could not start (WebView2 error 0x";
    // The digits are ASCII, so each char becomes one UTF-16 unit.
    for (const char* d = digits; *d != '\0'; ++d)
        text.push_back(static_cast<char16_t>(*d));
    text += u").\nClose and reopen it; if that does not help, restart the host.";
    return text;
}

// Holding A outside an editable element posts "kelmarKey:d:65", then "kelmarKey:dr:65", and
// "kelmarKey:u:65" on release. The listeners run in the capture phase, ahead of the page's own,
// and stop such keys there. The focusout report waits for a zero timeout because the next element
// has not taken the focus yet while that event runs.
const std::u16string_view kFocusAndKeyScript =
    u"(() => {\n"
    u"  const nonText = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image',\n"
    u"    'radio', 'range', 'reset', 'submit']);\n"
    u"  const editable = (e) => !!e && (e.isContentEditable || e.tagName === 'TEXTAREA' ||\n"
    u"    e.tagName === 'SELECT' || (e.tagName === 'INPUT' && !nonText.has(e.type)));\n"
    u"  const post = (text) => window.chrome.webview.postMessage(text);\n"
    u"  const report = () =>\n"
    u"    post('kelmarFocus:' + (editable(document.activeElement) ? '1' : '0'));\n"
    u"  document.addEventListener('focusin', report, true);\n"
    u"  document.addEventListener('focusout', () => setTimeout(report, 0), true);\n"
    u"  const key = (event) => {\n"
    u"    if (editable(document.activeElement)) return;\n"
    u"    event.preventDefault();\n"
    u"    event.stopImmediatePropagation();\n"
    u"    post('kelmarKey:' + (event.type === 'keydown' ? 'd' : 'u') +\n"
    u"      (event.repeat ? 'r' : '') + ':' + event.keyCode);\n"
    u"  };\n"
    u"  window.addEventListener('keydown', key, true);\n"
    u"  window.addEventListener('keyup', key, true);\n"
    u"})();\n";

// onTravel stays undefined until the page sets it, which is why travelScript calls it with "?.".
const std::u16string_view kPointerHoldScript =
    u"(() => {\n"
    u"  const post = (what) => window.chrome.webview.postMessage('kelmarHold:' + what);\n"
    u"  window.kelmarPointerHold = {\n"
    u"    start: () => post('start'),\n"
    u"    end: () => post('end'),\n"
    u"    onTravel: undefined,\n"
    u"  };\n"
    u"})();\n";

std::optional<ForwardedKey> parseForwardedKey(std::u16string_view rest) noexcept
{
    const std::size_t colon = rest.find(u':');
    // A colon in first place would leave no direction letter before it.
    if (rest.empty() || colon == std::u16string_view::npos || colon == 0)
        return std::nullopt;
    ForwardedKey key;
    // Any first letter other than "d" counts as a release.
    key.down = rest[0] == u'd';
    key.repeat = rest.substr(0, colon).find(u'r') != std::u16string_view::npos;

    // As wcstoul in base 10: leading white space and a sign, digits up to the first other unit;
    // a negative value wraps to a large one and an overflow saturates, both out of range.
    std::u16string_view number = rest.substr(colon + 1);
    std::size_t i = 0;
    while (i < number.size() && (number[i] == u' ' || (number[i] >= u'\t' && number[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == u'+' || number[i] == u'-'))
        negative = number[i++] == u'-';
    std::uint64_t value = 0;
    // The cap of 1048576 is applied at each digit, so the next step is at most 10485769 and cannot
    // overflow. A capped number stays far above 255, so a long run of digits is refused, not
    // wrapped into range.
    for (; i < number.size() && number[i] >= u'0' && number[i] <= u'9'; ++i)
        value = std::min<std::uint64_t>(value * 10 + (number[i] - u'0'), 1u << 20);
    // A value of 0 also stands for no digits at all, as in "d:".
    if (negative || value < 1 || value > 255)
        return std::nullopt;
    key.code = static_cast<std::uint32_t>(value);
    return key;
}

std::uint32_t forwardedKeyLParam(const ForwardedKey& key, std::uint32_t scan) noexcept
{
    // With scan code 0x1E a first press gives 0x001E0001, a repeat 0x401E0001 and a release
    // 0xC01E0001. A release sets both top bits: the key was down before and is now going up.
    std::uint32_t lParam = 1u | (scan << 16);
    if (!key.down)
        lParam |= 0xC0000000u;
    else if (key.repeat)
        lParam |= 0x40000000u;
    return lParam;
}

std::string travelScript(double travel, bool fine)
{
    const double thousandths = travel * 1000.0;
    // llround has no defined result for NaN, infinity or values outside long long, so these become
    // 0; 9.0e18 lies just inside that range. Sending a whole number keeps decimal signs and
    // exponents out of the script: 2.5 becomes "2500 / 1000".
    const long long n = std::isfinite(thousandths) && std::fabs(thousandths) < 9.0e18
                            ? std::llround(thousandths)
                            : 0;
    return "window.kelmarPointerHold?.onTravel?.(" + std::to_string(n) + " / 1000, " +
           (fine ? "true" : "false") + ")";
}

std::u16string responseHeaders(std::u16string_view contentType)
{
    std::u16string headers = u"Content-Type: ";
    headers += contentType;
    headers += u"\r\nCache-Control: no-store\r\nContent-Security-Policy: ";
    headers += kContentSecurityPolicy;
    return headers;
}

} // namespace kelmar::editor
