/*
 * Measures level, true peak, loudness and correlation from per-block summaries, so that a query
 * adds up stored blocks and filters again just the partial ones at its edges. Configure sizes the
 * blocks, prime settles the filters on samples before position 0, and update then recomputes
 * changed blocks and hands the filter states from block to block. Prime has to come before update,
 * because the stored energies depend on block 0's start states. Samples pass through read into
 * shared buffers indexed by position minus readStart_, and summarizeRead turns them into sums. A
 * failed read in prime or update clears valid_, and the blocks then refuse work until they are
 * configured again.
 */
#include "engine/analysis/meters/meter_blocks.h"

#include "engine/analysis/sample_count.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace kelmar::engine::analysis
{

namespace
{

// Reads go in chunks of at most this many samples.
constexpr std::int64_t kChunkSamples = 16384;
// The inter-sample value at i reads the samples i - kBefore ... i + kAfter.
constexpr std::int64_t kBefore = 5;
constexpr std::int64_t kAfter = 6;
constexpr std::int64_t kTaps = kBefore + 1 + kAfter;
// The read margins and edge limits below are derived from kBefore and kAfter, so a table whose
// rows are not 5 + 1 + 6 = 12 long stops the build.
static_assert(kTaps == std::tuple_size_v<std::tuple_element_t<0, decltype(kTruePeakTable)>>);
// How many blocks after the last changed one may take the new filter states.
constexpr std::uint64_t kCarryBlocks = 10;
// Filter states this small are flushed to 0 at the end of each block. Once the input is silent the
// states would otherwise decay into subnormal numbers, which are slow on most processors; within
// one 10 ms block they cannot fall from here out of the normal range.
constexpr double kStateFloor = 1e-200;

void flushTiny(KWeightingState& s) noexcept
{
    for (double& x : s)
    {
        if (std::abs(x) < kStateFloor)
        {
            x = 0.0;
        }
    }
}

// Lets update stop early once new states no longer differ from the stored ones. The tolerance is
// relative to the larger value, with 1e-30 as the smallest scale so that two zeros match. The
// negated comparison makes a NaN difference count as a mismatch.
bool statesMatch(const KWeightingState& a, const KWeightingState& b) noexcept
{
    for (std::size_t k = 0; k < a.size(); ++k)
    {
        const double scale = std::max({std::abs(a[k]), std::abs(b[k]), 1e-30});
        if (!(std::abs(a[k] - b[k]) <= 1e-12 * scale))
        {
            return false;
        }
    }
    return true;
}

// The weighting filters are recursive: one NaN or infinity would stay in their states and spoil
// the samples after it. As 0 it costs just its own sample.
double finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? static_cast<double>(x) : 0.0;
}

// Both channels of a stereo block through the K-weighting side by side, one lane per channel:
// each lane does exactly the operations of KWeighting::process on its own state.
typedef double Pair __attribute__((vector_size(16)));

struct StereoWeighting
{
    struct Stage
    {
        Pair b0, b1, b2, a1, a2;
    };
    Stage stage1;
    Stage stage2;
    Pair s[4]; // the states of KWeightingState, channel 1 in lane 0 and channel 2 in lane 1

    static Pair both(double x) noexcept { return Pair{x, x}; }
    static Stage stage(const KWeighting::Stage& k) noexcept
    {
        return {both(k.b0), both(k.b1), both(k.b2), both(k.a1), both(k.a2)};
    }

    StereoWeighting(const KWeighting& w, const KWeightingState& state1,
                    const KWeightingState& state2) noexcept
        : stage1(stage(w.stage1)), stage2(stage(w.stage2))
    {
        for (std::size_t k = 0; k < 4; ++k)
        {
            s[k] = Pair{state1[k], state2[k]};
        }
    }

    // Runs two second-order sections in series: s[0] and s[1] belong to the first, s[2] and s[3]
    // to the second, whose input is y1.
    Pair process(Pair x) noexcept
    {
        const Pair y1 = stage1.b0 * x + s[0];
        // Uses the old s[1], so it must come before the line that overwrites s[1]; the same holds
        // for s[2] and s[3].
        s[0] = (stage1.b1 * x + s[1]) - stage1.a1 * y1;
        s[1] = stage1.b2 * x - stage1.a2 * y1;
        const Pair y = stage2.b0 * y1 + s[2];
        s[2] = (stage2.b1 * y1 + s[3]) - stage2.a1 * y;
        s[3] = stage2.b2 * y1 - stage2.a2 * y;
        return y;
    }

    void store(KWeightingState& state1, KWeightingState& state2) const noexcept
    {
        for (std::size_t k = 0; k < 4; ++k)
        {
            state1[k] = s[k][0];
            state2[k] = s[k][1];
        }
    }
};

// Advances the filter states over n samples without summing anything. It serves the warm-up before
// position 0 and the samples between a block's start and a clipped range, since the states at a
// sample depend on the samples before it. With one channel c2 may be null and state2 stays
// unchanged.
template <bool kStereo>
void runSilent(const KWeighting& w, const float* c1, const float* c2, std::int64_t n,
               KWeightingState& state1, KWeightingState& state2) noexcept
{
    if constexpr (kStereo)
    {
        StereoWeighting f(w, state1, state2);
        for (std::int64_t i = 0; i < n; ++i)
        {
            f.process(Pair{finiteOrZero(c1[i]), finiteOrZero(c2[i])});
        }
        f.store(state1, state2);
    }
    else
    {
        // A local copy of the state stays in registers: through the reference every sample
        // would store and reload it in the filter's feedback chain.
        KWeightingState s1 = state1;
        for (std::int64_t i = 0; i < n; ++i)
        {
            w.process(finiteOrZero(c1[i]), s1);
        }
        state1 = s1;
    }
}

// Filters n samples and returns the sum of the squared outputs over the channels, leaving the
// states just after the last sample. It must weight and sum as accumulate does, because stored
// block energies may come from either and are added together.
template <bool kStereo>
double weightedEnergy(const KWeighting& w, const float* c1, const float* c2, std::int64_t n,
                      KWeightingState& state1, KWeightingState& state2) noexcept
{
    if constexpr (kStereo)
    {
        StereoWeighting f(w, state1, state2);
        Pair e{0.0, 0.0};
        for (std::int64_t i = 0; i < n; ++i)
        {
            const Pair y = f.process(Pair{finiteOrZero(c1[i]), finiteOrZero(c2[i])});
            e += y * y;
        }
        f.store(state1, state2);
        return e[0] + e[1];
    }
    else
    {
        KWeightingState s1 = state1;
        double e1 = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
        {
            const double y1 = w.process(finiteOrZero(c1[i]), s1);
            e1 += y1 * y1;
        }
        state1 = s1;
        // Mirrors energy[0] + energy[1] in accumulate, where lane 1 stays 0 with one channel.
        return e1 + 0.0;
    }
}

// Everything of a block's summary but the inter-sample values, in one pass. With one channel,
// channel 2 is channel 1.
template <bool kStereo>
void accumulate(const KWeighting& w, const float* view, const float* c1, const float* c2,
                std::int64_t n, MeterBlock& out, KWeightingState& state1,
                KWeightingState& state2) noexcept
{
    [[maybe_unused]] StereoWeighting stereo(w, state1, state2);
    KWeightingState s1 = state1;
    float peak = 0.0f;
    double sumSquares = 0.0;
    double sum = 0.0;
    // Two counts are kept because they serve different ends: invalid gives the divisor of RMS and
    // DC offset, invalidAny is what the readout reports. A finite view sample with a NaN in
    // channel 2 adds 0 to the first and 1 to the second; a NaN in the view adds 1 to both.
    std::int32_t invalid = 0;
    std::int32_t invalidAny = 0;
    Pair energy{0.0, 0.0};
    double sumLL = 0.0;
    double sumRR = 0.0;
    double sumLR = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
    {
        const float v = view[i];
        const float l = c1[i];
        const float r = kStereo ? c2[i] : l;
        const bool lFinite = std::isfinite(l);
        const bool bothFinite = kStereo ? lFinite && std::isfinite(r) : lFinite;
        if (std::isfinite(v))
        {
            peak = std::max(peak, std::abs(v));
            const double x = v;
            sum += x;
            sumSquares += x * x;
            invalidAny += bothFinite ? 0 : 1;
        }
        else
        {
            ++invalid;
            ++invalidAny;
        }
        if constexpr (kStereo)
        {
            // The filter also steps over non-finite samples, fed as 0, so that its states keep
            // pace with the sample positions.
            const Pair y =
                stereo.process(Pair{lFinite ? static_cast<double>(l) : 0.0, finiteOrZero(r)});
            energy += y * y;
        }
        else
        {
            const double y1 = w.process(lFinite ? static_cast<double>(l) : 0.0, s1);
            energy[0] += y1 * y1;
        }
        // A sample enters all three sums or none, so that the correlation compares the same
        // samples in both channels.
        if (bothFinite)
        {
            const double dl = l;
            const double dr = r;
            sumLL += dl * dl;
            sumRR += dr * dr;
            sumLR += dl * dr;
        }
    }
    if constexpr (kStereo)
    {
        stereo.store(state1, state2);
    }
    else
    {
        state1 = s1;
    }
    // The start states in out are left alone, and the true peak fields are set by summarizeRead.
    out.peak = peak;
    out.sumSquares = sumSquares;
    out.sum = sum;
    out.invalid = invalid;
    out.energy = energy[0] + energy[1];
    out.sumLL = sumLL;
    out.sumRR = sumRR;
    out.sumLR = sumLR;
    out.invalidAny = invalidAny;
}

} // namespace

