/*
 * Tests SweepImage, a circular picture of the latest window of audio in which each source frame
 * has a position counted from a span boundary. An update draws the frames that came in since the
 * last one, or starts over when the view, the length or a force flag calls for it. Cuts mark
 * positions where neighbours are not consecutive in time, with the write head first, and dirty
 * ranges tell what has to be redrawn. A long random test compares the image with the simple Model
 * below; the others trace single rules with small numbers, including the patch laid over an
 * unfinished sweep.
 */
#include "engine/analysis/sweeps/sweep_image.h"
#include "engine/analysis/vector_source.h"
#include "engine/transport/sweep_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using protocol::BeatSpan;
using protocol::ChannelView;
using testing::VectorSource;

// Source frame s holds s + 1 in channel 0 and (s + 1) / 4 in channel 1, so that no frame reads
// as the zeros of a fresh image and mid differs from both channels.
float left(std::int64_t s)
{
    // Frame numbers stay at or below 400,000, so these values, their quarters and the mid values,
    // (s + 1) * 5 / 8, are exact in a float and can be compared for equality.
    return static_cast<float>(s + 1);
}
float right(std::int64_t s)
{
    return static_cast<float>(s + 1) * 0.25f;
}
float mid(std::int64_t s)
{
    return (right(s) + left(s)) * 0.5f;
}

VectorSource rampSource(std::uint64_t frames)
{
    std::vector<float> l(frames);
    std::vector<float> r(frames);
    for (std::uint64_t s = 0; s < frames; ++s)
    {
        l[s] = left(static_cast<std::int64_t>(s));
        r[s] = right(static_cast<std::int64_t>(s));
    }
    return VectorSource({l, r});
}

// A window ending at frame whose span boundaries lie at origin + k * length.
SweepWindow windowAt(std::int64_t frame, std::uint64_t length, std::int64_t origin)
{
    SweepWindow w;
    w.length = length;
    w.start = frame - static_cast<std::int64_t>(length);
    const auto l = static_cast<std::int64_t>(length);
    // The remainder of a negative number is negative in C++, so the length is added and the
    // remainder taken again to land in [0, l). For frame 1500, length 1000 and origin 0 the start
    // is 500, -500 % 1000 is -500, and the offset becomes 500: the boundary is frame 1000.
    w.offset = ((origin - w.start) % l + l) % l;
    return w;
}

// Reads one channel over its full length. It is also used on an image that has drawn nothing yet,
// where the length is 0 and the empty read has to succeed.
std::vector<float> channel(const SweepImage& image, std::int32_t c)
{
    std::vector<float> out(image.length());
    EXPECT_TRUE(image.read(c, 0, out));
    return out;
}

// Keeps the image's own order, so that tests can check that the head comes first.
std::vector<std::uint64_t> cuts(const SweepImage& image)
{
    return {image.cuts().begin(), image.cuts().end()};
}

// The image as a plain model: every drawn source frame stored at its position, each position
// remembering which write drew it last, and each cut the write at which it was made. A cut
// lives until a later write draws over it; the head of the last write always is one.
struct Model
{
    struct Cut
    {
        std::uint64_t position;
        // The number of the write after which the cut exists. Only a write with a higher number
        // that draws over the position removes it.
        int madeAt;
    };

    std::int32_t channels = 1;
    std::uint64_t length = 0;
    // The source frame after the last one drawn, where the next write goes on. It is a frame
    // number, not an image position.
    std::uint64_t written = 0;
    // Frames drawn since the last restart. Positions drawn again count again, so this can exceed
    // length.
    std::uint64_t filled = 0;
    std::optional<ChannelView> view;
    std::vector<std::vector<float>> image;
    // For each position, the number of the write that drew it last. Writes count from 1, so 0
    // means never drawn.
    std::vector<int> lastWrite;
    std::vector<Cut> cutsMade;
    std::optional<std::uint64_t> head;
    int writes = 0;

    // The remainder in [0, n) for negative a as well, as needed for frames that lie before the
    // origin.
    static std::uint64_t mod(std::int64_t a, std::uint64_t n)
    {
        const auto l = static_cast<std::int64_t>(n);
        return static_cast<std::uint64_t>((a % l + l) % l);
    }

