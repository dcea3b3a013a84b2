// Compare: the multi display's comparison of the shown tracks. It keeps, per track id, the time
// offset and polarity found against the own track by a budgeted background search, schedules
// those searches, turns them into the part lists through which the lanes enter the compare lane,
// and holds the sum statistics and the compare lane's drawing state between frames. Owned by the
// Analyzer; frame worker thread only, no locks.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/compare/compare_signals.h"
#include "engine/analysis/compare/kept_levels.h"
#include "engine/analysis/compare/lag_finder.h"
#include "engine/analysis/compare/sum_job.h"
#include "engine/analysis/compare/sum_part.h"
#include "engine/analysis/envelopes/column_envelope.h"
#include "engine/analysis/envelopes/crop.h"
#include "engine/analysis/envelopes/scrolling_envelope.h"
#include "engine/analysis/envelopes/sinc_kernel.h"
#include "engine/analysis/frame_header.h"
#include "engine/analysis/function_ref.h"
#include "engine/analysis/placement/window.h"
#include "engine/analysis/sweeps/sweep_image.h"
#include "engine/capture/channel_view.h"
#include "engine/capture/sample_source.h"
#include "engine/settings/settings.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::engine
{
class Engine;
}

namespace kelmar::engine::analysis
{

class HoldControl;
class Lane;
class Lanes;
class PointBuffer;
class ReadCounters;
class TrackReadouts;

// The value of the results map: the last finished search of one track.
struct AlignmentEntry
{
    LagResult result; // all clear for a failed start
    bool refine = false;
    std::uint64_t startedAt = 0;    // own newest committed frame at the (failed) start
    std::int64_t recheckPeriod = 0; // frames after startedAt at which it is due again; 0: now
    std::int32_t attempts = 0;      // failed starts while frozen
};

// The fractional delay kept for a track in the difference mode.
struct ShiftKernel
{
    std::int64_t lag = 0;  // floor of the fractional lag
    float fraction = 0.0f; // fractional lag minus lag, in [0, 1)
    bool inverted = false;
    Taps taps; // none when the fraction is 0
};

// One shown lane's source for window frames.
struct CompareSource
{
    const SampleSource* source = nullptr;
    std::int64_t offset = 0; // added to a lane-relative position to get the source position
    std::uint32_t channels = 0;
    bool absent = true; // the lane cannot be read
};

// What a compare frame's range key holds: three counts and the view's fractions.
struct RangeKey
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    double viewStart = 0.0;
    double viewEnd = 1.0;
};

// How the frame builders start a search at a given rate.
struct AlignmentParameters
{
    std::uint64_t maxLag = 0;
    std::uint64_t blockLength = 1;
    bool refine = false;
};

// A stretch [start, end) of lane-relative (window frames) or image (sweep frames) positions;
// lane-relative positions may lie before 0.
struct SignalWindow
{
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::uint64_t length() const noexcept
    {
        return end > start ? static_cast<std::uint64_t>(end - start) : 0;
    }
    bool operator==(const SignalWindow&) const = default;
};

// The compare part a lane's scrolling columns were drawn under by a compare frame; a valid key
// makes the next plain frame restart them.
struct ScrollKey
{
    std::int64_t shift = 0;
    float gain = 1.0f;
    float fraction = 0.0f;
    bool valid = false;

    bool operator==(const ScrollKey&) const = default;
};

// A lane's scrolling state, lent by the lane frames for the window frame being built.
struct LaneScroll
{
    ScrollingEnvelope* envelope = nullptr;
    ScrollKey* key = nullptr;
};

// The range of an output that a part's read could fill.
struct PartRange
{
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

class Compare
{
public:
    static constexpr std::uint64_t kAlignmentBudget = 0x800000;
    static constexpr std::uint64_t kSumBudget = 0x400000;
    static constexpr std::uint64_t kRefreshBudget = 0x200000;
    static constexpr SincShape kShiftKernelShape{16, 8.6};
    static constexpr std::int32_t kFrozenRetries = 3;