// A count of 1 or less, negative ones included, gives 1, so the result can be divided by.
std::uint64_t meterBlockSize(double sampleRate) noexcept
{
    const std::int64_t n = samplesIn(sampleRate, 0.01);
    return n > 1 ? static_cast<std::uint64_t>(n) : 1;
}

// The 48000 Hz coefficients just give the members a value: sampleRate_ starts at 0, so the first
// configure with another rate computes both again.
MeterBlocks::MeterBlocks()
    : weighting_(KWeighting::forRate(48000.0)), plan_(TruePeakPlan::forRate(48000.0))
{
}

std::int64_t MeterBlocks::blockStart(std::uint64_t block) const noexcept
{
    return static_cast<std::int64_t>(block * blockSize_);
}

// The last block may be short: with a total of 1000 and blocks of 480, block 2 covers 960 to 1000.
std::int64_t MeterBlocks::blockEnd(std::uint64_t block) const noexcept
{
    return static_cast<std::int64_t>(std::min((block + 1) * blockSize_, total_));
}

void MeterBlocks::configure(std::uint64_t total, std::uint64_t blockSize, double sampleRate,
                            std::uint32_t channels, std::int64_t lookback, std::int64_t readEnd)
{
    total_ = total;
    blockSize_ = std::max<std::uint64_t>(blockSize, 1);
    // Coefficients are kept while the rate stays the same. Written as a negated equality, the test
    // also recomputes them for a NaN rate.
    if (!(sampleRate == sampleRate_))
    {
        weighting_ = KWeighting::forRate(sampleRate);
        plan_ = TruePeakPlan::forRate(sampleRate);
    }
    sampleRate_ = sampleRate;
    channels_ = std::clamp<std::uint32_t>(channels, 1, 2);
    lookback_ = std::min<std::int64_t>(lookback, 0);
    readEnd_ = std::max(readEnd, static_cast<std::int64_t>(total));
    // Rounds up without adding to total, which could overflow: 1000 samples in blocks of 480 give
    // 2 + 1 = 3 blocks.
    blocks_.assign(total / blockSize_ + (total % blockSize_ != 0 ? 1 : 0), MeterBlock{});
    // Valid here means ready for use, not measured: the blocks hold zeros until update has covered
    // them.
    valid_ = true;
}

