/*
 * Checks that the frames of the single display, both header and points, match those built in one
 * go from the same samples. A ViewRig is set up, fed with a signal and asked for a frame;
 * referenceTraces() then rebuilds the traces from the window and length that this frame left in
 * the rig, so it has to run before another frame replaces them. TwinViews compares a view that
 * keeps its work between frames with one that rebuilds everything. The remaining tests cover the
 * frozen sweep, mono input, samples that are not finite, and sources that are empty, too short or
 * failing.
 */
#include "engine/analysis/column_envelope.h"
#include "engine/analysis/sinc_kernel.h"
#include "engine/analysis/vector_source.h"
#include "engine/analysis/views/single_view_rig.h"
#include "engine/read_view.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::BeatSpan;
using protocol::ChannelView;
using testing::DecodedFrame;
using testing::VectorSource;
using testing::ViewRig;

constexpr double kRate = 48000.0;
// Two seconds at kRate. A one-bar image has this many samples, so at full zoom each of the 2,000
// columns covers 48 of them.
constexpr std::uint64_t kBar = 96000; // at 120 BPM in 4/4
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Deterministic noise in [-0.5, 0.5].
float noiseAt(int channel, std::uint64_t s)
{
    // The value depends only on the absolute frame and the channel, so a sample read again later
    // is the same. The channel changes bit 61, which survives the shift by 40 below, so left and
    // right differ.
    const std::uint64_t h =
        (s * 0x9E3779B97F4A7C15ull) ^ (static_cast<std::uint64_t>(channel) << 61);
    // The top 24 bits modulo 2,001 give 0 to 2,000, which becomes 0 to 1 and then -0.5 to 0.5; a
    // remainder of 1,000 gives 0.
    return static_cast<float>((h >> 40) % 2001) / 2000.0f - 0.5f;
}

// Sines that the trigger finds, with some noise.
float music(int channel, std::uint64_t s)
{
    // The channels have different periods, so a trace built from the wrong one does not match.
    const double f = channel == 0 ? 100.0 : 150.0;
    return static_cast<float>(
               0.6 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(s) / kRate)) +
           0.1f * noiseAt(channel, s);
}

// Stricter than ==, as 0.0 and -0.0 count as different. Two NaNs count as equal whatever their
// payload, because == would report a gap present in both traces as a difference.
bool sameFloat(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// Reports one failure per trace, with the first differing point, instead of one per point. A fatal
// assertion in here leaves only this helper; the calling test goes on.
void expectSameTraces(const DecodedFrame& got, const std::vector<std::vector<float>>& want,
                      const std::string& where)
{
    ASSERT_EQ(got.traces.size(), want.size()) << where;
    for (std::size_t t = 0; t < want.size(); ++t)
    {
        ASSERT_EQ(got.traces[t].size(), want[t].size()) << where << ", trace " << t;
        std::size_t differing = 0;
        std::size_t firstDiffering = 0;
        // The increment is reached only on a mismatch, and its old value is 0 only for the first
        // one, so firstDiffering is set once.
        for (std::size_t i = 0; i < want[t].size(); ++i)
            if (!sameFloat(got.traces[t][i], want[t][i]) && differing++ == 0)
                firstDiffering = i;
        EXPECT_EQ(differing, 0u) << where << ", trace " << t << " from point " << firstDiffering;
    }
}

// The traces that the envelopes and the upsampler give, built in one go, for the window that the
// rig's last frame drew: a sweep's samples read round the image, a direct window's NaN-padded.
std::vector<std::vector<float>> referenceTraces(const ViewRig& rig, const SampleSource& source,
                                                std::span<const std::uint64_t> cuts)
{
    // Taken from the last frame drawn through the rig, which may be the twin's, since frameOf()
    // stores its window for whichever view it draws.
    const Window& w = rig.window;
    const std::int32_t channels = rig.engine->inputChannels.load();
    const auto views = protocol::viewsForChannels(
        static_cast<std::uint8_t>(rig.setting(SettingId::channelViews)), channels);
    const std::uint64_t columns = rig.commands.columns;
    // A zoomed free-running window, such as a view of 0.5 to 0.6, fails the crop conditions and
    // takes the path by samples below.
    const bool scrolling =
        w.freeRunning && w.columnAligned && !w.synced && w.cropStart == 0.0 && w.cropEnd == 1.0;
    const double floorStart = std::floor(w.start);
    const auto first = static_cast<std::int64_t>(std::max(floorStart, 0.0));
    // The crop is worked out relative to the whole sample `first`, so only the fractional part of
    // w.start goes in; `first` is added back when s0 is formed.
    const Crop crop = cropForColumns(static_cast<double>(rig.length), w.start - floorStart,
                                     w.cropStart, w.cropEnd, columns, true);
    const std::uint64_t n = crop.end - crop.start;

    std::vector<std::vector<float>> traces;
    std::vector<float> samples(n);
    std::vector<float> scratch(std::max<std::uint64_t>(n, 20000));
    std::vector<float> out;
    ExtremeRefiner refiner;
    SincKernel kernel(kUpsamplingKernel);
    for (std::uint8_t index = 0; index < 4; ++index)
    {
        const auto v = ChannelView{index};
        // Hidden views leave no empty entry and the order is that of the view index, so with left,
        // mid and side shown, trace 1 is mid.
        if ((views & (1u << index)) == 0)
            continue;
        const auto reader = [&](std::uint64_t start, std::span<float> x)
        { return readView(source, channels, v, start, x, scratch); };
        if (scrolling)
        {
            // A new envelope has no columns to reuse, so this update computes the whole grid.
            ScrollingEnvelope fresh;
            const std::span<const float> values =
                fresh.update(0, w.gridAnchor, {w.layoutSamples, w.layoutColumns}, reader);
            traces.emplace_back(values.begin(), values.end());
            continue;
        }
        // Taking off the margin turns crop.start into a position in the source. With `first` and
        // crop.start both 0 the result is -margin, which is why the arithmetic is signed.
        const std::int64_t s0 =
            first + static_cast<std::int64_t>(crop.start) - static_cast<std::int64_t>(crop.margin);
        if (w.synced)
        {
            const auto length = static_cast<std::int64_t>(source.newest());
            // Samples are read one at a time so that no read spans the seam where the image's end
            // joins its start.
            for (std::uint64_t i = 0; i < n; ++i)
            {
                // The % operator keeps the sign of its left operand, so the length is added and
                // the remainder taken again: in 96,000 samples, position -3 becomes 95,997 and
                // 96,002 becomes 2.
                const std::int64_t p =
                    ((s0 + static_cast<std::int64_t>(i)) % length + length) % length;
                EXPECT_TRUE(readView(source, channels, v, static_cast<std::uint64_t>(p),
                                     std::span(samples).subspan(i, 1), scratch));
            }
        }
        else
        {
            readViewNanPadded(source, channels, v, s0, samples, scratch);
        }
        // The margin tells which picture the crop was made for: the upsampler's margin means raw
        // samples, another one means columns.
        const bool raw = crop.margin == kUpsampleMargin;
        if (raw)
        {
            upsampleTrace(kernel, samples, crop.lead, crop.tail, crop.pointsPerSample, out, cuts);
        }
        else if (w.synced)
        {
            // Sweep columns have to respect the cuts, which buildColumns() does not take, so they
            // go through a new envelope that gets all n samples in a single update.
            ColumnEnvelope envelope;
            envelope.configure(n, columns, false, crop.lead, crop.tail);
            const auto fromSamples = [&](std::uint64_t start, std::span<float> x)
            {
                std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), x.size(),
                            x.begin());
                return true;
            };
            EXPECT_TRUE(envelope.update(0, n, fromSamples, cuts));
            out.assign(envelope.values().begin(), envelope.values().end());
        }
        else
        {
            buildColumns(samples, crop.lead, crop.tail, columns, out, refiner);
        }
        traces.push_back(out);
    }
    return traces;
}