    using LaneReader = FunctionRef<bool(std::int64_t position, std::span<float> out)>;

    // Everything referenced belongs to the analyzer and must outlive the compare; settings is the
    // analyzer's copy of the frame's settings.
    Compare(const Engine& engine, Lanes& shown, const HoldControl& holdControl,
            const ReadCounters& readCounters, PointBuffer& pointBuffer,
            TrackReadouts& trackReadouts, const Settings& frameSettings);

    // Once per compare frame, first: resets what the key makes stale and picks the lane whose
    // track is aligned next, if any.
    std::optional<std::uint64_t> prepare(std::uint32_t shownSet, const RangeKey& range,
                                         std::uint64_t ownNewest, std::uint64_t start);
    // Starts the search of lane against the own lane over signalA (own) and signalB (lane), which
    // the caller filled to equal lengths; the vectors come back holding the finder's old ones.
    void startAlignment(std::uint64_t lane, std::uint64_t maxLag, std::uint64_t blockLength,
                        bool refine, std::uint64_t startedAt);
    // One budgeted step of the running search; true when it finished in this call.
    bool stepAlignment(double sampleRate);
    // A frame's alignment step: the one advance already took (once), else stepAlignment; then the
    // part lists and the mode follow. True when an alignment finished.
    bool alignForFrame(double sampleRate);
    // Keeps, replaces or erases the track's shift kernel after a refined search.
    void keepShiftKernel(std::uint64_t trackId, const LagResult& result);
    // The analyzer's step of the background work between frames: alignment, then sums; true when
    // the frame must be rebuilt.
    bool advance(double sampleRate);
    // Sweep frames: some compare refresh is outstanding. A shown id without a lane raises
    // std::out_of_range.
    bool needsRedraw() const;

    void buildPartLists();
    // The part through which lane i is drawn and compared: aligned only while active, in the
    // difference mode with align on, for a lane other than the own one.
    SumPart partFor(std::uint64_t lane) const;
    SumPart alignedPart(std::uint64_t lane, float baseGain) const;

    void buildTriples();
    // Follows a switch of the mode or of align: the results stop being final.
    void followMode();
    bool sourcesMoved() const;
    // The index of the own track's part, the part count when there is none.
    std::uint64_t referencePart(std::span<const SumPart> parts) const;
    void partKeys(std::span<const SumPart> parts, std::vector<PartKey>& keys) const;
    std::uint32_t compareLaneInvalidBit(std::uint32_t invalidLanes) const noexcept;
    // The track id of a lane index, and the own lane's index (the lane count when it is not
    // shown). An index beyond the shown lanes raises std::out_of_range, as a lookup of a shown id
    // that has no lane does.
    std::uint64_t trackOf(std::uint64_t lane) const;
    std::uint64_t ownLane() const noexcept;

    // For the frame builders: the search's parameters, its signal windows and the entry of a
    // start that could not be made.
    AlignmentParameters alignmentParameters(double sampleRate) const noexcept;
    // Window frames, difference mode: the last 8 s that both lanes' sources can read (leaving
    // out the oldest eighth of each ring while live); empty when either is absent.
    SignalWindow differenceWindow(std::uint64_t ownIndex, std::uint64_t lane,
                                  double sampleRate) const;
    // Window frames, sum mode: the last 8 s of the visible [first, end), ending at end.
    static SignalWindow visibleWindow(std::int64_t first, std::int64_t end,
                                      double sampleRate) noexcept;
    // Sweep frames over an own image of length: the last 8 s (at most the image) behind the
    // write cursor when it lies strictly inside the visible [first, end), or in the difference
    // mode whenever it lies in the image; otherwise the end of the visible part, no longer than
    // it. A start before 0 continues from the image's end (the sweep wraps). An empty stretch
    // gives a failed entry; otherwise the search starts on whatever the reads gave (zeros where
    // an image cannot be read), which at worst ends unrelated and is due again after 0.5 s.
    SignalWindow sweepWindow(std::uint64_t length, std::int64_t first, std::int64_t end,
                             double sampleRate) const noexcept;
    // A start that could not be made (an absent source, an empty stretch, a window frame's read
    // that did not hold the stretch): the track's entry, kept with its old result or made clear,
    // is due again after 50 ms of own capture; while frozen it is retried at once after the first
    // and the second failure, then only after a re-key.
    void failAlignment(std::uint64_t lane, std::uint64_t ownNewest, double sampleRate);