// Fetches [lo, hi) into the shared buffers; hi must not be below lo. The buffers grow but do not
// shrink here, so their size says nothing about how much of them belongs to the last read. After a
// read without the view, view_ still holds samples of an earlier read that readStart_ no longer
// describes.
bool MeterBlocks::read(std::int64_t lo, std::int64_t hi, bool withView, const MeterReader& reader)
{
    const auto n = static_cast<std::size_t>(hi - lo);
    const bool stereo = channels_ == 2;
    if (withView && view_.size() < n)
    {
        view_.resize(n);
    }
    if (channel1_.size() < n)
    {
        channel1_.resize(n);
    }
    if (stereo && channel2_.size() < n)
    {
        channel2_.resize(n);
    }
    readStart_ = lo;
    return reader(lo, withView ? std::span<float>(view_.data(), n) : std::span<float>(),
                  std::span<float>(channel1_.data(), n),
                  stereo ? std::span<float>(channel2_.data(), n) : std::span<float>());
}

bool MeterBlocks::prime(std::uint64_t warmUp, const MeterReader& reader)
{
    if (!valid_)
    {
        return false;
    }
    if (blocks_.empty())
    {
        return true;
    }
    // Limits warmUp before it is made signed and negated, so that a huge value meaning "as much as
    // there is" cannot overflow. A warmUp of 4800 with a lookback of -2000 starts at -2000.
    constexpr std::uint64_t kFar = std::uint64_t{1} << 62;
    std::int64_t position = std::max(lookback_, -static_cast<std::int64_t>(std::min(warmUp, kFar)));
    KWeightingState s1 = blocks_[0].state1;
    KWeightingState s2 = blocks_[0].state2;
    // Filters in steps of at most one block, so that the states are flushed as often as in the
    // blocks themselves. A chunk of 16384 samples with blocks of 480 makes 34 full steps and one
    // of 64.
    const auto step = static_cast<std::int64_t>(std::min<std::uint64_t>(blockSize_, kChunkSamples));
    while (position < 0)
    {
        const std::int64_t end = std::min<std::int64_t>(position + kChunkSamples, 0);
        if (!read(position, end, false, reader))
        {
            valid_ = false;
            return false;
        }
        for (std::int64_t at = position; at < end; at += step)
        {
            const std::int64_t n = std::min(step, end - at);
            const float* c1 = channel1_.data() + (at - readStart_);
            if (channels_ == 2)
            {
                runSilent<true>(weighting_, c1, channel2_.data() + (at - readStart_), n, s1, s2);
            }
            else
            {
                runSilent<false>(weighting_, c1, nullptr, n, s1, s2);
            }
            flushTiny(s1);
            flushTiny(s2);
        }
        position = end;
    }
    // Written back only after the last chunk, so a failed read leaves block 0's states as they
    // were.
    blocks_[0].state1 = s1;
    blocks_[0].state2 = s2;
    return true;
}

