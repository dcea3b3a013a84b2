/*
 * Checks that a BlockClock reads as empty until a stamp is published, and that a later publish
 * replaces the stamp that read returns.
 */
#include "engine/transport/block_clock.h"

#include <gtest/gtest.h>

namespace kelmar::engine
{
namespace
{

TEST(BlockClockTest, ReadsNothingBeforeTheFirstBlockThenTheNewestStamp)
{
    BlockClock clock;
    EXPECT_FALSE(clock.read().has_value());
    clock.publish({512, 1'000'000, true});
    EXPECT_EQ(clock.read(), (BlockStamp{512, 1'000'000, true}));
    clock.publish({1024, 2'000'000, false});
    EXPECT_EQ(clock.read(), (BlockStamp{1024, 2'000'000, false}));
}

} // namespace
} // namespace kelmar::engine