    // The sum statistics and the compared signals' readers.
    // Runs the pending sum job for at most kSumBudget work units (budget in the second form);
    // true when it finished in this call.
    bool stepSums();
    bool stepSums(std::uint64_t budget);
    // Sweep frames: brings the kept levels of the parts' sum over images of total samples up to
    // date for this frame (changed ranges widened by reach while the key holds from the last
    // frame, else a rolling refresh sharing 0x200000 samples among jobs); true when they were
    // rebuilt or still had samples to refresh.
    template <typename Key>
    bool updateSumStats(KeptLevels<Key>& kept, std::span<const SumPart> parts, Reach reach,
                        std::uint64_t total, std::uint64_t blockSize, std::uint64_t jobs);
    // Per-block energies of each part and of their sum over the ranges: whole blocks from the
    // kept levels and the lanes' levels, partial ones and blocks holding non-finite samples
    // measured from the images; spans view the part lists.
    void collectBlockEnergies(std::span<const DirtyRange> ranges, std::uint64_t length,
                              std::uint64_t blockLength, std::span<const SumPart> parts,
                              const KeptLevels<SumKey>& kept,
                              std::vector<std::vector<double>>& partEnergies,
                              std::vector<std::span<const double>>& spans,
                              std::vector<double>& sumEnergies);
    // The sum of the parts over the sweep images at [position, position + out.size()); outputs of
    // an aligned part whose window crosses a seam (the image's ends, the write cursor) are 0.
    void mixParts(std::span<const SumPart> parts, std::uint64_t length, std::uint64_t position,
                  std::span<float> out);
    // A lane's image samples; zeros when the image is not of that length or cannot be read.
    void readLaneSweep(std::uint64_t lane, std::uint64_t length, std::uint64_t position,
                       std::span<float> out);
    // Renews lane's compared copy around this frame's changes (a part with taps only, at most
    // ComparedCopy::kMaxSamples); otherwise leaves it invalid.
    void prepareLaneCopy(std::uint64_t lane, std::uint64_t length, Reach reach,
                         std::uint64_t chunk);
    // How an aligned lane is drawn: the parts mixed inside [0, length), read around the image
    // outside it, where a part with taps, an aligned part or an image of another length reads
    // NaN. Always true: what cannot be read is a gap.
    bool sweepPartReader(std::span<const SumPart> parts, std::uint64_t length,
                         std::int64_t position, std::span<float> out);
    // Window frames: the lane's source at position + its offset, zeros where it holds nothing;
    // true when all was held.
    bool readLane(std::uint64_t lane, std::int64_t position, std::span<float> out);
    // out[i] += gain x the lane's sample at start + shift + i (from reader), for lane positions
    // from 0 up to endBound; the reader's answer.
    bool addScaledPart(LaneReader reader, const SumPart& part, std::int64_t start,
                       std::int64_t endBound, std::span<float> out);
    // out[i] += the part's shifted, filtered and scaled sample for the outputs whose whole window
    // the source holds; that range, or {0, 0} for an absent source or a failed read.
    PartRange readPart(const CompareSource& source, std::int64_t laneOffset, const SumPart& part,
                       std::int64_t start, std::span<float> out);
    // The compare lane inside the window: zeros outside the range every aligned part filled, and
    // then false; else true when every plain read was whole.
    bool composeCompareLane(std::span<const SumPart> parts, std::int64_t position,
                            std::span<float> out);
    // The compare lane outside the window: NaN wherever a part cannot be read.
    void edgeCompareLane(std::span<const SumPart> parts, std::int64_t position,
                         std::span<float> out);
    // A lane of a window frame at lane positions from position: inside [0, bound) zero-padded,
    // outside it NaN (fillNaN) or NaN-padded; true when the inside was all held.
    bool readLaneWindow(const SampleSource* source, std::int32_t channels,
                        protocol::ChannelView view, std::int64_t sourceOffset, std::int64_t bound,
                        std::int64_t position, std::span<float> out, bool fillNaN);
    // The compare lane at source positions from position of a frame whose lanes start at origin
    // and span limit samples; true only when complete and its edges are finite.
    bool compareLaneReader(std::span<const SumPart> parts, std::int64_t origin, std::int64_t limit,
                           std::int64_t position, std::span<float> out);

