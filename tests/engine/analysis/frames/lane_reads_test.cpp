/*
 * Checks how LaneFrames reads several tracks' captures for one frame although the captures may
 * begin at different times. A simulated world feeds the own track and the added ones the same
 * clicks block by block, and one shared frame count sets both the clicks and the host position.
 * Adding a lane after some blocks makes its capture begin later. Rendering then updates the lanes,
 * draws a window and decodes the bytes for the checks. The mapping between captures and the read
 * of a single lane are also tested directly, without rendering.
 */
#include "engine/analysis/frame_decoder.h"
#include "engine/analysis/frames/lane_frames.h"
#include "engine/analysis/lanes/lanes_world.h"
#include "engine/analysis/vector_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::DecodedFrame;
using testing::LanesWorld;
using testing::VectorSource;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRate = 48000.0;

// ---- The same musical moment ----

MusicalStamp stamp(std::uint64_t samplePos, double ppq, double tempo = 120.0)
{
    MusicalStamp s;
    s.samplePos = samplePos;
    s.ppq = ppq;
    s.tempo = tempo;
    return s;
}

TEST(SameMomentFrameTest, MapsTheOwnFrameOntoTheLanesCapture)
{
    // At 120 BPM and 48,000 Hz a quarter note is 24,000 frames. In the first case both stamps mark
    // ppq 2.0, so own frame 50000, 2,000 past its stamp, becomes 35655 + 2000 = 37655. In the
    // half-frame case the lane's stamp lies 0.5 frames after the moment, and 10 - 0.5 = 9.5 rounds
    // to 10. A result before the capture, a NaN or a zero tempo gives 0, and a huge one is capped
    // at 2^62.
    const struct
    {
        const char* name;
        MusicalStamp own;
        MusicalStamp lane;
        std::uint64_t frame;
        std::uint64_t expected;
    } cases[] = {
        {"a lane that began later", stamp(48000, 2.0), stamp(35655, 2.0), 50000, 37655},
        {"a lane that began earlier", stamp(0, 0.0), stamp(70001, 0.0), 1000, 71001},
        {"half a frame rounds away from zero", stamp(0, 0.0), stamp(10, 1.0 / 48000.0), 0, 10},
        {"a moment before the lane's frame 0", stamp(0, 0.0), stamp(100, 1.0), 0, 0},
        {"a host's NaN position", stamp(0, kNaN), stamp(0, 0.0), 100, 0},
        {"no tempo", stamp(0, 0.0, 0.0), stamp(0, 0.0, 0.0), 100, 0},
        {"an absurd position", stamp(0, 1e18), stamp(0, 0.0), 0, std::uint64_t{1} << 62},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameMomentFrame(c.own, c.lane, c.frame, kRate), c.expected) << c.name;
}

// ---- The world: lanes and their frames over a LanesWorld ----

struct FramesWorld : LanesWorld
{
    FramesWorld()
    {
        play();
        // Must agree with blocks(), which advances ppq by one per 24,000 frames and puts a click
        // on each of those beats.
        host.tempo = 120.0;
        settings.set(SettingId::displayMode, 1.0);
    }

    // Another lane fed from now on, with the own lane's full ring.
    std::shared_ptr<Engine> addLane(const std::string& name, std::int32_t order)
    {
        const std::shared_ptr<Engine> engine = add(name, order, false);
        // showTracks gets the whole list each time, so the ids are collected here to keep the
        // lanes added earlier on display.
        shown.push_back(idOf(engine));
        lanes.showTracks(shown);
        return engine;
    }

    // count blocks as LanesWorld::blocks does, but with the right channels silent (so that every
    // view differs) and a NaN in target's samples at own frame nanAt.
    void blocks(int count, const Engine* target = nullptr, std::uint64_t nanAt = 0)
    {
        constexpr std::size_t kBlock = 512;
        std::vector<float> clicks(kBlock);
        std::vector<float> marked(kBlock);
        const std::vector<float> silence(kBlock, 0.0f);
        for (int k = 0; k < count; ++k)
        {
            // The click depends on the shared frame count and not on a lane's own capture, so it
            // falls on the same musical moment in lanes that began at different times.
            for (std::size_t i = 0; i < kBlock; ++i)
                clicks[i] = (global + i) % 24000 == 0 ? 1.0f : 0.0f;
            marked = clicks;
            // The position is tested against this block before the subtraction, which would
            // otherwise wrap. With no target no engine matches below, so the marked copy goes
            // unused.
            if (nanAt >= global && nanAt < global + kBlock)
                marked[nanAt - global] = std::numeric_limits<float>::quiet_NaN();
            nanos += static_cast<std::uint64_t>(kBlock * 1e9 / rate);
            // The position of the block's first frame, which is why global moves on only after
            // every engine has been fed.
            host.ppq = static_cast<double>(global) / 24000.0;
            for (const std::shared_ptr<Engine>& engine : fed)
            {
                const float* plane = engine.get() == target ? marked.data() : clicks.data();
                const float* planes[] = {plane, silence.data()};
                feed(*engine, planes, kBlock, host);
            }
            clock.observe(rate);
            global += kBlock;
        }
    }