    void update(const SampleSource& source, const SweepWindow& w, bool force, std::uint64_t fixed,
                ChannelView v)
    {
        // A window whose length differs from the image's by no more than 1/1024 of the longer one
        // keeps the sweep, so that small tempo drifts do not restart it. Against 96,000, a length
        // of 96,048 differs by 48 and the limit is 96,048 / 1024 = 93; 96,192 differs by 192 and
        // restarts.
        const std::uint64_t hi = std::max(w.length, length);
        const std::uint64_t lo = std::min(w.length, length);
        // The view has to match in any case, and an empty optional equals no view, so the first
        // update always restarts. An image that already has the fixed length is kept whatever the
        // window's length is.
        const bool keep =
            !force && view == v && ((fixed != 0 && fixed == length) || hi - lo <= hi / 1024);
        if (!keep)
        {
            view = v;
            length = fixed != 0 ? fixed : w.length;
            image.assign(static_cast<std::size_t>(channels), std::vector<float>(length, 0.0f));
            lastWrite.assign(length, 0);
            cutsMade.clear();
            head.reset();
            // With written back at 0, the write below covers the whole window again, not just the
            // frames after the last end.
            written = 0;
            filled = 0;
        }
        // Starts at the latest of three frames: the first one not yet drawn, the window's start,
        // and the oldest the source still has. If the second or third is the latest, frames were
        // skipped and the image gets a gap.
        const std::int64_t from = std::max({static_cast<std::int64_t>(written), w.start,
                                            static_cast<std::int64_t>(source.oldest())});
        const std::int64_t end = w.start + static_cast<std::int64_t>(w.length);
        // Happens when the window stands still or moves back, or when the source has dropped all
        // of it. The image, head and cuts stay as they are.
        if (from >= end)
        {
            return;
        }
        // The window's first span boundary, which is drawn at position 0.
        const std::int64_t origin = w.start + w.offset;
        const int write = ++writes;
        // In source order, so that when a write is longer than the image the newest frame wins
        // each position drawn twice.
        for (std::int64_t s = from; s < end; ++s)
        {
            // Wraps at the image's length, not the window's; the two can differ slightly in a kept
            // sweep.
            const std::uint64_t p = mod(s - origin, length);
            if (channels == 1)
            {
                // The walks use mono images with the mid view, and left stands for any other view
                // here.
                image[0][p] = v == ChannelView::mid ? mid(s) : left(s);
            }
            else
            {
                image[0][p] = left(s);
                image[1][p] = right(s);
            }
            lastWrite[p] = write;
        }
        const std::uint64_t start = mod(from - origin, length);
        if (head)
        {
            // The old head becomes an ordinary cut dated before this write. If the write goes on
            // from it, it draws over that position and the cut dies; after a gap or a moved grid
            // the cut can survive.
            cutsMade.push_back({*head, write - 1});
        }
        // The start is a cut only if the write does not go on from the old head and leaves part of
        // the image untouched. It carries this write's own number, so being drawn by this write
        // does not remove it.
        if ((!head || *head != start) && static_cast<std::uint64_t>(end - from) < length)
        {
            cutsMade.push_back({start, write});
        }
        head = mod(end - origin, length);
        written = static_cast<std::uint64_t>(end);
        filled += static_cast<std::uint64_t>(end - from);
    }

    std::set<std::uint64_t> cuts() const
    {
        std::set<std::uint64_t> alive;
        for (const Cut& c : cutsMade)
        {
            // For writes of [0, 300), [300, 500) and [700, 800) into 1,000 positions, the cut at
            // 300 is dated 1 but was drawn by write 2, so it is gone. The one at 500 is dated 2
            // and was never drawn, so it lives.
            if (lastWrite[c.position] <= c.madeAt)
            {
                alive.insert(c.position);
            }
        }
        // The head counts even where the last write has drawn over its position, as when a full
        // window ends where it began. The set merges it with a cut at the same place.
        if (head)
        {
            alive.insert(*head);
        }
        return alive;
    }
};