// Summarizes [from, to) out of the samples of the last read, which must cover start to to and the
// inter-sample windows around the range. The states come in as those at start and go out as those
// at to; callers pass copies where a block's stored start states must survive.
void MeterBlocks::summarizeRead(std::int64_t start, std::int64_t from, std::int64_t to,
                                std::span<const std::uint64_t> cuts, MeterBlock& summary,
                                KWeightingState& state1, KWeightingState& state2,
                                bool energyOnly) noexcept
{
    const KWeighting w = weighting_;
    const bool stereo = channels_ == 2;
    const float* c1 = channel1_.data() + (start - readStart_);
    const float* c2 = stereo ? channel2_.data() + (start - readStart_) : nullptr;
    // Samples before the range are filtered for their effect on the states but not summed; a whole
    // block has none.
    const std::int64_t silent = from - start;
    const std::int64_t n = to - from;
    if (stereo)
    {
        runSilent<true>(w, c1, c2, silent, state1, state2);
        c2 += silent;
    }
    else
    {
        runSilent<false>(w, c1, c2, silent, state1, state2);
    }
    c1 += silent;

    if (energyOnly)
    {
        summary.energy = stereo ? weightedEnergy<true>(w, c1, c2, n, state1, state2)
                                : weightedEnergy<false>(w, c1, c2, n, state1, state2);
    }
    else
    {
        const float* view = view_.data() + (from - readStart_);
        if (stereo)
        {
            accumulate<true>(w, view, c1, c2, n, summary, state1, state2);
        }
        else
        {
            accumulate<false>(w, view, c1, c2, n, summary, state1, state2);
        }

        // Cleared first, since a range too close to the edges of the readable samples has no
        // complete window and keeps 0.
        summary.truePeak = 0.0f;
        summary.truePeakTail = 0.0f;
        // Only positions whose whole window is readable get a value. With readEnd_ and to both at
        // 1000, end is 994: the last six samples get none, and the range has no tail value.
        const std::int64_t first = std::max(from, lookback_ + kBefore);
        const std::int64_t end = std::min(to, readEnd_ - kAfter);
        if (plan_.count > 0 && first < end)
        {
            const auto count = static_cast<std::size_t>(end - first);
            if (interSample_.size() < count)
            {
                interSample_.resize(count);
            }
            double* values = interSample_.data();
            truePeakValues(plan_, view_.data() + (first - kBefore - readStart_),
                           static_cast<std::int64_t>(count), values);
            // No window may straddle a cut c: i - 5 < c <= i + 6, that is c - 6 <= i < c + 5.
            const auto lowest = static_cast<std::uint64_t>(std::max<std::int64_t>(first - 4, 0));
            // A cut at 100 clears the values at 94 to 104: the window of 93 ends at 99 and that of
            // 105 begins at 100. The search relies on cuts being in ascending order.
            for (auto c = std::lower_bound(cuts.begin(), cuts.end(), lowest);
                 c != cuts.end() && *c < static_cast<std::uint64_t>(end + kAfter); ++c)
            {
                const auto cut = static_cast<std::int64_t>(*c);
                const std::int64_t lo = std::max(cut - kAfter, first);
                const std::int64_t hi = std::min(cut + kBefore, end);
                std::fill(values + (lo - first), values + (hi - first), 0.0);
            }
            // The value at the range's last sample lies between it and the sample after.
            const bool tail = end == to;
            // The tail value is held back from truePeak so that query can leave it out when the
            // measured range ends with this block.
            const double* bodyEnd = values + count - (tail ? 1 : 0);
            double peak = 0.0;
            for (const double* v = values; v != bodyEnd; ++v)
            {
                peak = std::max(peak, *v);
            }
            summary.truePeak = static_cast<float>(peak);
            if (tail)
            {
                summary.truePeakTail = static_cast<float>(values[count - 1]);
            }
        }
    }
    flushTiny(state1);
    flushTiny(state2);
}