    // The compare frames: the rest of a window frame that the lane frames started, and the
    // compare lane of a sweep frame.
    bool renderCompare(FrameHeaderValues header, const Window& window, std::uint64_t startFrame,
                       std::uint64_t span, const Crop& crop, std::uint64_t pointsPerSample,
                       bool scrolling, double rate, const Commands& commands,
                       std::vector<std::uint8_t>& out);
    bool appendComparison(FrameHeaderValues& header, const Crop& crop, std::uint64_t length,
                          std::uint64_t columns, bool previewFix, std::uint64_t cursor,
                          double rate);

    // The running search.
    struct Job
    {
        bool refine = false;
        std::uint64_t trackId = 0;
        bool active = false;
        std::uint64_t startedAt = 0;
    };

    // The key of the part list the compare lane was last drawn with, and when.
    struct KeptPartKeys
    {
        std::vector<PartKey> keys;
        std::uint64_t generation = 0;
    };

    // The window road's drawing key of the compare lane.
    struct WindowKey
    {
        bool stored = false;
        std::uint64_t span = 0;
        std::uint64_t columns = 0;
        std::vector<PartKey> keys;
    };

    // The sweep road's drawing key of the compare lane.
    struct SweepKey
    {
        std::uint64_t length = 0;
        std::uint64_t cropStart = 0;
        std::uint64_t cropEnd = 0;
        std::uint64_t columns = 0;

        bool operator==(const SweepKey&) const = default;
    };

    // Sweep statistics bookkeeping, written by the lane frames and the compare frames.
    std::uint64_t cursorIndex = 0;
    std::vector<DirtyRange> pendingRanges;
    std::vector<DirtyRange> ownRanges;
    std::uint64_t frameCounter = 0;
    std::uint64_t pendingLanes = 0;
    std::uint64_t comparePending = 0;

    std::vector<CompareSource> sources; // one per shown lane, refilled before every window frame

    const Engine& ownEngine;
    Lanes& lanes;
    const HoldControl& hold;
    const ReadCounters& counters;
    PointBuffer& points;
    TrackReadouts& readouts;
    const Settings& settings;

    bool active = false; // set by the analyzer

    ScrollingEnvelope scrollEnvelope;

    std::vector<std::vector<float>> laneBuffers;
    std::vector<std::vector<float>> shiftedBuffers;
    std::vector<std::span<const float>> plainSpans;
    std::vector<std::span<const float>> signedSpans;

    std::map<std::uint64_t, AlignmentEntry> alignments;

    LagFinder finder;

    Job job;

    SumJob sums;

    bool advanced = false;         // cleared by the analyzer at every frame start
    bool alignedInAdvance = false; //

    std::uint64_t lastStartAt = 0;

    bool alignmentPending = false;

    std::map<std::uint64_t, ShiftKernel> shiftKernels;
    SincKernel kernelMaker{kShiftKernelShape};
    std::vector<float> readScratch;

    ColumnEnvelope sweepEnvelope;

    std::vector<SumPart> partsPlain;
    std::vector<SumPart> partsSigned;
    std::vector<SumPart> partsDifference;
    WindowKey windowKey;
    std::vector<float> windowBuffer;
    SweepKey sweepKey;
    std::uint64_t sweepRefreshAt = 0;
    std::uint64_t sweepRefreshLeft = 0;
    KeptPartKeys sweepPartKeys;
    std::vector<float> mixScratch;
    std::vector<float> partScratch;
    std::vector<float> edgeScratch;