// ---------------------------------------------------------------------------------------------
// Frames of every road: the header against a table, the points against a build in one go.

struct Road
{
    const char* name;
    std::function<void(ViewRig&)> prepare; // settings and capture before the frame
    // Compared for equality, so an additional flag, such as partial on a sweep, fails too.
    std::uint8_t flags;
    FrameMode mode;
    std::uint32_t pointCount; // 0: the upsampled length of the crop
    std::uint32_t pointsPerSample;
    // 0 for a sweep, whose length the header carries in quarter notes.
    float spanSeconds;
    bool gridColumn; // gridColumn is the window's anchor (else NaN)
    bool triggerPosition;
    float sampleRate;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing parameter
// instead of its bytes.
void PrintTo(const Road& r, std::ostream* os)
{
    *os << r.name;
}

// The flags as bytes, so that a row of the table can combine them with |.
constexpr std::uint8_t kTriggered = static_cast<std::uint8_t>(FrameFlag::triggered);
constexpr std::uint8_t kFrozen = static_cast<std::uint8_t>(FrameFlag::frozen);
constexpr std::uint8_t kFree = static_cast<std::uint8_t>(FrameFlag::freeRunning);
constexpr std::uint8_t kSynced = static_cast<std::uint8_t>(FrameFlag::synced);

void trigger(ViewRig& rig)
{
    // The span is 4,800 samples for 2,000 columns, more than two samples a column, so the frame
    // consists of min/max columns.
    rig.set(SettingId::timeBase, 0);
    rig.set(SettingId::triggerSpan, 0.1);
    rig.feed(96000);
}

void scrolling(ViewRig& rig)
{
    // 48,000 samples over 2,000 columns are 24 whole samples a column, which lets the window lie
    // on the column grid.
    rig.set(SettingId::timeBase, 2);
    rig.set(SettingId::freeSpan, 1.0);
    rig.feed(96000);
}

void sweep(ViewRig& rig)
{
    rig.set(SettingId::timeBase, 1);
    // play() goes before feed(), because feed() moves the host's quarter-note position on only
    // once ppqValid is set.
    rig.play();
    rig.feed(132000);
}

// The engine changes its rate after the freeze: a frozen frame keeps the held one.
void freezeThenChangeRate(ViewRig& rig)
{
    // The live frame comes first: it records its window with the placer and, in the sweep, gives
    // the view an image that freeze() then brings up to the held end.
    ASSERT_TRUE(rig.frame());
    ASSERT_TRUE(rig.freeze());
    // While holding, frameOf() takes the rate from the hold, so this value must not reach the
    // header; the frozen rows still expect 48,000.
    rig.engine->sampleRate.store(96000.0);
}

// Each frozen row expects the mode and span of its live counterpart, but a frozen free-running
// window has no grid column.
const Road kRoads[] = {
    {"Trigger", trigger, kTriggered, FrameMode::minMax, 2000, 1, 0.1f, false, true, 48000.0f},
    {"FreeScrolling", scrolling, kFree, FrameMode::minMax, 2000, 1, 1.0f, true, false, 48000.0f},
    {"FreeZoomedInUpsampled",
     [](ViewRig& rig)
     {
         // The view shows a tenth of 4,800 samples, which is 480 for 2,000 columns. Five points
         // per sample give 2,400 points, where four would give only 1,920.
         rig.set(SettingId::timeBase, 2);
         rig.set(SettingId::freeSpan, 0.1);
         rig.commands.viewStart = 0.5;
         rig.commands.viewEnd = 0.6;
         rig.feed(96000);
     },
     kFree, FrameMode::raw, 0, 5, 0.1f, false, false, 48000.0f},
    {"FrozenTrigger",
     [](ViewRig& rig)
     {
         trigger(rig);
         freezeThenChangeRate(rig);
     },
     kTriggered | kFrozen, FrameMode::minMax, 2000, 1, 0.1f, false, true, 48000.0f},
    {"FrozenFree",
     [](ViewRig& rig)
     {
         scrolling(rig);
         freezeThenChangeRate(rig);
     },
     kFrozen | kFree, FrameMode::minMax, 2000, 1, 1.0f, false, false, 48000.0f},
    {"SweepLive", sweep, kSynced, FrameMode::minMax, 2000, 1, 0.0f, false, false, 48000.0f},
    {"SweepFrozen",
     [](ViewRig& rig)
     {
         sweep(rig);
         freezeThenChangeRate(rig);
     },
     kSynced | kFrozen, FrameMode::minMax, 2000, 1, 0.0f, false, false, 48000.0f},
};

class SingleViewRoadTest : public ::testing::TestWithParam<Road>
{
};

TEST_P(SingleViewRoadTest, HeaderAndPointsAreThoseOfTheWindow)
{
    const Road& road = GetParam();
    ViewRig rig(kRate);
    rig.signal = music;
    road.prepare(rig);
    // The position counts only for a live sweep; the other roads ignore it.
    const std::optional<DecodedFrame> frame = rig.frame(rig.engine->ring.newest());
    ASSERT_TRUE(frame);
    const FrameHeaderValues& h = frame->header;
    const Window& w = rig.window;

    EXPECT_EQ(h.flags, road.flags);
    EXPECT_EQ(h.mode, road.mode);
    EXPECT_EQ(h.views, 0b0011);
    EXPECT_EQ(h.pointsPerSample, road.pointsPerSample);
    const Crop crop = cropForColumns(static_cast<double>(rig.length), w.start - std::floor(w.start),
                                     w.cropStart, w.cropEnd, rig.commands.columns, true);
    const std::uint64_t pointCount =
        road.pointCount != 0
            ? road.pointCount
            : upsampledLength(crop.end - crop.start, crop.lead, crop.tail, road.pointsPerSample);
    EXPECT_EQ(h.pointCount, pointCount);
    EXPECT_FLOAT_EQ(h.visibleSamples, static_cast<float>(crop.visible));
    EXPECT_FLOAT_EQ(h.startFraction,
                    static_cast<float>(crop.startFraction - static_cast<double>(crop.lead)));
    EXPECT_FLOAT_EQ(h.spanSeconds, road.spanSeconds);
    if (road.gridColumn)
    {
        EXPECT_EQ(h.gridColumn, static_cast<double>(w.gridAnchor));
    }
    else
    {
        EXPECT_TRUE(std::isnan(h.gridColumn));
    }
    EXPECT_EQ(std::isfinite(h.triggerPosition), road.triggerPosition);
    if (road.triggerPosition)
    {
        // The trigger's distance from the reference as a share of the span: 1,200 samples in a
        // window of 4,800 would give 0.25.
        EXPECT_FLOAT_EQ(h.triggerPosition,
                        static_cast<float>((w.triggerAt - w.triggerRef) / w.span));
    }
    EXPECT_EQ(h.sampleRate, road.sampleRate);
    EXPECT_EQ(h.readoutView, ChannelView::left); // mid is not shown: the lowest view
    EXPECT_EQ(h.triggerView, ChannelView::left);
    EXPECT_EQ(h.cursor, w.cursor);
    EXPECT_EQ(h.cycleStart, w.cycleStart);
    EXPECT_EQ(h.cycleSeconds, w.cycleSeconds);
    EXPECT_EQ(h.spanQuarterNotes, static_cast<float>(w.spanQuarterNotes));
    EXPECT_EQ(h.viewStart, rig.commands.viewStart);
    EXPECT_EQ(h.viewEnd, rig.commands.viewEnd);
    EXPECT_EQ(h.invalidLanes, 0u);
    EXPECT_TRUE(std::isfinite(h.peak) && std::isfinite(h.rms));
    EXPECT_EQ(h.invalidSamples, 0u);

    // The sweep is asked about first, because a frozen sweep is still drawn from its image and not
    // from the hold's buffer. The casts give the branches a common base type.
    const SampleSource& source = w.synced ? static_cast<const SampleSource&>(rig.view.image())
                                 : rig.control.holding()
                                     ? static_cast<const SampleSource&>(rig.control.buffer())
                                     : rig.engine->ring;
    // The cuts are taken from the view after its frame, so they belong to the same picture as the
    // points.
    expectSameTraces(*frame, referenceTraces(rig, source, rig.view.cuts()), road.name);
}

INSTANTIATE_TEST_SUITE_P(Roads, SingleViewRoadTest, ::testing::ValuesIn(kRoads),
                         [](const auto& p) { return std::string(p.param.name); });

// 48 kHz, 120 BPM, 4/4, one bar: at frame 132,000 the sweep is 3/8 through the bar that began at
// quarter note 4, 2 s into the host's time, and its write head is a cut.
TEST(SingleViewSweepTest, CursorCycleAndWriteHeadCutOfABar)
{
    ViewRig rig(kRate);
    rig.signal = music;
    sweep(rig);
    const std::optional<DecodedFrame> frame = rig.frame(132000);
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->header.cursor, 0.375);
    EXPECT_DOUBLE_EQ(frame->header.cycleStart, 4.0);
    EXPECT_DOUBLE_EQ(frame->header.cycleSeconds, 2.0);
    EXPECT_EQ(frame->header.spanQuarterNotes, 4.0f);
    EXPECT_EQ(frame->header.barQuarterNotes, 4.0f);
    EXPECT_EQ(frame->header.mode, FrameMode::minMax);
    const std::span<const std::uint64_t> cuts = rig.view.cuts();
    // The write head is at image sample 132,000 - 96,000 = 36,000. The cut counts from the first
    // sample read, which lies 7 samples of margin earlier, hence 36,007.
    EXPECT_NE(std::find(cuts.begin(), cuts.end(), 36007u), cuts.end());
    EXPECT_FALSE(hasFlag(frame->header.flags, FrameFlag::partial));
}