    std::optional<DecodedFrame> render(const Window& w, std::uint64_t columns)
    {
        // Brings the lanes in line with the settings and the tracks shown before they are drawn,
        // so a test can change a setting and render at once.
        lanes.update(settings);
        Commands c;
        c.columns = columns;
        if (!frames.renderWindow(own->ring, w, static_cast<std::uint64_t>(w.span), rate, settings,
                                 c, bytes))
            return std::nullopt;
        return testing::decodeFrame(bytes);
    }

    std::vector<std::uint64_t> shown;
    // Members are initialised in the order they are declared, and the ones below are built from
    // those above: counters and points, then readouts, then compare, then frames. Keep this order.
    ReadCounters counters;
    PointBuffer points;
    TrackReadouts readouts{*own, counters};
    Compare compare{*own, lanes, control, counters, points, readouts, settings};
    LaneFrames frames{*own, counters, points, readouts, control, lanes, compare};
    std::vector<std::uint8_t> bytes;
};

Window directWindow(std::uint64_t start, std::uint64_t span)
{
    Window w;
    w.start = static_cast<double>(start);
    w.span = static_cast<double>(span);
    return w;
}

// ---- readLane ----

struct ReadCase
{
    const char* name;
    std::uint64_t start;
    std::uint64_t span;
    // From the window's start to the first sample read; negative when the read begins in the left
    // margin.
    std::int64_t offset;
    std::size_t n;
    bool unusable;
};

// Positions 100..299 are held; the sample at p is p.
TEST(LaneFramesReadTest, InsideTheWindowMissingDataIsZeroAndOutsideItAGap)
{
    std::vector<float> held(200);
    for (std::size_t i = 0; i < held.size(); ++i)
        held[i] = static_cast<float>(100 + i);
    const VectorSource source({held}, 100);
    // With start 250, span 100, offset -7 and n 114 the read covers 243..356: 243..299 are held,
    // 300..349 are missing inside the window and become 0, and 350..356 are missing beyond it and
    // become NaN. Margin samples that are held keep their value, as in "margins only", which reads
    // 170..177 after a window ending at 159.
    const ReadCase cases[] = {
        {"a window held whole, margins held", 120, 100, -16, 132, false},
        {"a window starting at frame 0", 0, 150, -16, 182, false},
        {"a window past the newest sample", 250, 100, -7, 114, false},
        {"a view inside the window", 150, 100, 30, 40, false},
        {"a view ending after the window", 150, 100, 90, 40, false},
        {"margins only", 150, 10, 20, 8, false},
        {"an unusable lane", 120, 100, -16, 132, true},
    };
    FramesWorld world;
    for (const ReadCase& c : cases)
    {
        // No expected value is -1, so an entry that readLane leaves unwritten fails the checks.
        std::vector<float> out(c.n, -1.0f);
        std::vector<float> scratch(c.n);
        world.frames.readLane(source, 1, protocol::ChannelView::left, c.start, c.span, c.offset,
                              out, scratch, c.unusable);
        for (std::size_t k = 0; k < c.n; ++k)
        {
            const std::int64_t window = c.offset + static_cast<std::int64_t>(k);
            // Signed, because the window at frame 0 is read from position -16.
            const std::int64_t p = static_cast<std::int64_t>(c.start) + window;
            const bool inside = window >= 0 && window < static_cast<std::int64_t>(c.span);
            const bool readable = !c.unusable && p >= 100 && p < 300;
            if (readable)
                ASSERT_EQ(out[k], static_cast<float>(p)) << c.name << " at " << k;
            else if (inside)
                ASSERT_EQ(out[k], 0.0f) << c.name << " at " << k;
            else
                ASSERT_TRUE(std::isnan(out[k])) << c.name << " at " << k;
        }
    }
}

// ---- Frames ----

TEST(LaneFramesReadTest, InvalidLanesComeFromTheVisibleSamplesOnly)
{
    const struct
    {
        const char* name;
        std::int64_t nanAt; // own frames from the window's start
        // One bit per lane, with the own lane at bit 0, so 0b010 is lane 1.
        std::uint32_t expected;
    } cases[] = {{"inside lane 1's window", 100, 0b010},
                 {"in the margin before it", -3, 0},
                 {"in the margin after it", 48003, 0}};
    for (const auto& c : cases)
    {
        FramesWorld world;
        world.blocks(10);
        const std::shared_ptr<Engine> one = world.addLane("one", 1);
        world.blocks(10);
        world.addLane("two", 2);
        // The window begins ten blocks ahead, after both lanes have begun. The 120 blocks below
        // feed 61,440 frames, enough for those 5,120, the 48,000 of the window and the margin
        // after it.
        const std::uint64_t start = world.global + 10 * 512;
        // A negative nanAt wraps in the cast and the unsigned sum wraps back, so -3 gives start -
        // 3.
        world.blocks(120, one.get(), start + static_cast<std::uint64_t>(c.nanAt));
        const std::optional<DecodedFrame> f = world.render(directWindow(start, 48000), 1000);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->header.mode, FrameMode::minMax) << c.name;
        EXPECT_EQ(f->header.invalidLanes, c.expected) << c.name;
    }
}

