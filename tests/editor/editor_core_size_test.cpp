/*
 * Pins down how the editor's size is kept in logical units and exchanged with the host in pixels.
 * A size starts from the saved one or a default, is scaled up on its way to the host, and is
 * replaced by a size the host reports only when that report counts as the user's choice. That
 * decision depends on state set earlier, namely a pending request, a known content height and a
 * previous scale, so the tests set these before they hand in a report.
 */
#include "editor/editor_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kelmar::editor
{
namespace
{

using engine::SavedEditorSize;

// A missing size opens at the default of 1040 × 580, while a saved one is clamped per axis to at
// least 1040 × 500 and at most 16384. NaN falls to the minimum, not to the default.
TEST(EditorSizeTest, SavedSizesOpenClamped)
{
    struct Case
    {
        std::optional<SavedEditorSize> saved;
        double width, height;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {std::nullopt, 1040, 580},
        {SavedEditorSize{900, 400}, 1040, 500},
        {SavedEditorSize{20000, 20000}, 16384, 16384},
        {SavedEditorSize{1200, 700}, 1200, 700},
        {SavedEditorSize{nan, nan}, 1040, 500},
    };
    for (const Case& c : cases)
    {
        const EditorSize size = initialEditorSize(c.saved);
        EXPECT_EQ(size.wantedWidth, c.width);
        EXPECT_EQ(size.wantedHeight, c.height);
        EXPECT_FALSE(size.requestPending || size.previousScaleValid || size.contentHeightKnown);
    }
}

// Multiplies by the scale and rounds up, so that the content is never cut by a part of a pixel:
// 1040.1 needs 1041. Out of range products stop at the limits of int32, as 2e9 × 1.5 = 3e9 does,
// and NaN gives 0.
TEST(EditorSizeTest, ToPixelsRoundsUpAndSaturates)
{
    struct Case
    {
        double x, scale;
        std::int32_t pixels;
    };
    const Case cases[] = {
        {1040, 1.5, 1560},
        {580, 1.25, 725},
        {1040, 1.0, 1040},
        {1040.0000001, 1.0, 1040}, // a rounding error does not add a pixel
        {1040.1, 1.0, 1041},
        {2e9, 1.5, std::numeric_limits<std::int32_t>::max()},
        {-3e9, 1.0, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::infinity(), 1.0, std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toPixels(c.x, c.scale), c.pixels) << c.x << " at " << c.scale;
}

// The content height is a floor applied before scaling: a wanted 500 with content of 604 gives
// 604, and 500 at scale 1.5 gives 750.
TEST(EditorSizeTest, PixelsNeverShowLessThanTheContent)
{
    EditorSize size = initialEditorSize(SavedEditorSize{1040, 500});
    EXPECT_EQ(size.pixels(1.0, 604), (PixelSize{1040, 604}));
    EXPECT_EQ(size.pixels(1.5, 500), (PixelSize{1560, 750}));
}

// The host's answers after the editor asked for requested (adopt as given), at scale 1 and a
// content height of 500 from a wanted 1200 × 700, with the content height known.
TEST(EditorSizeTest, AcceptDecidesWhichHostSizesAreTheUsers)
{
    struct Case
    {
        const char* what;
        std::optional<PixelSize> requested;
        bool adopt;
        PixelSize granted;
        bool changed;
        double width, height;
        bool pendingAfter;
    };
    // A granted request replaces the wanted size only if it was made with adopt, and it stays
    // pending in both cases. A differing answer ends the request and counts as the user's, clamped
    // to the minimum: 800 × 900 becomes 1040 × 900.
    const Case cases[] = {
        {"granted adopted request", PixelSize{1040, 500}, true, {1040, 500}, true, 1040, 500, true},
        {"granted plain request", PixelSize{1040, 500}, false, {1040, 500}, false, 1200, 700, true},
        {"host chose another size",
         PixelSize{1040, 500},
         true,
         {1300, 800},
         true,
         1300,
         800,
         false},
        {"host confirms the current size",
         std::nullopt,
         false,
         {1200, 700},
         false,
         1200,
         700,
         false},
        {"user drags narrower than allowed",
         std::nullopt,
         false,
         {800, 900},
         true,
         1040,
         900,
         false},
        {"user drags below the content", std::nullopt, false, {1300, 450}, true, 1300, 500, false},
    };
    for (const Case& c : cases)
    {
        EditorSize size = initialEditorSize(SavedEditorSize{1200, 700});
        size.contentHeightKnown = true;
        if (c.requested)
            size.request(*c.requested, c.adopt);
        EXPECT_EQ(size.accept(c.granted, 1.0, 500), c.changed) << c.what;
        EXPECT_EQ(size.wantedWidth, c.width) << c.what;
        EXPECT_EQ(size.wantedHeight, c.height) << c.what;
        EXPECT_EQ(size.requestPending, c.pendingAfter) << c.what;
    }
}

TEST(EditorSizeTest, OldDpiReportsAndEarlyReportsAreNotAdopted)
{
    // After a change of scale the host may report the old pixels once more. Read at 1.5, 1200 ×
    // 700 would be a shrink to 800 wide, so it is matched against the previous scale first.
    EditorSize size = initialEditorSize(SavedEditorSize{1200, 700});
    size.contentHeightKnown = true;
    size.previousScale = 1.0;
    size.previousScaleValid = true;
    EXPECT_FALSE(size.accept({1200, 700}, 1.5, 500));  // still the size at 96 DPI
    EXPECT_FALSE(size.accept({1800, 1050}, 1.5, 500)); // the size at the new DPI
    EXPECT_EQ(size.wantedWidth, 1200);

    // Until the content height is known no report is adopted; the same report is taken once the
    // flag is set.
    EditorSize early = initialEditorSize(SavedEditorSize{1200, 700});
    EXPECT_FALSE(early.accept({1500, 900}, 1.0, 500));
    EXPECT_EQ(early.wantedWidth, 1200);
    early.contentHeightKnown = true;
    EXPECT_TRUE(early.accept({1500, 900}, 1.0, 500));
    EXPECT_EQ(early.wantedWidth, 1500);
}

// The limit of 16384 holds for saved sizes, not for what the host reports, so 2e9 is kept as it is
// and only the conversion to pixels saturates.
TEST(EditorSizeTest, AHugeHostSizeIsKeptAndConvertsWithoutOverflow)
{
    EditorSize size = initialEditorSize(std::nullopt);
    size.contentHeightKnown = true;
    EXPECT_TRUE(size.accept({2'000'000'000, 2'000'000'000}, 1.0, 500));
    EXPECT_EQ(size.wantedWidth, 2e9);
    const PixelSize at150 = size.pixels(1.5, 500);
    EXPECT_EQ(at150.width, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(at150.height, std::numeric_limits<std::int32_t>::max());
}

} // namespace
} // namespace kelmar::editor