// A ramp over the shown bar, from -0.5 at the write head's oldest sample to +0.5 at its newest:
// the picture jumps only at the write head. Neither the refined columns nor the upsampled samples
// may ring across it.
TEST(SingleViewSweepTest, AStepAtTheWriteHeadStaysSharp)
{
    // In the image the write head is at 228,000 mod 96,000 = 36,000, or 0.375 of the view, which
    // the raw zoom of 0.37 to 0.38 contains. The newest samples stand just left of it and the
    // oldest just right.
    constexpr std::uint64_t kPosition = 2 * kBar + 36000;
    constexpr std::uint64_t kOldest = kPosition - kBar;
    struct Zoom
    {
        double start, end;
        FrameMode mode;
    };
    for (const Zoom zoom : {Zoom{0.0, 1.0, FrameMode::minMax}, Zoom{0.37, 0.38, FrameMode::raw}})
    {
        ViewRig rig(kRate);
        rig.signal = [=](int, std::uint64_t s)
        {
            // The clamp holds earlier frames at -0.5 and keeps the unsigned subtraction from
            // wrapping round. The newest sample is 95,999 after the oldest, so dividing by kBar -
            // 1 makes x exactly 1 there.
            const double x = static_cast<double>(std::max(s, kOldest) - kOldest) / (kBar - 1);
            return static_cast<float>(x - 0.5);
        };
        rig.set(SettingId::timeBase, 1);
        rig.play();
        rig.feed(kPosition);
        rig.commands.viewStart = zoom.start;
        rig.commands.viewEnd = zoom.end;
        const std::optional<DecodedFrame> frame = rig.frame(kPosition);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->header.mode, zoom.mode);
        float lo = 0.0f;
        float hi = 0.0f;
        for (const float x : frame->traces[0])
        {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        // A filter that reached across the step would overshoot, so the extremes have to be those
        // of the ramp itself at both zooms.
        EXPECT_NEAR(lo, -0.5f, 1e-5f) << zoom.start;
        EXPECT_NEAR(hi, 0.5f, 1e-5f) << zoom.start;
    }
}

