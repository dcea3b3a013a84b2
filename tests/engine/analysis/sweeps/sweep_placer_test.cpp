#include "engine/analysis/sweeps/sweep_placer.h"
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::BeatSpan;
using protocol::ChannelView;

constexpr double kRate = 48000.0;
constexpr std::int32_t kBlock = 1000;

float sampleAt(std::uint64_t frame)
{
    return static_cast<float>(frame + 1);
}

// An engine fed as the processor feeds it, playing from quarter note 0 at tempos that change at
// chosen frames (block-aligned), with frame s + 1 as the sample of frame s in both channels.
class SweepPlacerTest : public ::testing::Test
{
protected:
    struct Change
    {
        std::uint64_t frame;
        double tempo;
    };

    void play(std::uint64_t frames, const std::vector<Change>& changes)
    {
        std::vector<float> samples(kBlock);
        const float* planes[] = {samples.data(), samples.data()};
        while (position < frames)
        {
            for (const Change& c : changes)
            {
                if (c.frame == position)
                {
                    tempo = c.tempo;
                }
            }
            for (std::int32_t i = 0; i < kBlock; ++i)
            {
                samples[i] = sampleAt(position + i);
            }
            engine->ring.write(planes, 2, kBlock);
            engine->blockClock.publish({engine->ring.newest(), 0, true});
            HostTransport host;
            host.playing = true;
            host.ppqValid = true;
            host.ppq = ppq;
            host.tempoValid = true;
            host.tempo = tempo;
            host.timeSigValid = true;
            host.numerator = 4;
            host.denominator = 4;
            engine->timeline.advance(host, kBlock, kRate);
            ppq += kBlock * tempo / (kRate * 60.0);
            position += kBlock;
        }
    }

    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    SweepPlacer placer;
    std::uint64_t position = 0;
    double ppq = 0.0;
    double tempo = 120.0;
};