bool MeterBlocks::summarize(std::uint64_t blockStart, std::uint64_t from, std::uint64_t to,
                            std::span<const std::uint64_t> cuts, const MeterReader& reader,
                            MeterBlock& summary, KWeightingState& state1, KWeightingState& state2,
                            bool energyOnly)
{
    // Reversed arguments are tolerated: a to below from gives an empty range, and a blockStart
    // above from is pulled down to it.
    const auto f = static_cast<std::int64_t>(from);
    const auto t = std::max(static_cast<std::int64_t>(to), f);
    const std::int64_t start = std::min(static_cast<std::int64_t>(blockStart), f);
    if (t > readEnd_)
    {
        return false;
    }
    // The margins serve the windows at both ends: the one at start begins 5 samples earlier, the
    // one at t - 1 reaches up to t + 5. A failed read leaves summary, states and valid_ untouched.
    const std::int64_t lo = std::max(lookback_, start - kBefore);
    const std::int64_t hi = std::min(t + kAfter + 1, readEnd_);
    if (!read(lo, hi, !energyOnly, reader))
    {
        return false;
    }
    summarizeRead(start, f, t, cuts, summary, state1, state2, energyOnly);
    return true;
}

bool MeterBlocks::update(std::uint64_t from, std::uint64_t to, std::span<const std::uint64_t> cuts,
                         const MeterReader& reader)
{
    if (!valid_)
    {
        return false;
    }
    to = std::min(to, total_);
    if (from >= to)
    {
        return true;
    }
    const std::uint64_t count = blocks_.size();
    std::uint64_t first = from / blockSize_;
    // The inter-sample values of the previous block's last samples read this block's first six.
    if (first > 0 && from - first * blockSize_ < static_cast<std::uint64_t>(kAfter))
    {
        // With blocks of 480 and from at 963, the offset into block 2 is 3, and sample 959 of
        // block 1 reads up to 965, so the work starts at block 1.
        --first;
    }
    const std::uint64_t last = (to - 1) / blockSize_;
    // The changed blocks and the one after (its first inter-sample values read the changed
    // samples) are recomputed in full, the ones after that take the new filter states only.
    const std::uint64_t fullEnd = std::min(last + 2, count);
    // A change of [1000, 1500) with blocks of 480 has first 2 and last 3. In a long run blocks 2
    // to 4 are then done in full, and blocks 5 to 13 get at most a new energy.
    const std::uint64_t walkEnd = std::min(last + kCarryBlocks + 1, count);
    // Several full blocks share one read: 16384 / 480 gives 34 blocks. A block larger than the
    // chunk is read whole.
    const std::uint64_t chunkBlocks =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(kChunkSamples) / blockSize_);
    // Nothing before this block has changed, so its stored start states still hold and the filters
    // can resume here.
    KWeightingState s1 = blocks_[first].state1;
    KWeightingState s2 = blocks_[first].state2;
    std::uint64_t readUpTo = first; // blocks before this one have their samples read
    for (std::uint64_t b = first; b < walkEnd; ++b)
    {
        const bool full = b < fullEnd;
        // Energy-only blocks are read one at a time and without the view, because the walk may
        // stop after any of them.
        if (!full || b >= readUpTo)
        {
            readUpTo = full ? std::min(b + chunkBlocks, fullEnd) : b + 1;
            const std::int64_t lo = std::max(lookback_, blockStart(b) - kBefore);
            const std::int64_t hi = std::min(blockEnd(readUpTo - 1) + kAfter + 1, readEnd_);
            if (!read(lo, hi, full, reader))
            {
                // Some blocks may already be rewritten and others not, so the whole set is given
                // up.
                valid_ = false;
                return false;
            }
        }
        summarizeRead(blockStart(b), blockStart(b), blockEnd(b), cuts, blocks_[b], s1, s2, !full);
        if (b + 1 == count)
        {
            break;
        }
        MeterBlock& next = blocks_[b + 1];
        // Once the states agree, the samples and states of the later blocks are as before, and so
        // are their energies. The test waits until b is past last, because the block after last
        // must be redone for its inter-sample values in any case.
        if (b > last && statesMatch(s1, next.state1) && statesMatch(s2, next.state2))
        {
            break;
        }
        next.state1 = s1;
        next.state2 = s2;
    }
    return true;
}