// 4 s in 1000 columns of 192 samples, on the own frames' absolute columns.
Window scrollingWindow(std::uint64_t gridAnchor)
{
    // Starting on a multiple of 192 keeps column edges at the same absolute frames as the window
    // scrolls, so columns drawn earlier can serve again.
    Window w = directWindow(gridAnchor * 192, 192000);
    w.freeRunning = true;
    w.columnAligned = true;
    w.layoutSamples = 192000;
    w.layoutColumns = 1000;
    w.gridAnchor = gridAnchor;
    return w;
}

TEST(LaneFramesReadTest, ScrollingReadsOnlyTheColumnsThatScrolledIn)
{
    FramesWorld world;
    world.blocks(24);
    const std::shared_ptr<Engine> one = world.addLane("one", 1); // began 12,288 frames later
    world.blocks(137);
    world.addLane("two", 2);
    world.blocks(500);
    // The division rounds down, so the window never ends past the newest frame.
    const auto anchorNow = [&] { return (world.global - 192000) / 192; };

    const std::uint64_t first = anchorNow();
    const std::optional<DecodedFrame> f = world.render(scrollingWindow(first), 1000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.mode, FrameMode::minMax);
    EXPECT_EQ(f->header.pointCount, 1000u);
    EXPECT_EQ(f->header.gridColumn, static_cast<double>(first));
    // The counter is cumulative, so the later checks compare differences.
    const std::uint64_t full = world.frames.scrollSamplesRead();
    EXPECT_GE(full, 3u * 192000u);

    world.blocks(4); // 10 columns and a bit
    // The anchor goes from 762 to 773, since the fractions of a column add up. Three lanes must
    // therefore read more than 3 * 11 * 192 = 6,336 samples, but fewer than 8,640, which leaves
    // under four extra columns a lane.
    const std::uint64_t next = anchorNow();
    ASSERT_TRUE(world.render(scrollingWindow(next), 1000));
    const std::uint64_t moved = world.frames.scrollSamplesRead() - full;
    EXPECT_GT(moved, 3u * (next - first) * 192u);
    EXPECT_LT(moved, 3u * (next - first + 4) * 192u) << "the kept columns are reused";

    world.settings.set(SettingId::laneChannel, 0.0);
    const std::uint64_t before = world.frames.scrollSamplesRead();
    // The window is the same as before, so the new reads come from the changed channel and not
    // from scrolling.
    ASSERT_TRUE(world.render(scrollingWindow(next), 1000));
    EXPECT_GE(world.frames.scrollSamplesRead() - before, 3u * 192000u)
        << "another lane channel reads every column again";

    one->inputChannels.store(1);
    const std::uint64_t stereo = world.frames.scrollSamplesRead();
    ASSERT_TRUE(world.render(scrollingWindow(next), 1000));
    // The bound is one lane's worth, as just one track changed.
    EXPECT_GE(world.frames.scrollSamplesRead() - stereo, 192000u)
        << "a track that went mono reads its columns again";
}

TEST(LaneFramesReadTest, TheOwnLanesReadoutsAreMeasuredOnTheLaneView)
{
    for (const double laneChannel : {2.0, 0.0, 3.0})
    {
        FramesWorld world;
        world.settings.set(SettingId::laneChannel, laneChannel);
        world.addLane("one", 1);
        world.blocks(200);
        // The window holds 48,000 frames, two click periods, and ends 12,000 before the newest
        // frame.
        const std::uint64_t start = world.global - 60000;
        const std::optional<DecodedFrame> f = world.render(directWindow(start, 48000), 1000);
        ASSERT_TRUE(f);

        const auto view = protocol::ChannelView{static_cast<std::uint8_t>(laneChannel)};
        const Crop crop = cropForColumns(48000.0, 0.0, 0.0, 1.0, 1000, true);
        const SampleRange r = TrackReadouts::readoutRange(crop, 48000);
        ReadCounters counters;
        // Separate readouts measure the expected values straight from the own ring, independently
        // of those used in rendering.
        TrackReadouts readouts(*world.own, counters);
        // The range counts from the window's start, so start is added to reach ring positions. The
        // silent right channel makes a measurement in the wrong view show up as different values.
        const Readout expected = readouts.measure(world.own->ring, 2, view, start + r.start,
                                                  start + r.end, world.rate, world.settings);
        const FrameHeaderValues& h = f->header;
        EXPECT_EQ(h.readoutView, view);
        EXPECT_GT(expected.peak, 0.0f) << "a click in every window";
        EXPECT_FLOAT_EQ(h.peak, expected.peak) << laneChannel;
        EXPECT_FLOAT_EQ(h.rms, expected.rms) << laneChannel;
        EXPECT_EQ(h.invalidSamples, expected.invalid) << laneChannel;
    }
}

} // namespace
} // namespace kelmar::engine::analysis
