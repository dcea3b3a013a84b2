/*
 * Checks the arithmetic on view masks, in which bit i stands for the view of value i: finding the
 * lowest view, keeping or replacing a wanted one, and narrowing a mask for mono sources or to mid
 * or side.
 */
#include "engine/capture/channel_view.h"

#include <gtest/gtest.h>

namespace kelmar::protocol
{
namespace
{

// One past bit 7, so no bit of a mask can stand for it.
constexpr ChannelView kNoView{8};

TEST(ChannelView, LowestViewIsTheLowestSetBit)
{
    const struct
    {
        std::uint8_t mask;
        ChannelView view;
    } cases[] = {
        {0b0001, ChannelView::left}, {0b1110, ChannelView::right},  {0b1100, ChannelView::mid},
        {0b1000, ChannelView::side}, {0b1000'0000, ChannelView{7}}, {0, kNoView},
    };
    for (const auto& c : cases)
    {
        // A std::uint8_t would stream as a character, hence the int.
        EXPECT_EQ(lowestView(c.mask), c.view) << int{c.mask};
    }
}

TEST(ChannelView, PickViewKeepsAViewInTheMaskElseTakesTheLowest)
{
    const struct
    {
        ChannelView view;
        std::uint8_t mask;
        ChannelView picked;
    } cases[] = {
        {ChannelView::mid, 0b0011, ChannelView::left},
        {ChannelView::mid, 0b0110, ChannelView::mid},
        {ChannelView::side, 0b1010, ChannelView::side},
        {ChannelView::left, 0b1000, ChannelView::side},
        {ChannelView::left, 0, kNoView},
        // Views beyond the eight bits of a mask are never in it.
        {ChannelView{8}, 0xFF, ChannelView::left},
        {ChannelView{200}, 0b0100, ChannelView::mid},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(pickView(c.view, c.mask), c.picked) << int(c.view) << " in " << int{c.mask};
    }
}

TEST(ChannelView, MonoOffersLeftOnlyAndMidOrSideNarrowsTheMask)
{
    // One channel or none gives left, even where the mask lacks it, as 0b1000 does.
    EXPECT_EQ(viewsForChannels(0b1111, 1), 0b0001);
    EXPECT_EQ(viewsForChannels(0b1000, 0), 0b0001);
    EXPECT_EQ(viewsForChannels(0b1010, 2), 0b1010);

    // With both bits set mid wins, so 0b1101 gives 0b0100; a mask with neither passes unchanged.
    EXPECT_EQ(midOrSideView(0b1101), 0b0100);
    EXPECT_EQ(midOrSideView(0b1011), 0b1000);
    EXPECT_EQ(midOrSideView(0b0011), 0b0011);
    EXPECT_EQ(midOrSideView(0), 0);
}

} // namespace
} // namespace kelmar::protocol