// Random walks of the sweep's end frame (forward, jumps, standing still), of the span grid
// (tempo changes move the boundaries), of the window's length (within 1/1024, or to a new
// length), of the source (dropping older frames) and forced restarts, from a frame before the
// first whole window.
TEST(SweepImageTest, FollowsAPlainModelOverRandomUpdates)
{
    constexpr std::uint64_t kFrames = 400000;
    VectorSource base = rampSource(kFrames);
    for (const std::int32_t channels : {1, 2})
    {
        for (unsigned seed = 1; seed <= 12; ++seed)
        {
            SCOPED_TRACE(::testing::Message() << "channels " << channels << " seed " << seed);
            std::mt19937_64 rng(seed);
            // A fresh copy, because the walk drops old frames and the next one needs them back.
            VectorSource source = base;
            source.setOldest(0);
            const ChannelView view = channels == 1 ? ChannelView::mid : ChannelView::left;
            // Every fourth seed runs with an image of fixed length, which the window's length does
            // not change.
            const std::uint64_t fixed = seed % 4 == 0 ? 2500 : 0;
            SweepImage image(channels);
            Model model;
            model.channels = channels;
            std::uint64_t length = 2000 + rng() % 3000;
            std::int64_t origin = 0;
            // Below the shortest length of 2,000, so the first windows reach back before frame 0.
            std::int64_t frame = static_cast<std::int64_t>(rng() % 500);
            for (int step = 0; step < 160; ++step)
            {
                bool force = false;
                // Out of 100: 60 small steps forward, 10 jumps of one to three lengths, 6 moves of
                // the grid, 8 slight length changes, 3 new lengths, 7 drops of old frames, 2
                // forced restarts, and otherwise no change. The slight change may wrap in unsigned
                // arithmetic, yet the sum comes out right: at a length of 2,048 it adds -2 to 2.
                const auto r = rng() % 100;
                const auto l = static_cast<std::int64_t>(length);
                if (r < 60)
                    frame += static_cast<std::int64_t>(rng() % (length / 3));
                else if (r < 70)
                    frame += l + static_cast<std::int64_t>(rng() % (2 * length));
                else if (r < 76)
                    origin = frame - static_cast<std::int64_t>(rng() % length);
                else if (r < 84)
                    length += rng() % (2 * (length / 1024) + 1) - length / 1024;
                else if (r < 87)
                    length = 2000 + rng() % 3000;
                else if (r < 94 && frame > 0)
                    source.setOldest(
                        std::max(source.oldest(),
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(
                                     0, frame - static_cast<std::int64_t>(rng() % length)))));
                else if (r < 96)
                    force = true;
                // Keeps the window's end within the frames the source has.
                frame = std::min(frame, static_cast<std::int64_t>(kFrames));
                const SweepWindow w = windowAt(frame, length, origin);

                std::vector<std::vector<float>> before;
                for (std::int32_t c = 0; c < channels; ++c)
                    before.push_back(channel(image, c));
                // Emptied before the update, so that the ranges checked below come from this
                // update alone.
                image.clearDirty();

                ASSERT_TRUE(image.update(source, w, force, 2, fixed, view)) << step;
                model.update(source, w, force, fixed, view);

                ASSERT_EQ(image.length(), model.length) << step;
                ASSERT_EQ(image.written(), model.written) << step;
                ASSERT_EQ(image.filled(), model.filled) << step;
                for (std::int32_t c = 0; c < channels; ++c)
                    ASSERT_EQ(channel(image, c), model.image[c]) << step;
                const std::vector<std::uint64_t> got = cuts(image);
                ASSERT_FALSE(got.empty());
                // Only the head has a fixed place in the list; the other cuts are compared as a
                // set, and the size check after that rules out duplicates.
                EXPECT_EQ(got.front(), *model.head) << step;
                EXPECT_EQ(std::set<std::uint64_t>(got.begin(), got.end()), model.cuts()) << step;
                EXPECT_EQ(std::set<std::uint64_t>(got.begin(), got.end()).size(), got.size());

                ASSERT_LE(image.dirty().size(), SweepImage::kMaxDirty);
                const bool resized = before[0].size() != image.length();
                for (std::uint64_t p = 0; p < image.length(); ++p)
                {
                    // A new length counts as a change at every position. It also keeps the loop
                    // below from indexing the old samples, which may be shorter than the new
                    // image.
                    bool changed = resized;
                    for (std::int32_t c = 0; c < channels && !changed; ++c)
                        changed = before[c][p] != model.image[c][p];
                    if (!changed)
                        continue;
                    // Dirty ranges may cover more than what changed, but a changed position
                    // outside them would leave a stale picture on screen.
                    const bool covered = std::ranges::any_of(image.dirty(), [p](const DirtyRange& d)
                                                             { return d.from <= p && p < d.to; });
                    ASSERT_TRUE(covered) << "step " << step << " position " << p;
                }
            }
        }
    }
}

