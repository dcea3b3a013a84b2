#include "page/assets/ui_route.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmar::editor
{
namespace
{

constexpr int kFrame = -1;
constexpr int kNotFound = -2;
constexpr int kAssetWithoutRow = -3;

// The index of the row that uri routes to, or kFrame or kNotFound; these two carry no row.
int routed(std::string_view uri)
{
    const UiRoute route = routeUiUri(uri);
    if (route.kind == UiRoute::Kind::asset)
    {
        return route.asset == nullptr ? kAssetWithoutRow
                                      : static_cast<int>(route.asset - embeddedAssets().data());
    }
    EXPECT_EQ(route.asset, nullptr) << testing::PrintToString(std::string(uri));
    return route.kind == UiRoute::Kind::frame ? kFrame : kNotFound;
}

TEST(RouteUiUri, TakesOnlyTheExactOriginAndPath)
{
    const auto rows = embeddedAssets();
    ASSERT_EQ(rows.size(), 5u);
    const std::string script(rows[2].path);
    const int html = 4;
    using namespace std::string_literals;
    const struct
    {
        std::string uri;
        int expected;
    } cases[] = {
        // The start page, with or without a slash, query or fragment.
        {"kelmar://ui", html},
        {"kelmar://ui/", html},
        {"kelmar://ui/?x=1", html},
        {"kelmar://ui#top", html},
        {"kelmar://ui?frame", html}, // a query is not a path
        {"kelmar://ui/index.html", html},
        // The frame endpoint is the one path "frame".
        {"kelmar://ui/frame", kFrame},
        {"kelmar://ui/frame?n=7#a", kFrame},
        {"kelmar://ui/frame#a?n=7", kFrame},
        {"kelmar://ui/frame/", kNotFound},
        {"kelmar://ui/Frame", kNotFound},
        {"kelmar://ui/framex", kNotFound},
        {"kelmar://ui/%66rame", kNotFound},
        {"kelmar://ui/frame\0"s, kNotFound},
        // Stored files by their exact paths only.
        {"kelmar://ui/" + script + "?v=2", 2},
        {"kelmar://ui/" + script + "#", 2},
        {"kelmar://ui/" + script + "/", kNotFound},
        {"kelmar://ui//index.html", kNotFound},
        {"kelmar://ui/./index.html", kNotFound},
        {"kelmar://ui/index%2Ehtml", kNotFound},
        {"kelmar://ui/index.html\0"s, kNotFound},
        {"kelmar://ui/index\0.html"s, kNotFound},
        {"kelmar://ui/INDEX.HTML", kNotFound},
        {"kelmar://ui/assets/", kNotFound},
        // Any other scheme or authority, and URIs too short to hold the origin.
        {"kelmar://uiX/index.html", kNotFound},
        {"kelmar://ui.example/index.html", kNotFound},
        {"KELMAR://ui/index.html", kNotFound},
        {"kelmar://UI/index.html", kNotFound},
        {"https://ui/index.html", kNotFound},
        {"kelmar:/ui/index.html", kNotFound},
        {"kelmar://u", kNotFound},
        {"", kNotFound},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(routed(c.uri), c.expected) << testing::PrintToString(c.uri);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ(routed("kelmar://ui/" + std::string(rows[i].path)), static_cast<int>(i));
    }
}

// The web view host hands over a view into its converted URI: nothing past the view's end may
// take part, and a NUL inside it is a byte like any other.
TEST(RouteUiUri, ReadsOnlyTheBytesOfItsView)
{
    const std::string buffer = "kelmar://ui/index.htmlX";
    const std::string_view whole(buffer);
    EXPECT_EQ(routed(whole.substr(0, 22)), 4);
    EXPECT_EQ(routed(whole.substr(0, 21)), kNotFound);
    EXPECT_EQ(routed(whole.substr(0, 11)), 4);
    EXPECT_EQ(routed(whole.substr(0, 10)), kNotFound);

    const std::string frame = "kelmar://ui/framex";
    EXPECT_EQ(routed(std::string_view(frame).substr(0, 17)), kFrame);
}

} // namespace
} // namespace kelmar::editor
