/*
 * Finds the lag and polarity at which two equally long signals correlate best, as a state machine
 * that start resets and step drives within a work budget. Block energies choose the blocks that
 * count, and a masked cross-correlation summed over FFT segments gives a coarse peak. A plain
 * search then measures that lag, while a refining one interpolates the correlation, climbs over
 * whole lags and may test one fractional lag. Each measured lag goes through beginEvaluation and
 * repeated calls of evaluate. The states share the progress counter and the evaluation record, so
 * these must be reset before the next state reads them.
 */
#include "engine/analysis/compare/lag_finder.h"

#include "engine/analysis/compare/block_statistics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace kelmar::engine::analysis
{
namespace
{

constexpr std::uint64_t kMinSegment = 16384;
// Must equal the half width of kRefineShape, because refineLag's base offset of 1 is 256 - 255. It
// must also cover the quarter kernel's half width, or firstTap in upsample would wrap below zero.
constexpr std::uint64_t kRefineReach = 256; // half width of the refinement kernel
constexpr SincShape kQuarterShape{64, 8.6};
constexpr SincShape kRefineShape{256, 8.6};
constexpr SincShape kFractionShape{16, 8.6};
constexpr std::uint64_t kQuarterPhases = 4;
constexpr std::uint64_t kRefinePhases = 32;
// Three interpolated phases of 128 taps make 384 units per whole-lag step; phase 0 is a plain copy
// and is not charged.
constexpr std::uint64_t kQuarterStepCost = 3 * 2 * kQuarterShape.halfWidth;
// Used in pickPeakLag and again in finishInteger: 0.50 at lag 0 holds against 0.51 elsewhere,
// since 0.98 * 0.51 = 0.4998, but loses to 0.52.
constexpr double kPeakPreference = 0.98;
constexpr double kRelated = 0.3;
// The fractional lag must beat the whole one by this factor, so a gain at rounding level leaves
// the whole lag in place.
constexpr double kFractionGain = 1.000001;

// Halves move away from zero for both signs, 2.5 to 3 and -2.5 to -3, so opposite lags round
// symmetrically.
std::int64_t roundHalfAway(double x) noexcept
{
    return static_cast<std::int64_t>(std::round(x));
}

bool anySet(const std::vector<bool>& bits) noexcept
{
    return std::find(bits.begin(), bits.end(), true) != bits.end();
}

} // namespace

// The preference only decides which hill to climb; the climb itself needs no margin. With 0.505 at
// lag -1, 0.50 at lag 0 and less elsewhere, the scan stays at 0, as 0.98 * 0.505 = 0.4949, and the
// climb then moves to -1.
std::int64_t pickPeakLag(std::span<const float> values) noexcept
{
    if (values.empty())
        return 0;
    // Index m is lag 0: seven values give m = 3 and lags -3 to 3.
    const auto m = static_cast<std::int64_t>((values.size() - 1) / 2);
    const auto magnitude = [&](std::int64_t lag)
    { return std::fabs(static_cast<double>(values[static_cast<std::size_t>(m + lag)])); };
    std::int64_t best = 0;
    double top = magnitude(0);
    for (std::int64_t d = 1; d <= m; ++d)
        for (const std::int64_t candidate : {-d, d})
        {
            const double v = magnitude(candidate);
            if (kPeakPreference * v > top)
            {
                best = candidate;
                top = v;
            }
        }
    // The climb takes no neighbour beyond either end.
    for (;;)
    {
        // Each move strictly raises the magnitude, so the loop ends even on a plateau. Of two
        // equal higher neighbours the left one is taken.
        std::int64_t next = best;
        if (best - 1 >= -m && magnitude(best - 1) > magnitude(next))
            next = best - 1;
        if (best + 1 <= m && magnitude(best + 1) > magnitude(next))
            next = best + 1;
        if (next == best)
            return best;
        best = next;
    }
}

LagFinder::LagFinder()
    : quarterKernel(kQuarterShape), refineKernel(kRefineShape), fractionKernel(kFractionShape)
{
    // Built here, once, so that no step pays for the tables.
    quarterKernel.buildPhases(kQuarterPhases);
    refineKernel.buildPhases(kRefinePhases);
}

void LagFinder::start(std::vector<float> a_, std::vector<float> b_, std::uint64_t maxLag_,
                      std::uint64_t blockLength_, bool refine_)
{
    a = std::move(a_);
    b = std::move(b_);
    result = LagResult{};
    progress = 0;
    // The result keeps its defaults here, and step returns true without touching the buffers left
    // from an earlier search.
    if (a.size() != b.size())
    {
        state = State::done;
        return;
    }
    const std::uint64_t count = a.size();
    blockLength = blockLength_ == 0 ? std::max<std::uint64_t>(count, 1) : blockLength_;
    // Rounds up without adding to count first, so a huge block length cannot overflow; 100 samples
    // in blocks of 30 give 4 blocks.
    const std::uint64_t blocks = count / blockLength + (count % blockLength != 0 ? 1 : 0);
    blockEnergyA.assign(blocks, 0.0);
    blockEnergyB.assign(blocks, 0.0);
    zeroLagSums.assign(blocks, PairSums{});
    // No block holds more than count samples, whatever the block length asked for.
    const std::uint64_t scratch = std::min(blockLength, std::max<std::uint64_t>(count, 1));
    scratchB.assign(scratch, 0.0f);
    refine = refine_;
    // The cap leaves at least half of the samples overlapping at the largest lag.
    maxLag = std::min(maxLag_, count / 2);
    lagSpan = refine ? maxLag + kRefineReach : maxLag;

    // A segment of at least four lag spans keeps the hop at half the segment or more once the
    // margins are taken off. Refining with maxLag 1000 gives lagSpan 1256 and 4 * 1256 = 5024, so
    // the minimum of 16384 applies and hop is 16384 - 2512 = 13872.
    const std::uint64_t n0 =
        std::max(kMinSegment, std::bit_ceil(std::max<std::uint64_t>(4 * lagSpan, 1)));
    std::uint64_t n = 0;
    if (count + 2 * lagSpan > n0)
    {
        n = n0;
        hop = n0 - 2 * lagSpan;
    }
    else
    {
        // One segment holds the whole signal and both lag margins: 1000 samples with lagSpan 100
        // need 1200 points and get 2048.
        n = std::bit_ceil(std::max<std::uint64_t>(2, count + 2 * lagSpan));
        hop = std::max<std::uint64_t>(count, 1);
    }
    // The plan is kept between searches and rebuilt only when the transform length changes.
    if (plan.size() != n)
        plan = FftPlan(n);
    re.assign(n, 0.0f);
    im.assign(n, 0.0f);
    spectrumRe.assign(n, 0.0f);
    spectrumIm.assign(n, 0.0f);
    evaluation.ready = false;
    best = Best{};
    sign = 1.0;
    refinedLag = 0.0;
    state = State::measureBlocks;
}

// A state function returns true to go on within this step and false to end it. One that finishes
// the search may return true, and the next round then lands in done.
bool LagFinder::step(std::uint64_t budget)
{
    workedThisStep = false;
    for (;;)
    {
        bool more = false;
        switch (state)
        {
        case State::idle:
            return false;
        case State::done:
            return true;
        case State::measureBlocks:
            more = measureBlocks(budget);
            break;
        case State::zeroLag:
            more = zeroLag(budget);
            break;
        case State::accumulateSpectrum:
            more = accumulateSpectrum(budget);
            break;
        case State::inverseTransform:
            more = inverseTransform(budget);
            break;
        case State::measurePeak:
            more = measurePeak(budget);
            break;
        case State::upsample:
            more = upsample(budget);
            break;
        case State::climb:
            more = climb(budget);
            break;
        case State::measureFraction:
            more = measureFraction(budget);
            break;
        }
        if (!more)
            return state == State::done;
    }
}

// The index must be below the block count, or the subtraction wraps. The last block is cut at the
// signal's end: with 100 samples in blocks of 30, block 3 starts at 90 and holds 10.
LagFinder::Block LagFinder::blockAt(std::uint64_t index) const noexcept
{
    const std::uint64_t start = index * blockLength;
    return {start, std::min(blockLength, a.size() - start)};
}

// The plan length is a power of two, so its trailing zeros are its logarithm: 16384 points cost 2
// * 16384 * 14 = 458752 units.
std::uint64_t LagFinder::fftCost() const noexcept
{
    return 2 * plan.size() * static_cast<std::uint64_t>(std::countr_zero(plan.size()));
}

// Stops at zero instead of wrapping when the cost exceeds what is left. True means that the budget
// is used up.
bool LagFinder::charge(std::uint64_t& budget, std::uint64_t cost) noexcept
{
    budget -= std::min(budget, cost);
    workedThisStep = true;
    return budget == 0;
}

// A zero budget counts as spent only after some work, so step(0) still advances the search.
bool LagFinder::spent(std::uint64_t budget) const noexcept
{
    return workedThisStep && budget == 0;
}

// Writes exactly size samples in runs, with zeros outside x and in inactive blocks. A run ends at
// a signal edge, a block edge or the end of the output, so the range may start below 0 and pass
// the end of x.
void LagFinder::maskedRead(const std::vector<float>& x, const std::vector<bool>& active,
                           std::int64_t from, std::uint64_t size, float* out) const noexcept
{
    const auto count = static_cast<std::int64_t>(x.size());
    std::uint64_t o = 0;
    std::int64_t j = from;
    while (o < size)
    {
        if (j < 0 || j >= count)
        {
            // From -3 with size 8, three zeros bring j to 0. Past the end, zeros fill all that is
            // left.
            const std::uint64_t k =
                j < 0 ? std::min(size - o, static_cast<std::uint64_t>(-j)) : size - o;
            std::fill_n(out + o, k, 0.0f);
            o += k;
            j += static_cast<std::int64_t>(k);
            continue;
        }
        const auto at = static_cast<std::uint64_t>(j);
        const std::uint64_t block = at / blockLength;
        const std::uint64_t blockStart = block * blockLength;
        const std::uint64_t blockEnd =
            blockStart + std::min(blockLength, static_cast<std::uint64_t>(count) - blockStart);
        const std::uint64_t k = std::min(size - o, blockEnd - at);
        if (active[block])
        {
            copyFinite(x.data() + at, k, out + o);
        }
        else
        {
            std::fill_n(out + o, k, 0.0f);
        }
        o += k;
        j += static_cast<std::int64_t>(k);
    }
}

// With 32 taps, output i weighs B from 15 samples before to 16 after its whole-sample position, so
// the copy starts taps / 2 - 1 early and is longer than the output. shiftScratch must already have
// its size from beginEvaluation.
void LagFinder::readShiftedB(std::uint64_t start, std::uint64_t size, float* out) noexcept
{
    const std::int64_t first = static_cast<std::int64_t>(start) + evaluation.lag;
    const std::uint64_t taps = evaluation.taps.size();
    if (taps == 0)
    {
        copyB(first, size, out);
        return;
    }
    copyB(first - static_cast<std::int64_t>(taps / 2 - 1), size + taps, shiftScratch.data());
    innerProducts(evaluation.taps.data(), taps, shiftScratch.data(), size, 1, out);
}

// These energies only decide which blocks take part. With taps the block is interpolated into
// scratchB, which overwrites what was there.
double LagFinder::shiftedEnergy(const Block& block) noexcept
{
    if (!evaluation.taps.empty())
    {
        readShiftedB(block.start, block.size, scratchB.data());
        return energy({scratchB.data(), block.size});
    }
    // The samples of B under the shifted block; those outside B count 0.
    const auto count = static_cast<std::int64_t>(b.size());
    const std::int64_t first = static_cast<std::int64_t>(block.start) + evaluation.lag;
    // At lag -10 the first block of 100 samples keeps B from 0 to 90. A block moved wholly outside
    // gives an empty run, because hi is never below lo.
    const std::int64_t lo = std::clamp<std::int64_t>(first, 0, count);
    const std::int64_t hi =
        std::clamp<std::int64_t>(first + static_cast<std::int64_t>(block.size), lo, count);
    return energy({b.data() + lo, static_cast<std::size_t>(hi - lo)});
}

// Positions outside B become zeros: if B has 100 samples, first 95 and size 10 copy five samples
// and clear five.
void LagFinder::copyB(std::int64_t first, std::uint64_t size, float* out) const noexcept
{
    const auto count = static_cast<std::int64_t>(b.size());
    const auto n = static_cast<std::int64_t>(size);
    const std::int64_t lo = std::clamp<std::int64_t>(-first, 0, n);
    const std::int64_t hi = std::clamp<std::int64_t>(count - first, lo, n);
    std::fill(out, out + lo, 0.0f);
    std::copy(b.data() + (first + lo), b.data() + (first + hi), out + lo);
    std::fill(out + hi, out + n, 0.0f);
}

// Prepares the correlation at lag + fraction; evaluate must then be called until it returns true.
// The sums start at zero because evaluate only adds to them.
void LagFinder::beginEvaluation(std::int64_t lag, double fraction)
{
    evaluation.lag = lag;
    evaluation.taps.clear();
    evaluation.sumAA = 0.0;
    evaluation.sumBB = 0.0;
    evaluation.sumAB = 0.0;
    evaluation.ready = false;
    progress = 0;
    if (fraction > 0.0)
    {
        fractionKernel.buildSingle(fraction, evaluation.taps);
        // Room for the longest block, which is scratchB's size, plus the taps that readShiftedB
        // copies with it.
        shiftScratch.resize(scratchB.size() + evaluation.taps.size());
    }
    if (lag == 0 && evaluation.taps.empty())
    {
        // measureBlocks has already found these energies, so lag 0 skips the first pass of
        // evaluate.
        evaluation.blockEnergyB.assign(blockEnergyB.begin(), blockEnergyB.end());
        const std::array<std::span<const double>, 2> series{blockEnergyA, evaluation.blockEnergyB};
        selectBlocks(series, blockLength, evaluation.active);
        evaluation.ready = true;
    }
    else
    {
        evaluation.blockEnergyB.assign(blockEnergyA.size(), 0.0);
    }
}

// Makes two passes over the blocks, each resumable between blocks through progress: the first
// measures the shifted B and then selects the active blocks, the second adds up the pair sums.
// False means that the budget ran out first; true means that the sums are complete.
bool LagFinder::evaluate(std::uint64_t& budget)
{
    const std::uint64_t blocks = blockEnergyA.size();
    const std::uint64_t taps = evaluation.taps.size();
    if (!evaluation.ready)
    {
        while (progress < blocks)
        {
            const Block block = blockAt(progress);
            evaluation.blockEnergyB[progress] = shiftedEnergy(block);
            ++progress;
            // Spending the budget on the last block does not return here, since the selection must
            // still run and set ready.
            if (charge(budget, block.size * (taps + 1)) && progress < blocks)
                return false;
        }
        const std::array<std::span<const double>, 2> series{blockEnergyA, evaluation.blockEnergyB};
        selectBlocks(series, blockLength, evaluation.active);
        evaluation.ready = true;
        progress = 0;
        if (spent(budget) && blocks > 0)
            return false;
    }
    const auto count = static_cast<std::int64_t>(a.size());
    const auto half = static_cast<std::int64_t>(taps / 2);
    const std::int64_t reach = taps >= 2 ? half - 1 : 0;
    while (progress < blocks)
    {
        const Block block = blockAt(progress);
        if (evaluation.active[progress])
        {
            // Pairs whose shifted B would reach outside B take no part.
            const auto s = static_cast<std::int64_t>(block.start);
            const auto n = static_cast<std::int64_t>(block.size);
            // The latest tap lies half ahead and the earliest reach behind, and both must stay
            // inside B. With 1000 samples, the block 900 to 999 at lag 20 keeps 80 pairs, or 64
            // with 32 taps.
            const std::int64_t to = std::min(n, count - half - s - evaluation.lag);
            const std::int64_t from = std::max<std::int64_t>(0, reach - s - evaluation.lag);
            if (from < to)
            {
                const auto lo = static_cast<std::uint64_t>(from);
                const auto hi = static_cast<std::uint64_t>(to);
                // Without taps the shifted B is B itself, inside B over these pairs.
                const float* shifted = nullptr;
                if (taps > 0)
                {
                    // The first pass reused scratchB for each block, so the shifted samples are
                    // built again.
                    readShiftedB(block.start, block.size, scratchB.data());
                    shifted = scratchB.data() + lo;
                }
                else
                {
                    shifted = b.data() + (s + evaluation.lag + from);
                }
                // At lag 0 without taps every pair of the block takes part: its sums are known.
                const PairSums sums = evaluation.lag == 0 && taps == 0
                                          ? zeroLagSums[progress]
                                          : pairSums(a.data() + block.start + lo, shifted, hi - lo);
                evaluation.sumAA += sums.aa;
                evaluation.sumBB += sums.bb;
                evaluation.sumAB += sums.ab;
            }
        }
        ++progress;
        if (charge(budget, block.size * (taps + 3)) && progress < blocks)
            return false;
    }
    return true;
}

// A pair without energy on one side counts as 0 instead of dividing by zero.
double LagFinder::correlation() const noexcept
{
    const double root = std::sqrt(evaluation.sumAA * evaluation.sumBB);
    return root > 0.0 ? evaluation.sumAB / root : 0.0;
}

bool LagFinder::measureBlocks(std::uint64_t& budget)
{
    const std::uint64_t blocks = blockEnergyA.size();
    while (progress < blocks)
    {
        const Block block = blockAt(progress);
        const float* x = a.data() + block.start;
        const float* y = b.data() + block.start;
        blockEnergyA[progress] = energy({x, block.size});
        blockEnergyB[progress] = energy({y, block.size});
        // While the block is in the cache: the sums of the evaluations at lag 0.
        zeroLagSums[progress] = pairSums(x, y, block.size);
        ++progress;
        if (charge(budget, 2 * block.size) && progress < blocks)
            return false;
    }
    // The FFT masks come from each signal on its own, whereas an evaluation selects its blocks
    // from both energy series together.
    activeBlocks(blockEnergyA, blockLength, activeA);
    activeBlocks(blockEnergyB, blockLength, activeB);
    // Has to follow the loop, since the evaluation at lag 0 copies the finished blockEnergyB.
    beginEvaluation(0, 0.0);
    state = State::zeroLag;
    return !spent(budget);
}

bool LagFinder::zeroLag(std::uint64_t& budget)
{
    if (!evaluate(budget))
        return false;
    const double root = std::sqrt(evaluation.sumAA * evaluation.sumBB);
    // Without energy the flag stays false, which tells a missing value from a measured 0.
    if (root > 0.0)
    {
        result.zeroLagCorrelation = evaluation.sumAB / root;
        result.hasZeroLagCorrelation = true;
    }
    // With no active block on one side the masked correlation would be zero at every lag, so the
    // search ends unrelated but keeps its value at lag 0.
    if (!anySet(activeA) || !anySet(activeB))
    {
        state = State::done;
        return true;
    }
    progress = 0;
    state = State::accumulateSpectrum;
    return !spent(budget);
}

// A and B share one complex transform, A in re and B in im. B is read from lagSpan before the
// segment to lagSpan after it, so each sample of A meets all its partners, and output index k
// stands for lag k - lagSpan.
bool LagFinder::accumulateSpectrum(std::uint64_t& budget) noexcept
{
    const std::uint64_t n = plan.size();
    const auto bits = static_cast<std::uint64_t>(std::countr_zero(n));
    const std::uint64_t count = a.size();
    while (state == State::accumulateSpectrum)
    {
        // A transform cannot be split, so unless it comes first in the step it waits for a budget
        // that covers it.
        if (workedThisStep && budget < fftCost())
            return false;
        const std::uint64_t p = progress;
        const std::uint64_t size = std::min(hop, count - p);
        const std::uint64_t reach = size + 2 * lagSpan;
        maskedRead(a, activeA, static_cast<std::int64_t>(p), size, re.data());
        // With zeros up to n, the circular correlation does not wrap into the wanted lags.
        std::fill(re.begin() + static_cast<std::ptrdiff_t>(size), re.end(), 0.0f);
        maskedRead(b, activeB, static_cast<std::int64_t>(p) - static_cast<std::int64_t>(lagSpan),
                   reach, im.data());
        std::fill(im.begin() + static_cast<std::ptrdiff_t>(reach), im.end(), 0.0f);
        plan.transform(re.data(), im.data(), 1.0);
        addCrossSpectrum(re.data(), im.data(), spectrumRe.data(), spectrumIm.data(), n);
        progress += size;
        // The one unit per point beyond the transform covers the cross-spectrum.
        charge(budget, n * (2 * bits + 1));
        if (progress >= count)
            state = State::inverseTransform;
    }
    return !spent(budget);
}

bool LagFinder::inverseTransform(std::uint64_t& budget)
{
    if (workedThisStep && budget < fftCost())
        return false;
    // The segments were added up as spectra, so one inverse transform serves them all.
    plan.transform(spectrumRe.data(), spectrumIm.data(), -1.0);
    charge(budget, fftCost());
    if (!refine)
    {
        // Without refinement lagSpan equals maxLag, so the first 2 * maxLag + 1 values are exactly
        // the allowed lags.
        const std::int64_t lag = pickPeakLag({spectrumRe.data(), 2 * maxLag + 1});
        if (lag == 0)
        {
            finishInteger(0, result.zeroLagCorrelation);
            return true;
        }
        beginEvaluation(lag, 0.0);
        state = State::measurePeak;
        return !spent(budget);
    }
    // The 256 extra lags at each end put real correlations under the taps of a kernel centred on
    // -maxLag or maxLag.
    padded.assign(spectrumRe.begin(),
                  spectrumRe.begin() + static_cast<std::ptrdiff_t>(2 * lagSpan + 1));
    quarter.assign(8 * maxLag + 1, 0.0f);
    progress = 0;
    state = State::upsample;
    return !spent(budget);
}

bool LagFinder::measurePeak(std::uint64_t& budget)
{
    if (!evaluate(budget))
        return false;
    finishInteger(evaluation.lag, correlation());
    return true;
}

bool LagFinder::upsample(std::uint64_t& budget)
{
    const std::uint64_t taps = 2 * kQuarterShape.halfWidth;
    const std::uint64_t steps = 2 * maxLag;
    // Row p interpolates at p / 4 past padded[i + 256] from the taps that start 63 before it.
    const std::uint64_t firstTap = kRefineReach - kQuarterShape.halfWidth + 1;
    while (progress < steps)
    {
        // The steps up to the one that spends the budget, at once.
        const std::uint64_t room =
            budget == 0 ? 1 : budget / kQuarterStepCost + (budget % kQuarterStepCost != 0 ? 1 : 0);
        const std::uint64_t chunk = std::min(steps - progress, room);
        for (std::uint64_t i = progress; i < progress + chunk; ++i)
            quarter[4 * i] = padded[i + kRefineReach];
        for (std::uint64_t p = 1; p < kQuarterPhases; ++p)
            innerProducts(quarterKernel.table.data() + p * taps, taps,
                          padded.data() + progress + firstTap, chunk, kQuarterPhases,
                          quarter.data() + 4 * progress + p);
        progress += chunk;
        if (charge(budget, chunk * kQuarterStepCost) && progress < steps)
            return false;
    }
    // The loop fills four values per step and stops before the last lag, which has no phases after
    // it.
    quarter[8 * maxLag] = padded[2 * maxLag + kRefineReach];
    refinedLag = refineLag();
    best = Best{};
    beginEvaluation(roundHalfAway(refinedLag), 0.0);
    state = State::climb;
    return !spent(budget);
}

// Positions count in 1/32 samples from lag -maxLag, and are computed signed: a peak at the
// negative end puts its neighbours below 0, where they clamp to 0.
double LagFinder::refineLag() noexcept
{
    const auto m = static_cast<std::int64_t>(maxLag);
    const auto phases = static_cast<std::int64_t>(kRefinePhases);
    const std::uint64_t taps = 2 * kRefineShape.halfWidth;
    const std::int64_t top = 2 * phases * m;
    const auto value = [&](std::int64_t x)
    {
        const std::int64_t at = std::clamp<std::int64_t>(x, 0, top);
        const auto row = static_cast<std::uint64_t>(at % phases);
        // The taps start 255 before the lag's own place at 256, which leaves 1. At the top
        // position base is 2 * maxLag + 1, and the 512 taps end on the last element of padded.
        const auto base = static_cast<std::uint64_t>(at / phases) + 1;
        return innerProduct(refineKernel.table.data() + row * taps, padded.data() + base, taps);
    };
    const std::int64_t q = pickPeakLag(quarter);
    // Turns quarter samples into 1/32 positions: with maxLag 100, q = -10 gives 8 * 390 = 3120,
    // and 3120 / 32 - 100 = -2.5.
    const std::int64_t peak = 8 * (q + 4 * m);
    double bestValue = value(peak);
    std::int64_t at = peak;
    // Eight positions are a quarter of a sample, so the scan reaches the neighbouring quarter
    // points on both sides.
    for (std::int64_t x = peak - 8; x <= peak + 8; ++x)
    {
        const double v = value(x);
        if (std::fabs(v) > std::fabs(bestValue))
        {
            bestValue = v;
            at = x;
        }
    }
    // The sign turns an inverted peak into a maximum, for the parabola below and for the
    // comparisons of the climb.
    sign = bestValue < 0.0 ? -1.0 : 1.0;
    const double l = sign * value(at - 1);
    const double c = sign * bestValue;
    const double r = sign * value(at + 1);
    const double den = l - 2.0 * c + r;
    // The top of the parabola through three values, in 1/32 steps: 0.8, 1.0 and 0.9 give 0.5 *
    // -0.1 / -0.3, about 0.17 towards the right. Without downward curvature there is no top, and
    // the offset is 0.
    double delta = den < 0.0 ? 0.5 * (l - r) / den : 0.0;
    // Correlations beyond the float range give infinities here, and their NaN offset counts 0.
    if (!std::isfinite(delta))
        delta = 0.0;
    delta = std::clamp(delta, -0.5, 0.5);
    const double lag =
        (static_cast<double>(at) + delta) / static_cast<double>(phases) - static_cast<double>(m);
    return std::clamp(lag, -static_cast<double>(m), static_cast<double>(m));
}

bool LagFinder::climb(std::uint64_t& budget)
{
    while (state == State::climb)
    {
        if (!evaluate(budget))
            return false;
        climbStep();
        if (spent(budget))
            return false;
    }
    return true;
}

// Takes in the lag just evaluated, then begins the next evaluation or ends the climb. Starting at
// 10 with the best at 11, it measures 10, 9, 11 and 12: 9 loses and closes the left, 11 wins, and
// 12 loses and closes the right.
void LagFinder::climbStep()
{
    const double c = correlation();
    // An equal correlation is no gain, so the climb cannot go back and forth on a plateau.
    if (!best.has || sign * c > sign * best.correlation)
    {
        const bool moved = best.has;
        best.lag = evaluation.lag;
        best.correlation = c;
        // Kept because the next evaluation clears its sums, while finishFractional needs this
        // energy.
        best.sumBB = evaluation.sumBB;
        best.has = true;
        if (moved)
        {
            // The side the climb came from is known to be lower.
            best.doneRight = best.direction < 0;
            best.doneLeft = best.direction > 0;
        }
    }
    else if (best.direction < 0)
    {
        best.doneLeft = true;
    }
    else
    {
        best.doneRight = true;
    }
    const auto m = static_cast<std::int64_t>(maxLag);
    for (const std::int32_t f : {-1, 1})
    {
        bool& sideDone = f < 0 ? best.doneLeft : best.doneRight;
        const std::int64_t next = best.lag + f;
        if (!sideDone && next >= -m && next <= m)
        {
            best.direction = f;
            beginEvaluation(next, 0.0);
            return;
        }
        sideDone = true;
    }
    const double offset = std::fabs(refinedLag - static_cast<double>(best.lag));
    // A whole refinedLag never passes, as its distance from best.lag is 0 or at least 1, so the
    // fraction below is above zero and taps are built.
    if (offset > 0.01 && offset < 1.0)
    {
        // Rounding down keeps the fraction positive for negative lags too: -2.3 becomes -3 and
        // 0.7.
        const double whole = std::floor(refinedLag);
        beginEvaluation(static_cast<std::int64_t>(whole), refinedLag - whole);
        state = State::measureFraction;
        return;
    }
    finishFractional(static_cast<double>(best.lag), best.correlation, best.sumBB);
}

bool LagFinder::measureFraction(std::uint64_t& budget)
{
    if (!evaluate(budget))
        return false;
    const double c = correlation();
    // When the gain is too small, the stored whole lag is reported with its own correlation and
    // energy, not those of the fractional evaluation.
    if (sign * c > sign * best.correlation * kFractionGain)
        finishFractional(refinedLag, c, evaluation.sumBB);
    else
        finishFractional(static_cast<double>(best.lag), best.correlation, best.sumBB);
    return true;
}

// Applies the preference for lag 0 again, now to measured correlations instead of the FFT peak. An
// unrelated pair keeps the default lag and polarity.
void LagFinder::finishInteger(std::int64_t lag, double c) noexcept
{
    if (std::fabs(result.zeroLagCorrelation) >= kPeakPreference * std::fabs(c))
    {
        lag = 0;
        c = result.zeroLagCorrelation;
    }
    result.related = std::fabs(c) >= kRelated;
    if (result.related)
    {
        result.lag = lag;
        result.inverted = c < 0.0;
    }
    state = State::done;
}

// Unlike finishInteger, this gives lag 0 no preference. A correlation below 0.3 or a B without
// energy leaves lag, fraction and polarity at their defaults; otherwise -2.5 is stored as the
// fractional lag and -3 as the whole one.
void LagFinder::finishFractional(double lag, double c, double energyB) noexcept
{
    if (std::fabs(c) >= kRelated && energyB > 0.0)
    {
        result.fractionalLag = lag;
        result.related = true;
        result.lag = roundHalfAway(lag);
        result.inverted = c < 0.0;
    }
    else
    {
        result.related = false;
    }
    state = State::done;
}

} // namespace kelmar::engine::analysis