TEST(SweepImageTest, ASweepBeforeFrameZeroDrawsFromImagePositionZero)
{
    // 48 kHz, 120 quarter notes per minute, 4/4, one bar, at frame 10,000: the window starts
    // 86,000 frames before frame 0 and its boundary, 86,000 frames in, is frame 0.
    const VectorSource source = rampSource(10000);
    const auto w = sweepWindowAt({}, 10000, 48000.0, BeatSpan::oneBar, kMaxSweepLength);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->start, -86000);
    EXPECT_EQ(w->offset, 86000);
    SweepImage image(2);
    ASSERT_TRUE(image.update(source, *w, false, 2, 0, ChannelView::left));
    EXPECT_EQ(image.length(), 96000u);
    // The source has nothing before frame 0, so just 10,000 of the window's 96,000 frames count.
    EXPECT_EQ(image.filled(), 10000u);
    EXPECT_EQ(image.written(), 10000u);
    const std::vector<float> c0 = channel(image, 0);
    EXPECT_EQ(c0[0], left(0));
    EXPECT_EQ(c0[9999], left(9999));
    EXPECT_EQ(c0[10000], 0.0f);
    // The head is at 10,000, after the last frame drawn. Position 0 is a cut as well, since the
    // first write began there without filling the image.
    EXPECT_EQ(cuts(image), (std::vector<std::uint64_t>{10000, 0}));
}

TEST(SweepImageTest, TheHeadLeadsTheCutsAndAGapKeepsTheOldHead)
{
    const VectorSource source = rampSource(1000);
    SweepImage image(1);
    struct Step
    {
        std::int64_t frame;
        std::vector<std::uint64_t> cuts;
    };
    // Each write goes on from the last head and so draws over that cut: 300 is gone after the
    // second step. At frame 1000 the head wraps to position 0 and falls together with the first
    // start.
    const Step steps[] = {{300, {300, 0}}, {500, {500, 0}}, {1000, {0}}};
    for (const Step& s : steps)
    {
        ASSERT_TRUE(
            image.update(source, windowAt(s.frame, 1000, 0), false, 2, 0, ChannelView::left));
        EXPECT_EQ(cuts(image), s.cuts) << s.frame;
    }

    // After a gap in the source: the old head and the new write's start stay cuts.
    VectorSource dropping = rampSource(1000);
    SweepImage gapped(1);
    ASSERT_TRUE(gapped.update(dropping, windowAt(300, 1000, 0), false, 2, 0, ChannelView::left));
    ASSERT_TRUE(gapped.update(dropping, windowAt(500, 1000, 0), false, 2, 0, ChannelView::left));
    dropping.setOldest(700);
    ASSERT_TRUE(gapped.update(dropping, windowAt(800, 1000, 0), false, 2, 0, ChannelView::left));
    EXPECT_EQ(cuts(gapped), (std::vector<std::uint64_t>{800, 500, 0, 700}));
    // 300 + 200 + 100 frames; the dropped frames 500 to 699 are not counted.
    EXPECT_EQ(gapped.filled(), 600u);
    const std::vector<float> c0 = channel(gapped, 0);
    EXPECT_EQ(c0[600], 0.0f); // never drawn
    EXPECT_EQ(c0[700], left(700));
}

