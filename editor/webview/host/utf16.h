// UTF-8 and UTF-16 as the web view host converts between the editor's text and WebView2's. Pure.
#pragma once

#include <string>
#include <string_view>

namespace kelmar::editor
{

// Each maximal invalid byte sequence becomes U+FFFD.
std::u16string utf8ToWide(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string wideToUtf8(std::u16string_view text);

} // namespace kelmar::editor