TEST_F(SweepPlacerTest, WalkCallsBackOncePerBoundaryWithTheStampBeforeIt)
{
    play(80000, {{20000, 100.0}, {40000, 140.0}, {60000, 90.0}});
    struct Case
    {
        std::uint64_t from, to;
        std::vector<std::uint64_t> boundaries;
        std::vector<double> tempos; // of the stamps before them
        double inForce;
    };
    const Case cases[] = {
        {30000, 60000, {40000, 60000}, {100.0, 140.0}, 90.0},
        {30000, 59999, {40000}, {100.0}, 140.0},
        {40000, 79000, {60000}, {140.0}, 90.0}, // a change at from is not crossed
        {0, 10000, {}, {}, 120.0},
        {5000, 100000, {20000, 40000, 60000}, {120.0, 100.0, 140.0}, 90.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        std::vector<std::uint64_t> boundaries;
        std::vector<double> tempos;
        const MusicalStamp last =
            placer.walk(engine->timeline, c.from, c.to, engine->timeline.current(),
                        [&](const MusicalStamp& stamp, std::uint64_t boundary)
                        {
                            boundaries.push_back(boundary);
                            tempos.push_back(stamp.tempo);
                        });
        EXPECT_EQ(boundaries, c.boundaries);
        EXPECT_EQ(tempos, c.tempos);
        EXPECT_EQ(last.tempo, c.inForce);
    }
}

TEST_F(SweepPlacerTest, WalkWithoutHistoryAnswersTheCurrentStamp)
{
    MusicalStamp current;
    current.tempo = 77.0;
    int calls = 0;
    const MusicalStamp last = placer.walk(engine->timeline, 0, 1000, current,
                                          [&](const MusicalStamp&, std::uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(last.tempo, 77.0);
}

TEST_F(SweepPlacerTest, StampAtAnswersTheStampInForceOrTheFallback)
{
    MusicalStamp fallback;
    fallback.tempo = 33.0;
    play(10000, {});
    EXPECT_EQ(placer.stampAt(engine->timeline, 5000, fallback).tempo, 33.0); // one stamp
    play(30000, {{20000, 100.0}});
    EXPECT_EQ(placer.stampAt(engine->timeline, 5000, fallback).tempo, 120.0);
    EXPECT_EQ(placer.stampAt(engine->timeline, 19999, fallback).tempo, 120.0);
    // From the last change on the history holds one stamp, no more than the current one.
    EXPECT_EQ(placer.stampAt(engine->timeline, 20000, fallback).tempo, 33.0);
}

// One bar at 120 quarter notes per minute is 96,000 frames, at 150 it is 76,800; the image keeps
// 96,000 frames throughout.
TEST_F(SweepPlacerTest, ATempoChangeInTheSweepDrawsEachPartWithItsOwnWindow)
{
    play(100000, {{60000, 150.0}});
    SweepImage image(1);
    const auto window =
        placer.windowTo(image, engine->ring, 2, ChannelView::left, engine->timeline,
                        engine->timeline.current(), 100000, kRate, BeatSpan::oneBar, 96000);
    ASSERT_TRUE(window);
    // The window in force at the target: the bar from quarter note 4, at frame 88,800.
    EXPECT_EQ(window->length, 76800u);
    EXPECT_EQ(window->start + window->offset, 88800);
    ASSERT_EQ(image.length(), 96000u);
    std::vector<float> drawn(96000);
    ASSERT_TRUE(image.read(0, 0, drawn));
    // Before the change the old bar, from frame 0, maps frame s to position s; after it the
    // new bar maps frame s to (s - 88,800) mod 96,000.
    EXPECT_EQ(drawn[30000], sampleAt(30000));
    EXPECT_EQ(drawn[59999], sampleAt(59999));
    EXPECT_EQ(drawn[63000], 0.0f); // positions neither window reached
    EXPECT_EQ(drawn[67200], sampleAt(60000));
    EXPECT_EQ(drawn[95999], sampleAt(88799));
    EXPECT_EQ(drawn[0], sampleAt(88800));
    EXPECT_EQ(drawn[11199], sampleAt(99999));
    EXPECT_EQ(drawn[11200], sampleAt(11200));
    EXPECT_EQ(std::vector<std::uint64_t>(image.cuts().begin(), image.cuts().end()),
              (std::vector<std::uint64_t>{11200, 60000, 67200}));
    EXPECT_EQ(image.written(), 100000u);
}

// A source whose one read, the given one, fails.
class FailingSource final : public SampleSource
{
public:
    FailingSource(const SampleSource& source, int failAt) : source_(source), failAt_(failAt) {}
    std::uint64_t newest() const override { return source_.newest(); }
    std::uint64_t oldest() const override { return source_.oldest(); }
    bool read(std::int32_t channel, std::uint64_t start, std::span<float> out) const override
    {
        return ++reads_ != failAt_ && source_.read(channel, start, out);
    }

private:
    const SampleSource& source_;
    int failAt_;
    mutable int reads_ = 0;
};

TEST_F(SweepPlacerTest, TheDrawingWalkStopsAtTheFirstFailedUpdate)
{
    play(100000, {{40000, 150.0}, {60000, 120.0}});
    // The first piece, [0, 40000), takes three reads of 16384 frames at most.
    const FailingSource source(engine->ring, 2);
    SweepImage image(1);
    int lengths = 0;
    const auto window = placer.windowTo(image, source, 2, ChannelView::left, engine->timeline,
                                        engine->timeline.current(), 100000, kRate, BeatSpan::oneBar,
                                        [&](const SweepWindow&)
                                        {
                                            ++lengths;
                                            return std::uint64_t{96000};
                                        });
    EXPECT_FALSE(window);
    EXPECT_EQ(lengths, 1);
    EXPECT_EQ(image.length(), 0u);
}

TEST_F(SweepPlacerTest, AWalkFromTheImagesWrittenPositionDrawsOnlyWhatIsNew)
{
    play(50000, {});
    SweepImage image(1);
    ASSERT_TRUE(placer.windowTo(image, engine->ring, 2, ChannelView::mid, engine->timeline,
                                engine->timeline.current(), 50000, kRate, BeatSpan::oneBar));
    play(60000, {});
    image.clearDirty();
    const auto window = placer.windowTo(image, engine->ring, 2, ChannelView::mid, engine->timeline,
                                        engine->timeline.current(), 60000, kRate, BeatSpan::oneBar);
    ASSERT_TRUE(window);
    EXPECT_EQ(image.filled(), 60000u);
    EXPECT_EQ(std::vector<DirtyRange>(image.dirty().begin(), image.dirty().end()),
              (std::vector<DirtyRange>{{50000, 60000}}));
    // A span that names no beat span makes no window.
    EXPECT_FALSE(placer.windowTo(image, engine->ring, 2, ChannelView::mid, engine->timeline,
                                 engine->timeline.current(), 60000, kRate, BeatSpan{12}));
}

} // namespace
} // namespace kelmar::engine::analysis