TEST(SweepImageTest, ALengthWithinAThousandthKeepsTheSweepAndAFarOneRestartsIt)
{
    const VectorSource source = rampSource(300000);
    struct Case
    {
        std::uint64_t length;
        bool kept;
    };
    // The limit for these lengths is 93 frames: 48 off either way keeps the sweep, 192 off
    // restarts it.
    for (const Case c :
         {Case{96048, true}, Case{95952, true}, Case{96192, false}, Case{95808, false}})
    {
        SweepImage image(1);
        ASSERT_TRUE(
            image.update(source, windowAt(150000, 96000, 0), false, 2, 0, ChannelView::left));
        ASSERT_TRUE(image.complete());
        image.clearDirty();
        ASSERT_TRUE(
            image.update(source, windowAt(151000, c.length, 0), false, 2, 0, ChannelView::left));
        if (c.kept)
        {
            EXPECT_EQ(image.length(), 96000u) << c.length;
            // 96,000 frames from the first update and the 1,000 new ones from 150,000 on, although
            // the image has just 96,000 positions.
            EXPECT_EQ(image.filled(), 97000u);
            // The new frames land in one stretch that does not wrap. For a length of 96,048 the
            // boundary is frame 96,048, so they fill [53952, 54952).
            EXPECT_EQ(image.dirty().size(), 1u);
        }
        else
        {
            EXPECT_EQ(image.length(), c.length);
            // Everything was drawn again, and the source has the whole of the new window.
            EXPECT_EQ(image.filled(), c.length);
            EXPECT_EQ(image.dirty().front(), (DirtyRange{0, c.length}));
        }
    }
}

TEST(SweepImageTest, AChangedViewOrAForcedUpdateRestartsTheSweep)
{
    const VectorSource source = rampSource(3000);
    SweepImage image(1);
    ASSERT_TRUE(image.update(source, windowAt(1000, 2000, 0), false, 2, 0, ChannelView::left));
    ASSERT_TRUE(image.update(source, windowAt(1500, 2000, 0), false, 2, 0, ChannelView::mid));
    EXPECT_EQ(image.filled(), 1500u);
    // The first update drew this position as left, 11. Now it is mid, (2.75 + 11) / 2 = 6.875, so
    // the old part was drawn again and not just the 500 new frames.
    EXPECT_EQ(channel(image, 0)[10], mid(10));
    ASSERT_TRUE(image.update(source, windowAt(1600, 2000, 0), true, 2, 0, ChannelView::mid));
    EXPECT_EQ(image.filled(), 1600u);
}

TEST(SweepImageTest, ANinthDirtyRangeCollapsesTheListToTheWholeImage)
{
    const VectorSource source = rampSource(100);
    SweepImage image(1);
    ASSERT_TRUE(image.update(source, windowAt(100, 1000, 0), false, 2, 0, ChannelView::left));
    image.clearDirty();
    // A range that overlaps or touches the last entry extends it: [10, 20) becomes [10, 30) and
    // then [10, 31). [5, 8) ends before 10 and so gets an entry of its own, and an empty range
    // adds none.
    image.markDirty(10, 20);
    image.markDirty(15, 30); // grows the last entry
    image.markDirty(30, 31); // touches it
    image.markDirty(5, 8);   // before it: a new entry
    image.markDirty(50, 50); // empty
    EXPECT_EQ(std::vector<DirtyRange>(image.dirty().begin(), image.dirty().end()),
              (std::vector<DirtyRange>{{10, 31}, {5, 8}}));
    // Six ranges far apart bring the list from two entries to eight, its limit.
    for (std::uint64_t k = 0; k < 6; ++k)
    {
        image.markDirty(100 * (k + 1), 100 * (k + 1) + 1);
    }
    EXPECT_EQ(image.dirty().size(), 8u);
    image.markDirty(900, 901);
    EXPECT_EQ(std::vector<DirtyRange>(image.dirty().begin(), image.dirty().end()),
              (std::vector<DirtyRange>{{0, 1000}}));
}