bool MeterBlocks::shift(std::uint64_t dropBlocks, std::uint64_t newTotal, std::int64_t lookback,
                        std::int64_t readEnd, const MeterReader& reader)
{
    // At least one block must remain, since its stored start states are what the filters continue
    // from.
    if (!valid_ || dropBlocks >= blocks_.size())
    {
        valid_ = false;
        return false;
    }
    // Samples still covered after the drop: a total of 2000 less 2 blocks of 480 leaves 1040. With
    // newTotal 1500, update then starts in block 2, which was short at 1040 and now runs to 1440.
    const std::uint64_t kept = total_ - dropBlocks * blockSize_;
    // The new block 0 brings along the states carried into it earlier, so it needs no priming.
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(dropBlocks));
    total_ = std::max(newTotal, kept);
    blocks_.resize(total_ / blockSize_ + (total_ % blockSize_ != 0 ? 1 : 0));
    lookback_ = std::min<std::int64_t>(lookback, 0);
    // Never below total: every block must stay readable up to its end.
    readEnd_ = std::max(readEnd, static_cast<std::int64_t>(total_));
    // An empty range when newTotal adds nothing, which update accepts without reading.
    return update(kept, total_, {}, reader);
}

// The K-weighted energy from position 0 up to position, which must lie within 0 to total. Query
// has to fill prefix_ first.
bool MeterBlocks::energyAt(std::int64_t position, const MeterReader& reader, double& energy)
{
    const auto block = static_cast<std::uint64_t>(position) / blockSize_;
    // Block boundaries need no read. The index equals the block count when position is a total
    // that fills its last block: 960 with blocks of 480 gives prefix_[2].
    if (block >= blocks_.size() || position == blockStart(block))
    {
        energy = prefix_[block];
        return true;
    }
    // Reached at the end of a short last block, where the division still yields that block.
    if (position == blockEnd(block))
    {
        energy = prefix_[block + 1];
        return true;
    }
    MeterBlock part;
    // Copies, because filtering the part moves the states and the block must keep its own.
    KWeightingState s1 = blocks_[block].state1;
    KWeightingState s2 = blocks_[block].state2;
    const auto start = static_cast<std::uint64_t>(blockStart(block));
    if (!summarize(start, start, static_cast<std::uint64_t>(position), {}, reader, part, s1, s2,
                   true))
    {
        return false;
    }
    energy = prefix_[block] + part.energy;
    return true;
}