    KeptLevels<SumKey> plainLevels;
    KeptLevels<SumKey> signedLevels;
    KeptLevels<SumKey> differenceLevels;

    std::vector<float> signalA;
    std::vector<float> signalB;

    std::vector<float> partSamples;
    std::vector<float> sumSamples;
    std::vector<std::vector<double>> plainPartEnergies;
    std::vector<double> plainSumEnergies;
    std::vector<std::vector<double>> signedPartEnergies;
    std::vector<double> signedSumEnergies;
    std::vector<std::vector<double>> differencePartEnergies;
    std::vector<double> differenceSumEnergies;
    std::vector<std::span<const double>> partSpans;
    std::vector<SumPart> onePart;

    std::vector<float> triples; // {correlation, offset, relation} per shown lane

    float sumGain = 0.0f;
    float fixedGain = 0.0f;
    float nullDepth = std::numeric_limits<float>::quiet_NaN();
    bool resultDifference = false; // the results belong to the difference mode
    bool alignActive = false;      // difference mode with align on, as last seen
    std::vector<std::uint64_t> resultIds;
    std::uint64_t resultsAt = 0;
    bool resultsFinal = false;

    // The key of the last prepare.
    std::uint32_t laneSet = 0;
    bool frozen = false;
    std::uint8_t laneChannel = 0;
    bool difference = false;
    RangeKey rangeKey;
    std::uint64_t windowStart = 0;
    bool frozenMoved = false;
    bool burst = false;

    std::vector<std::uint64_t> cuts; // of the compare lane, for sweep upsampling
    std::vector<std::uint64_t> laneCuts;
    std::vector<std::uint64_t> sortedCuts;
    std::vector<float> sweepSamples;
    std::vector<float> sweepScratch;

    // The compare frames' own: the lanes' scrolling states lent for a window frame (one per
    // shown lane), the lanes as a window frame drew them (which the compare lane reuses), the
    // part keys of the list being drawn, which lanes keep shifted statistics in a sweep frame,
    // and a sweep frame's measured ranges.
    std::vector<LaneScroll> laneScrolls;
    std::vector<std::vector<float>> drawnSamples; // per lane: the samples of its trace
    std::vector<SumPart> drawnParts;              // per lane: the part it was drawn through
    std::vector<PartRange> drawnRanges;           // per lane: what an aligned part's read filled
    std::vector<PartKey> drawnKeys;
    std::vector<std::uint8_t> keyedLanes;
    std::vector<DirtyRange> plainRanges;
    std::vector<DirtyRange> shiftedRanges;

private:
    // The lane of a lane index; std::out_of_range for an index or id without one.
    Lane& laneAt(std::uint64_t lane) const;
    // Zero-padded read of a window source at a source position that may lie before 0; true when
    // the whole range was held.
    bool readSourcePadded(const CompareSource& source, protocol::ChannelView view,
                          std::int64_t position, std::span<float> out);
    // The image samples [first, first + out.size()) of a lane, 0 outside [0, length).
    void readImageRange(std::uint64_t lane, std::uint64_t length, std::int64_t first,
                        std::span<float> out);
    // A piece of a compared lane outside its image, read around it; NaN when a part cannot be.
    void readWrapped(std::span<const SumPart> parts, std::uint64_t length, std::int64_t position,
                     std::span<float> out);
    // One energy per part and of the sum over [from, to), measured from the images.
    void measureDirect(std::span<const SumPart> parts, std::uint64_t length, std::uint64_t from,
                       std::uint64_t to, std::vector<std::vector<double>>& partEnergies,
                       std::vector<double>& sumEnergies);
    // The set-up sum job still fits the sources: one offset and need per lane, parts inside.
    bool sumJobFits() const noexcept;
    std::span<float> grow(std::vector<float>& buffer, std::uint64_t count);

    std::vector<const LevelBlocks*> partLevels; // per part, the lane levels holding its blocks
};

} // namespace kelmar::engine::analysis