TEST(SweepImageTest, AFailedReadEmptiesTheImageAndTheNextUpdateStartsAgain)
{
    VectorSource source = rampSource(5000);
    SweepImage image(2);
    ASSERT_TRUE(image.update(source, windowAt(1000, 2000, 0), false, 2, 0, ChannelView::left));
    source.broken = true;
    EXPECT_FALSE(image.update(source, windowAt(1500, 2000, 0), false, 2, 0, ChannelView::left));
    EXPECT_EQ(image.length(), 0u);
    std::vector<float> one(1);
    // Without an image even position 0 is out of range.
    EXPECT_FALSE(image.read(0, 0, one));

    source.broken = false;
    ASSERT_TRUE(image.update(source, windowAt(1500, 2000, 0), false, 2, 0, ChannelView::left));
    EXPECT_EQ(image.length(), 2000u);
    EXPECT_EQ(image.filled(), 1500u); // the whole window again, from frame 0
    EXPECT_EQ(cuts(image), (std::vector<std::uint64_t>{1500, 0}));
}

TEST(SweepImageTest, AnImageTooLongForTheLimitIsAFailedUpdate)
{
    const VectorSource source = rampSource(100);
    SweepImage image(1);
    ASSERT_TRUE(image.update(source, windowAt(100, 1000, 0), false, 2, 0, ChannelView::left));
    // The length is one above the limit. Force is needed to reach it: the window's length still
    // equals the image's, so an ordinary update would keep the sweep. The failure drops the image
    // drawn before.
    EXPECT_FALSE(image.update(source, windowAt(100, 1000, 0), true, 2, kMaxSweepLength + 1,
                              ChannelView::left));
    EXPECT_EQ(image.length(), 0u);
    EXPECT_TRUE(image.cuts().empty());
}

TEST(SweepImageTest, ReadsThePatchWhereItLiesOverTheImage)
{
    const VectorSource source = rampSource(3000);
    SweepImage image(2);
    ASSERT_TRUE(image.update(source, windowAt(1000, 1000, 0), false, 2, 0, ChannelView::left));
    SweepImage other(2);
    // The boundary is the window's own start, so position 0 of this image is frame 2500.
    ASSERT_TRUE(other.update(source, windowAt(2600, 100, 2500), false, 2, 0, ChannelView::left));
    image.clearDirty();
    image.setPatch(other, 995);
    EXPECT_EQ(image.patchStart(), 995u);
    // The other image has 100 positions, but only [995, 1000) lies inside this one, so the patch
    // is cut to five.
    EXPECT_EQ(image.patchLength(), 5u);
    EXPECT_TRUE(image.patchComplete());
    EXPECT_EQ(image.dirty().front(), (DirtyRange{995, 1000}));

    std::vector<float> out(10);
    ASSERT_TRUE(image.read(1, 990, out));
    // A single read crosses the patch's edge: five samples come from the image and five from the
    // patch.
    EXPECT_EQ(
        out, (std::vector<float>{right(990), right(991), right(992), right(993), right(994),
                                 right(2500), right(2501), right(2502), right(2503), right(2504)}));
    // Ten samples from 991 would end at 1,001, one past the image.
    EXPECT_FALSE(image.read(1, 991, out));
    EXPECT_FALSE(image.read(2, 990, out));

    image.clearPatch();
    EXPECT_FALSE(image.hasPatch());
    ASSERT_TRUE(image.read(0, 990, out));
    // The patch lies over the image without overwriting it, so the sweep's own sample is back once
    // the patch is cleared.
    EXPECT_EQ(out.back(), left(999));

    SweepImage mono(1);
    ASSERT_TRUE(mono.update(source, windowAt(200, 100, 100), false, 2, 0, ChannelView::left));
    image.setPatch(mono, 10); // channel counts differ
    EXPECT_FALSE(image.hasPatch());
    image.setPatch(other, 1000); // not inside the image
    EXPECT_FALSE(image.hasPatch());
}