// ---------------------------------------------------------------------------------------------
// Incremental frames equal frames built from scratch.

// The rig's view, and a twin driven through the same sweep calls that rebuilds all it keeps
// before each of its frames.
class TwinViews : public ::testing::Test
{
protected:
    // Noise differs from sample to sample, so a column kept by mistake shows up where a smooth or
    // constant signal could hide it.
    TwinViews() { rig.signal = noiseAt; }

    // The rebuild is requested anew for each frame. Afterwards the rig's window, length and bytes
    // are those of the twin's frame.
    std::optional<DecodedFrame> twinFrame(std::uint64_t position)
    {
        twin.rebuildNextFrame();
        return rig.frameOf(twin, position);
    }

    void expectSameFrames(std::uint64_t position, const std::string& where)
    {
        const std::optional<DecodedFrame> got = rig.frame(position);
        const std::optional<DecodedFrame> want = twinFrame(position);
        ASSERT_TRUE(got && want) << where;
        expectSameTraces(*got, want->traces, where);
        const FrameHeaderValues& g = got->header;
        const FrameHeaderValues& e = want->header;
        EXPECT_TRUE(g.flags == e.flags && g.mode == e.mode && g.pointCount == e.pointCount &&
                    g.invalidLanes == e.invalidLanes)
            << where;
        EXPECT_TRUE(sameFloat(g.peak, e.peak) && sameFloat(g.rms, e.rms) &&
                    g.invalidSamples == e.invalidSamples && sameFloat(g.truePeak, e.truePeak) &&
                    sameFloat(g.dcOffset, e.dcOffset) && sameFloat(g.correlation, e.correlation))
            << where;
        // Loudness alone is given a tolerance. A NaN on only one side still fails, because a
        // comparison with NaN is false.
        EXPECT_TRUE(std::isnan(e.loudness) ? std::isnan(g.loudness)
                                           : std::abs(g.loudness - e.loudness) < 1e-4)
            << where;
    }