Readout MeterBlocks::query(std::uint64_t from, std::uint64_t to,
                           std::span<const std::uint64_t> cuts, const MeterReader& reader)
{
    // An empty range returns this default readout, still valid. A failed edge read returns failed
    // instead but leaves valid_ set, so a later query can succeed.
    Readout result;
    Readout failed;
    failed.valid = false;
    if (!valid_)
    {
        return failed;
    }
    to = std::min(to, total_);
    if (from >= to)
    {
        return result;
    }

    float peak = 0.0f;
    float tp = 0.0f;
    double sumSquares = 0.0;
    double sum = 0.0;
    std::uint64_t invalid = 0;
    std::uint64_t invalidAny = 0;
    correlation_.clear();
    const auto end = static_cast<std::int64_t>(to);
    for (std::uint64_t b = from / blockSize_; b < blocks_.size() && blockStart(b) < end; ++b)
    {
        const std::int64_t clipFrom = std::max(static_cast<std::int64_t>(from), blockStart(b));
        const std::int64_t clipTo = std::min(end, blockEnd(b));
        MeterBlock clipped;
        const MeterBlock* m = &blocks_[b];
        // Blocks wholly inside the range are used as stored; at most the first and the last are
        // clipped and summarized again from their start states.
        if (clipFrom != blockStart(b) || clipTo != blockEnd(b))
        {
            KWeightingState s1 = m->state1;
            KWeightingState s2 = m->state2;
            if (!summarize(static_cast<std::uint64_t>(blockStart(b)),
                           static_cast<std::uint64_t>(clipFrom), static_cast<std::uint64_t>(clipTo),
                           cuts, reader, clipped, s1, s2, false))
            {
                return failed;
            }
            m = &clipped;
        }
        peak = std::max(peak, m->peak);
        tp = std::max(tp, m->truePeak);
        // The value at a block's last sample lies between it and the next one, so it counts only
        // when the range goes on past this block.
        if (clipTo < end)
        {
            tp = std::max(tp, m->truePeakTail);
        }
        sumSquares += m->sumSquares;
        sum += m->sum;
        invalid += static_cast<std::uint64_t>(m->invalid);
        invalidAny += static_cast<std::uint64_t>(m->invalidAny);
        correlation_.push_back(
            {m->sumLL, m->sumRR, m->sumLR, static_cast<double>(clipTo - clipFrom)});
    }

    const std::uint64_t n = to - from;
    // The number of finite view samples. When it is 0 the level fields keep their defaults, which
    // also avoids dividing by 0.
    const std::uint64_t v = n - std::min(invalid, n);
    if (v > 0)
    {
        result.peak = peak;
        result.rms = static_cast<float>(std::sqrt(sumSquares / static_cast<double>(v)));
        // The inter-sample values may miss a sample peak, near a cut for instance, so the true
        // peak is held at or above it.
        result.truePeak = std::max(tp, peak);
        const std::int64_t dcSamples = samplesIn(sampleRate_, 0.2);
        // DC offset is given only for ranges of at least 0.2 s; the check against 0 comes before
        // the cast to unsigned.
        if (dcSamples >= 0 && n >= static_cast<std::uint64_t>(dcSamples))
        {
            result.dcOffset = static_cast<float>(sum / static_cast<double>(v));
        }
    }

    if (channels_ == 2)
    {
        double maxL = 0.0;
        double maxR = 0.0;
        // A first pass finds the highest block mean square of each channel, which the second pass
        // needs as its reference. No length is 0, since each block visited overlaps the range.
        for (const CorrelationSums& e : correlation_)
        {
            maxL = std::max(maxL, e.sumLL / e.length);
            maxR = std::max(maxR, e.sumRR / e.length);
        }
        double sumLL = 0.0;
        double sumRR = 0.0;
        double sumLR = 0.0;
        for (const CorrelationSums& e : correlation_)
        {
            const double mL = e.sumLL / e.length;
            const double mR = e.sumRR / e.length;
            // Blocks in which either channel is nearly silent are left out, so that noise does not
            // sway the result. Each mean square must exceed 1e-9 and lie less than 60 dB below the
            // channel's highest: with a maximum of 0.01 the limit is 1e-8.
            if (mL > 1e-9 && mR > 1e-9 && mL > maxL * 1e-6 && mR > maxR * 1e-6)
            {
                sumLL += e.sumLL;
                sumRR += e.sumRR;
                sumLR += e.sumLR;
            }
        }
        if (sumLL > 0.0 && sumRR > 0.0)
        {
            // Identical channels give 1 and inverted ones -1; the clamp removes rounding beyond
            // these.
            result.correlation =
                static_cast<float>(std::clamp(sumLR / std::sqrt(sumLL * sumRR), -1.0, 1.0));
        }
    }

    const std::int64_t gateLength = samplesIn(sampleRate_, 0.4);
    if (gateLength > 0 && n >= static_cast<std::uint64_t>(gateLength))
    {
        // With running totals, the energy between two positions is one subtraction, however many
        // blocks lie between them.
        prefix_.resize(blocks_.size() + 1);
        prefix_[0] = 0.0;
        for (std::size_t b = 0; b < blocks_.size(); ++b)
        {
            prefix_[b + 1] = prefix_[b] + blocks_[b].energy;
        }
        // The gating blocks start every 100 ms; first the energy at each of their edges.
        const auto start = static_cast<std::int64_t>(from);
        // Rounds from k directly, so that errors do not add up: at 11025 Hz the starts are 0,
        // 1103, 2205, not multiples of 1103.
        const auto gateStart = [&](std::int64_t k) noexcept
        { return start + std::llround(static_cast<double>(k) * 0.1 * sampleRate_); };
        cumulative_.clear();
        for (std::int64_t k = 0; gateStart(k) + gateLength <= end; ++k)
        {
            cumulative_.push_back({gateStart(k), 0.0});
            cumulative_.push_back({gateStart(k) + gateLength, 0.0});
        }
        // Edges often coincide: with gates of 19200 samples every 4800, the end of gate 0 is the
        // start of gate 4. Removing duplicates saves reads, and the order is needed by the search
        // in energyAtEdge.
        std::sort(cumulative_.begin(), cumulative_.end());
        cumulative_.erase(std::unique(cumulative_.begin(), cumulative_.end(),
                                      [](const auto& a, const auto& b)
                                      { return a.first == b.first; }),
                          cumulative_.end());
        for (auto& [position, energy] : cumulative_)
        {
            if (!energyAt(position, reader, energy))
            {
                return failed;
            }
        }
        // Must be asked only for positions pushed above, because the result of the search is
        // dereferenced unchecked. The loop below uses the same condition as the one that pushed
        // them.
        const auto energyAtEdge = [&](std::int64_t position) noexcept
        {
            return std::lower_bound(cumulative_.begin(), cumulative_.end(), position,
                                    [](const auto& e, std::int64_t p) { return e.first < p; })
                ->second;
        };
        gating_.clear();
        for (std::int64_t k = 0; gateStart(k) + gateLength <= end; ++k)
        {
            const double e = energyAtEdge(gateStart(k) + gateLength) - energyAtEdge(gateStart(k));
            // Subtracting large totals can leave a tiny negative value for a silent gate, which is
            // raised to 0.
            gating_.push_back(std::max(0.0, e) / static_cast<double>(gateLength));
        }
        // Averages the energies, not the decibels, of the gating blocks above the gate; the test
        // for z > 0 keeps 0 out of the logarithm.
        const auto gatedMeanEnergy = [&](double gate) noexcept
        {
            double total = 0.0;
            std::size_t counted = 0;
            for (const double z : gating_)
            {
                if (z > 0.0 && 10.0 * std::log10(z) - 0.691 > gate)
                {
                    total += z;
                    ++counted;
                }
            }
            return counted > 0 ? total / static_cast<double>(counted) : 0.0;
        };
        const double e1 = gatedMeanEnergy(-70.0);
        if (e1 > 0.0)
        {
            // The second gate lies 10 below the loudness of the first pass, but not under -70. An
            // e1 of 0.01 is -20 - 0.691 = -20.691, so the gate is -30.691.
            const double gate = std::max(-70.0, 10.0 * std::log10(e1) - 0.691 - 10.0);
            const double e2 = gatedMeanEnergy(gate);
            if (e2 > 0.0)
            {
                result.loudness = static_cast<float>(10.0 * std::log10(e2) - 0.691);
            }
        }
    }

    // Set outside the checks above, so a range without a single finite sample still reports its
    // count, capped at the field's limit.
    result.invalid = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(invalidAny, std::numeric_limits<std::uint32_t>::max()));
    return result;
}

// The total, sample rate and coefficients stay, so configuring again at the same rate reuses the
// coefficients.
void MeterBlocks::clear() noexcept
{
    blocks_.clear();
    view_.clear();
    channel1_.clear();
    channel2_.clear();
    prefix_.clear();
    valid_ = false;
}

} // namespace kelmar::engine::analysis