// Four bars at 120 quarter notes per minute and 1,000 frames per second are 8,000 frames; one
// bar, 2,000, is the part of them that a window at frame 6,500 covers.
TEST(SweepImageTest, PlaceWindowDrawsAPartFromTheWindowOfAnotherMoment)
{
    constexpr double kRate = 1000.0;
    VectorSource source = rampSource(20000);
    const MusicalStamp stamp{};
    // An image of the four bars, drawn for half of them.
    SweepImage image(1);
    // The window is [-4000, 4000), of which 4,000 frames exist. The sweep has to be incomplete
    // here, since a complete one takes no patch.
    ASSERT_TRUE(image.update(source, windowAt(4000, 8000, 0), false, 2, 0, ChannelView::left));
    ASSERT_FALSE(image.complete());

    // A new window: the third bar, frames [4000, 6000) of the grid, drawn at frame 5000.
    ASSERT_TRUE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                  ChannelView::left, 4000, 6000));
    EXPECT_EQ(image.patchStart(), 4000u);
    EXPECT_EQ(image.patchLength(), 2000u);
    std::vector<float> out(2000);
    ASSERT_TRUE(image.read(0, 4000, out));
    // The one-bar window at frame 5000 is [3000, 5000) with its boundary at 4000. Frames 4000 to
    // 4999 therefore fill the first half of the patch, and 3000 to 3999 the second.
    EXPECT_EQ(out[0], left(4000));
    EXPECT_EQ(out[999], left(4999));
    EXPECT_EQ(out[1000], left(3000)); // the window's part before its boundary, as in a sweep
    EXPECT_EQ(out[1999], left(3999));

    // The same part again keeps the patch without reading.
    const std::size_t reads = source.reads.size();
    EXPECT_TRUE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                  ChannelView::left, 4000, 6000));
    EXPECT_EQ(source.reads.size(), reads);

    // Nothing to draw (an empty part, the whole image): the patch goes, and the answer says
    // whether there was one.
    struct Empty
    {
        std::uint64_t from, to;
    };
    // The image is 8,000 long, so both 8,000 and 9,000 as the end cover all of it.
    for (const Empty e : {Empty{3000, 3000}, Empty{0, 8000}, Empty{0, 9000}})
    {
        // Puts a patch back in each round. The first call after it then reports the removal with
        // true, and the second finds none and returns false.
        ASSERT_TRUE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                      ChannelView::left, 4000, 6000));
        EXPECT_TRUE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                      ChannelView::left, e.from, e.to));
        EXPECT_FALSE(image.hasPatch());
        EXPECT_FALSE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                       ChannelView::left, e.from, e.to));
    }

    // A source that cannot be read: no patch.
    ASSERT_TRUE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                  ChannelView::left, 4000, 6000));
    source.broken = true;
    // Asks for another part than the one in place, because the same part would be answered from
    // the patch without reading the source.
    EXPECT_TRUE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                  ChannelView::left, 2000, 4000));
    EXPECT_FALSE(image.hasPatch());
    EXPECT_FALSE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                   ChannelView::left, 2000, 4000));
    source.broken = false;

    // A complete sweep draws no patch.
    ASSERT_TRUE(image.update(source, windowAt(8000, 8000, 0), false, 2, 0, ChannelView::left));
    ASSERT_TRUE(image.complete());
    EXPECT_FALSE(image.placeWindow(source, stamp, 5000, kRate, BeatSpan::oneBar, 2,
                                   ChannelView::left, 4000, 6000));
    EXPECT_FALSE(image.hasPatch());
}

TEST(SweepImageTest, ResetEmptiesTheImageAndForgetsTheView)
{
    const VectorSource source = rampSource(2000);
    SweepImage image(1);
    ASSERT_TRUE(image.update(source, windowAt(1000, 1000, 0), false, 2, 0, ChannelView::side));
    image.reset();
    EXPECT_EQ(image.length(), 0u);
    EXPECT_EQ(image.written(), 0u);
    EXPECT_FALSE(image.view());
    EXPECT_TRUE(image.cuts().empty());
    EXPECT_TRUE(image.dirty().empty());
    // The window is [500, 1500) and is drawn in full, 1,000 frames. A sweep that had gone on from
    // frame 1000 would count 1,500.
    ASSERT_TRUE(image.update(source, windowAt(1500, 1000, 0), false, 2, 1000, ChannelView::left));
    EXPECT_EQ(image.filled(), 1000u);
}

} // namespace
} // namespace kelmar::engine::analysis