    ViewRig rig{kRate};
    // The twin shares the rig's engine, counters, hold and placer, but has its own points,
    // readouts and span, so these cannot carry over results from the view it is compared with. The
    // members follow rig because they are built on references into it.
    PointBuffer twinPoints;
    TrackReadouts twinReadouts{*rig.engine, rig.counters};
    BeatSpan twinSpan = BeatSpan::oneBar;
    SingleView twin{*rig.engine, rig.counters, twinPoints, twinReadouts,
                    rig.control, rig.placer,   twinSpan};
};

// Random runs of new audio, between-frame advances, a gap longer than the ring, a tempo change
// and zooms in and out (to raw samples too), with the meter off and on.
TEST_F(TwinViews, SweepFramesEqualFramesBuiltFromScratch)
{
    rig.set(SettingId::timeBase, 1);
    rig.set(SettingId::channelViews, 0b1101); // left, mid, side
    rig.play();
    // The seed is fixed and the numbers are reduced with % instead of a library distribution, so
    // the run is the same on each platform.
    std::mt19937 rng(19);
    // At 120 BPM the two narrow zooms show 960 samples, fewer than the 2,000 columns, and so draw
    // raw samples. The last one ends at the image's end, where the margin reads on from its start.
    const struct
    {
        double start, end;
    } zooms[] = {{0.0, 1.0}, {0.25, 0.75}, {0.4, 0.41}, {0.99, 1.0}};
    bool gap = false;
    for (int step = 0; step < 40; ++step)
    {
        const std::string where = "step " + std::to_string(step);
        // At 90 BPM a bar lasts 128,000 samples instead of 96,000, so the sweep has to change its
        // length in the middle of the run.
        if (step == 15)
            rig.host.tempo = 90.0;
        if (step == 20)
            rig.set(SettingId::meter, 1);
        if (step == 27)
        {
            // More than a whole ring goes by without a call to either view, so the samples that
            // follow their last position are no longer all held.
            rig.feed(rig.engine->ring.capacity() + 50000); // the image's end is overwritten
            gap = true;
        }
        // 4,800 to 44,799 new frames, less than half a bar, so the write head needs several steps
        // to go round.
        rig.feed(4800 + rng() % 40000);
        const std::uint64_t position = rig.engine->ring.newest();
        if (rng() % 3 == 0)
        {
            // Both views get the same advance, so that their sweeps stay in step. No frame is
            // drawn here, so the next one has to account for the writes of more than one step.
            ASSERT_TRUE(rig.view.advanceSweep(position, BeatSpan::oneBar)) << where;
            ASSERT_TRUE(twin.advanceSweep(position, BeatSpan::oneBar)) << where;
            continue;
        }
        if (rng() % 4 == 0)
        {
            const auto& z = zooms[rng() % 4];
            rig.commands.viewStart = z.start;
            rig.commands.viewEnd = z.end;
        }
        expectSameFrames(position, where);
    }
    EXPECT_TRUE(gap);
}

// The sweep writes across the image's end: the columns at both ends of the crop change, and with
// them the tail margin that the last column's refinement reads from the image's start.
TEST_F(TwinViews, AWriteAcrossTheImageEndUpdatesBothEndsOfTheCrop)
{
    rig.set(SettingId::timeBase, 1);
    rig.play();
    // The write head stops 3,000 samples before the image's end. The 6,000 fed next fill those and
    // the first 3,000 of the image, which at 48 samples a column touches about 63 columns at each
    // end.
    rig.feed(2 * kBar - 3000);
    const std::optional<DecodedFrame> before = rig.frame(2 * kBar - 3000);
    ASSERT_TRUE(before);
    rig.feed(6000);
    const std::optional<DecodedFrame> after = rig.frame(2 * kBar + 3000);
    ASSERT_TRUE(after);
    const std::vector<float>& a = before->traces[0];
    const std::vector<float>& b = after->traces[0];
    EXPECT_TRUE(a[0] != b[0] || a[1] != b[1]);
    EXPECT_TRUE(a[a.size() - 2] != b[b.size() - 2] || a.back() != b.back());
    // This point lies far from both ends, in the part that the 6,000 new samples did not reach, so
    // it must not change.
    EXPECT_EQ(a[1000], b[1000]);
    expectSameFrames(2 * kBar + 3000, "after the wrap");
}

// A reader that counts the samples it is asked for.
class CountingSource final : public SampleSource
{
public:
    // Only a reference is kept, so the source has to outlive this object.
    explicit CountingSource(const SampleSource& source) : source_(source) {}
    std::uint64_t newest() const override { return source_.newest(); }
    std::uint64_t oldest() const override { return source_.oldest(); }
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override
    {
        // Counted before the read, so a failing read counts as well. The counter is mutable
        // because read() is const.
        samples += out.size();
        return source_.read(channel, start, out);
    }

    mutable std::uint64_t samples = 0;

private:
    const SampleSource& source_;
};

// Free-running frames on whole columns read only the columns that scrolled in, and equal frames
// whose columns are all computed anew.
TEST(SingleViewScrollingTest, FramesReadOnlyTheColumnsThatScrolledIn)
{
    ViewRig rig(kRate);
    rig.signal = music;
    rig.set(SettingId::timeBase, 2);
    // 192,000 samples over 2,000 columns make 96 a column. The five seconds fed next are longer
    // than this span, so the first frame already has all its samples.
    rig.set(SettingId::freeSpan, 4.0);
    rig.feed(5 * 48000);
    // This frame computes all the columns; the frames in the loop can then reuse them.
    ASSERT_TRUE(rig.frame());
    for (int k = 0; k < 5; ++k)
    {
        // Kept before rig.window is replaced below, to tell how many columns this frame scrolled.
        const std::uint64_t anchor = rig.window.gridAnchor;
        // Less than 0.1 s in all, so that the readout is not measured again.
        rig.feed(100 + 150 * static_cast<std::uint64_t>(k));
        // Placed by hand and not through rig.frame(), which would read the ring directly, so that
        // render() can be given the counting source.
        const FreeWindow placed =
            placeFreeWindow(Window{.span = 4.0 * kRate, .freeRunning = true}, rig.commands,
                            rig.engine->ring.newest(), rig.engine->ring);
        ASSERT_TRUE(placed.window.columnAligned);
        CountingSource counting(rig.engine->ring);
        ASSERT_TRUE(rig.view.render(counting, rig.settings, kRate, placed.window, placed.length,
                                    rig.commands.columns, ChannelView::left, rig.bytes));
        // frameOf() would store these two; referenceTraces() works from them, so they are set here
        // before it runs.
        rig.window = placed.window;
        rig.length = placed.length;
        const std::optional<DecodedFrame> frame = testing::decodeFrame(rig.bytes);
        ASSERT_TRUE(frame);

        const std::uint64_t scrolled = placed.window.gridAnchor - anchor;
        // Even the smallest feed, 100 samples, is longer than a column of 96, so the anchor has to
        // move in each round.
        ASSERT_GT(scrolled, 0u);
        ASSERT_LT(scrolled, rig.commands.columns);
        // Per view: the new columns of 96 samples each, the one still filling, which is read
        // again, and the refinement's reach either side.
        const std::uint64_t perView = (scrolled + 2) * 96 + 2 * 7;
        // With one column scrolled in, the bound is (1 + 2) * 96 + 14 = 302 samples for each of
        // the two views, against 192,000 for the whole span.
        EXPECT_LE(counting.samples, 2 * perView) << "frame " << k;
        expectSameTraces(*frame, referenceTraces(rig, rig.engine->ring, {}),
                         "frame " + std::to_string(k));
    }
}

// ---------------------------------------------------------------------------------------------
// The frozen sweep.

// Four bars were being drawn, the third half done, when the display froze; one bar then shows
// the third bar: the part [0.5, 0.75) of the image, completed from the hold as a patch.
TEST(SingleViewFrozenSweepTest, FourBarsToOneBarInTheThirdBarShowsAPatchFromTheHold)
{
    ViewRig rig(kRate);
    rig.signal = music;
    rig.set(SettingId::timeBase, 1);
    rig.set(SettingId::beatSpan, static_cast<double>(BeatSpan::fourBars));
    rig.play();
    // Two and a quarter bars are fed and drawn; the quarter bar after that is fed but not drawn,
    // which leaves the freeze something to catch up.
    rig.feed(2 * kBar + kBar / 4);
    ASSERT_TRUE(rig.frame(rig.engine->ring.newest()));
    rig.feed(kBar / 4);
    const std::uint64_t drawn = rig.view.image().written();
    ASSERT_TRUE(rig.freeze());
    // The image caught up to the held end.
    EXPECT_LT(drawn, rig.control.heldEnd());
    EXPECT_EQ(rig.view.image().written(), rig.control.heldEnd());
    EXPECT_EQ(rig.control.heldEnd(), rig.view.lastWindow()->start +
                                         static_cast<std::int64_t>(rig.view.lastWindow()->length));
    // Only two and a half bars have been played, so an image of four cannot be complete.
    ASSERT_FALSE(rig.view.image().complete());

    rig.set(SettingId::beatSpan, static_cast<double>(BeatSpan::oneBar));
    const std::optional<DecodedFrame> frame = rig.frame();
    ASSERT_TRUE(frame);
    // The third of four equal bars runs from 2/4 to 3/4. The view is 0 to 1, so the crop below
    // equals this range.
    EXPECT_DOUBLE_EQ(rig.window.rangeStart, 0.5);
    EXPECT_DOUBLE_EQ(rig.window.rangeEnd, 0.75);
    EXPECT_DOUBLE_EQ(rig.window.cropStart, 0.5);
    EXPECT_DOUBLE_EQ(rig.window.cropEnd, 0.75);
    EXPECT_TRUE(rig.view.image().hasPatch());
    // The patch is a whole bar from the hold, so the frame is not partial.
    EXPECT_EQ(frame->header.flags, kSynced | kFrozen);
    expectSameTraces(*frame, referenceTraces(rig, rig.view.image(), rig.view.cuts()), "patch");

    // Dropping the sweep has to forget the last window as well as the image.
    rig.view.dropSweep();
    EXPECT_EQ(rig.view.image().length(), 0u);
    EXPECT_FALSE(rig.view.lastWindow());
}

// ---------------------------------------------------------------------------------------------
// Views and invalid samples.

TEST(SingleViewEdgeTest, AMonoEngineDrawsOnlyLeft)
{
    for (const int base : {0, 1, 2})
    {
        ViewRig rig(kRate);
        rig.signal = music;
        // feed() still writes two planes, so it is the channel count alone that must reduce the
        // four requested views to left.
        rig.engine->inputChannels.store(1);
        rig.set(SettingId::timeBase, base);
        rig.set(SettingId::channelViews, 0b1111);
        rig.play();
        rig.feed(kBar);
        const std::optional<DecodedFrame> frame = rig.frame(kBar);
        ASSERT_TRUE(frame) << base;
        EXPECT_EQ(frame->header.views, 0b0001) << base;
        EXPECT_EQ(frame->traces.size(), 1u) << base;
        EXPECT_EQ(frame->header.readoutView, ChannelView::left) << base;
    }
}

// Overflowing samples: (L + R) / 2 is not finite where both are huge, (L - R) / 2 where they
// are huge and of opposite sign.
struct InvalidCase
{
    const char* name;
    std::uint8_t views;
    float left, right; // at one sample in the middle of the shown part
    bool zoomed;       // raw samples (else min/max columns)
    // Expected in the sweep; for the trigger time base the test works out its own value.
    std::uint32_t invalidLanes;
};

void PrintTo(const InvalidCase& c, std::ostream* os)
{
    *os << c.name;
}

class SingleViewInvalidTest : public ::testing::TestWithParam<InvalidCase>
{
};

TEST_P(SingleViewInvalidTest, OnlyTheMidOrSideTraceDecidesInTheSweep)
{
    const InvalidCase& c = GetParam();
    for (const int base : {1, 0})
    {
        // The zoom is chosen for the bar. In a trigger window of 24,000 samples that ends at the
        // newest frame, the bad sample would lie near 0.58, outside 0.89 to 0.9.
        if (base == 0 && c.zoomed)
            continue;
        ViewRig rig(kRate);
        // Sample 86,005 of the bar that starts at 96,000, or about 0.896 of the view, so the
        // zoomed cases show it too.
        constexpr std::uint64_t kAt = 2 * kBar - 10000 + 5;
        rig.signal = [&c](int channel, std::uint64_t s)
        { return s == kAt ? (channel == 0 ? c.left : c.right) : 0.25f; };
        rig.set(SettingId::timeBase, base);
        rig.set(SettingId::triggerSpan, 0.5);
        rig.set(SettingId::channelViews, c.views);
        if (c.zoomed)
        {
            rig.commands.viewStart = 0.89;
            rig.commands.viewEnd = 0.9;
        }
        rig.play();
        rig.feed(2 * kBar);
        // The bar [96,000, 192,000) in the sweep, and a window over the same half in the
        // trigger time base, whose trigger does not fire on the constant signal.
        const std::optional<DecodedFrame> frame = rig.frame(2 * kBar);
        ASSERT_TRUE(frame) << base;
        EXPECT_EQ(frame->header.mode, c.zoomed ? FrameMode::raw : FrameMode::minMax) << base;
        // Outside the sweep every shown trace decides.
        const float mid = (c.left + c.right) * 0.5f;
        const float side = (c.left - c.right) * 0.5f;
        // The bits are 1 for left, 2 for right, 4 for mid and 8 for side. A view that is not shown
        // does not count, even if it overflows.
        const bool anyInvalid = ((c.views & 1) && !std::isfinite(c.left)) ||
                                ((c.views & 2) && !std::isfinite(c.right)) ||
                                ((c.views & 4) && !std::isfinite(mid)) ||
                                ((c.views & 8) && !std::isfinite(side));
        if (base == 1)
        {
            // With mid and side shown, an overflow in side alone leaves the sweep's lanes valid:
            // for huge samples of opposite sign this expects 0, while the trigger time base
            // expects 1.
            EXPECT_EQ(frame->header.invalidLanes, c.invalidLanes) << "sweep";
        }
        else
        {
            // If the window missed the sample, an expected 1 would fail for the wrong reason and
            // an expected 0 would prove nothing.
            ASSERT_LE(rig.window.start, static_cast<double>(kAt));
            ASSERT_GT(rig.window.start + rig.window.span, static_cast<double>(kAt));
            EXPECT_EQ(frame->header.invalidLanes, anyInvalid ? 1u : 0u) << "trigger";
        }
    }
}

// Finite as a float, whose largest value is about 3.4e38, but the sum of two is 6e38 and overflows
// before it can be halved.
constexpr float kHuge = 3.0e38f;

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleViewInvalidTest,
    ::testing::Values(InvalidCase{"MidSideSideOverflows", 0b1100, kHuge, -kHuge, false, 0},
                      InvalidCase{"MidSideMidOverflows", 0b1100, kHuge, kHuge, false, 1},
                      InvalidCase{"MidSideSideOverflowsRaw", 0b1100, kHuge, -kHuge, true, 0},
                      InvalidCase{"MidSideMidOverflowsRaw", 0b1100, kHuge, kHuge, true, 1},
                      InvalidCase{"LeftRightRightNaN", 0b0011, 0.25f, kNaN, false, 1},
                      InvalidCase{"LeftRightRightNaNRaw", 0b0011, 0.25f, kNaN, true, 1},
                      InvalidCase{"LeftRightFinite", 0b0011, 0.25f, -0.25f, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Failures.

class ThrowingSource final : public SampleSource
{
public:
    // The range from 0 to 1,048,576 contains the window at 20,000, so the failure comes from the
    // read and not from the window's position.
    std::uint64_t newest() const override { return 1u << 20; }
    std::uint64_t oldest() const override { return 0; }
    bool read(std::int32_t, std::uint64_t, std::span<float>) const override
    {
        throw std::runtime_error("the source failed");
    }
};

struct DirectFailure
{
    const char* name;
    double start;
    bool broken;   // every read fails
    bool throwing; // every read throws
};

void PrintTo(const DirectFailure& c, std::ostream* os)
{
    *os << c.name;
}

class SingleViewFailureTest : public ::testing::TestWithParam<DirectFailure>
{
};

// A window at [start, start + 4,800) of a source that holds [10,000, 60,000).
TEST_P(SingleViewFailureTest, AnswersFalseWithoutThrowing)
{
    const DirectFailure& c = GetParam();
    ViewRig rig(kRate);
    VectorSource held({std::vector<float>(50000, 0.1f), std::vector<float>(50000, 0.2f)}, 10000);
    held.broken = c.broken;
    const ThrowingSource throwing;
    const SampleSource& source = c.throwing ? static_cast<const SampleSource&>(throwing) : held;
    Window w;
    w.start = c.start;
    w.span = 4800.0;
    // Marker bytes: a render that fails must leave the caller's buffer as it was, neither cleared
    // nor partly written.
    rig.bytes.assign(3, 7);
    // Starts as true, so that only the return value of render() can make it false.
    bool answer = true;
    EXPECT_NO_THROW(answer = rig.view.render(source, rig.settings, kRate, w, 4800, 2000,
                                             ChannelView::left, rig.bytes));
    EXPECT_FALSE(answer);
    EXPECT_EQ(rig.bytes, std::vector<std::uint8_t>(3, 7));
}

// 9,999.5 begins in sample 9,999, one before the oldest, and 55,201 + 4,800 = 60,001 ends one past
// the newest. NaN, infinity and 1e300 fit no integer position, and converting them to one is
// undefined behaviour, so they have to be refused before that.
INSTANTIATE_TEST_SUITE_P(Cases, SingleViewFailureTest,
                         ::testing::Values(DirectFailure{"StartNaN", std::nan(""), false, false},
                                           DirectFailure{"StartInfinite", HUGE_VAL, false, false},
                                           DirectFailure{"StartHuge", 1e300, false, false},
                                           DirectFailure{"OlderThanTheOldest", 9999.5, false,
                                                         false},
                                           DirectFailure{"PastTheNewest", 55201.0, false, false},
                                           DirectFailure{"ReadFails", 20000.0, true, false},
                                           DirectFailure{"ReadThrows", 20000.0, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The same window held whole gives a frame: the table above fails only for its reasons.
TEST(SingleViewFailureTest, AHeldWindowNearTheOldestGivesAFrame)
{
    ViewRig rig(kRate);
    VectorSource held({std::vector<float>(50000, 0.1f), std::vector<float>(50000, 0.2f)}, 10000);
    Window w;
    // The first sample is exactly the oldest one held, the earliest start that can succeed.
    w.start = 10000.0;
    w.span = 4800.0;
    ASSERT_TRUE(
        rig.view.render(held, rig.settings, kRate, w, 4800, 2000, ChannelView::left, rig.bytes));
    const std::optional<DecodedFrame> frame = testing::decodeFrame(rig.bytes);
    ASSERT_TRUE(frame);
    // The margin before the first sample lies before the source's oldest: NaN, not a failure.
    EXPECT_EQ(frame->header.invalidLanes, 0u);
    EXPECT_EQ(frame->traces.size(), 2u);
}

// A window whose first sample the ring no longer holds.
TEST(SingleViewFailureTest, AFirstSampleOlderThanTheRingsOldestGivesNoFrame)
{
    ViewRig rig(kRate);
    rig.signal = music;
    // Overfills the ring, so that its oldest sample is no longer frame 0 and a window can start
    // before it.
    rig.feed(rig.engine->ring.capacity() + 10000);
    Window w;
    w.start = static_cast<double>(rig.engine->ring.oldest()) - 1.0;
    w.span = 4800.0;
    EXPECT_FALSE(rig.view.render(rig.engine->ring, rig.settings, kRate, w, 4800, 2000,
                                 ChannelView::left, rig.bytes));
    // Moving on by a single sample turns the failure into a frame, so the limit lies exactly at
    // the oldest sample.
    w.start += 1.0;
    EXPECT_TRUE(rig.view.render(rig.engine->ring, rig.settings, kRate, w, 4800, 2000,
                                ChannelView::left, rig.bytes));
}

// Before any audio: in each time base either no frame or one that decodes.
TEST(SingleViewFailureTest, AnEmptyRingGivesNoFrameOrAValidOne)
{
    for (const int base : {0, 1, 2})
    {
        // A new rig for each time base starts with empty bytes, on which the check below relies.
        ViewRig rig(kRate);
        rig.set(SettingId::timeBase, base);
        rig.play();
        std::optional<DecodedFrame> frame;
        EXPECT_NO_THROW(frame = rig.frame());
        // The rig fills its bytes only through render(), so they must be non-empty exactly when a
        // frame came back.
        EXPECT_EQ(frame.has_value(), !rig.bytes.empty()) << base;
        if (frame)
        {
            EXPECT_EQ(frame->traces.size(), 2u) << base;
        }
    }
}

} // namespace
} // namespace kelmar::engine::analysis
