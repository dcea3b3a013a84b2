// LagFinder: a resumable search for the time offset and polarity of one signal B against a
// reference signal A: a coarse lag from an FFT cross-correlation, optionally refined to 1/32 of a
// sample, the normalised correlation at the chosen lag, and whether the pair is related. Each step
// is bounded by a work budget so that a frame never waits for a whole search. Plain data, used on
// the frame worker thread only.
#pragma once

#include "engine/analysis/compare/block_statistics.h"
#include "engine/analysis/compare/fft_plan.h"
#include "engine/analysis/envelopes/sinc_kernel.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmar::engine::analysis
{

// The outcome of one search. A lag l pairs sample n of A with sample n + l of B: a positive lag
// means that B runs late.
struct LagResult
{
    bool hasZeroLagCorrelation = false; // a correlation at lag 0 could be computed
    double zeroLagCorrelation = 0.0;    // the normalised correlation at lag 0 (0.0 if not)
    bool related = false;               // |correlation| >= 0.3 at the chosen lag
    std::int64_t lag = 0;               // whole samples, halves away from zero; 0 unless related
    bool inverted = false;              // the correlation at the lag is negative; only if related
    double fractionalLag = 0.0;         // with its fraction; only a refining search that relates

    bool operator==(const LagResult&) const = default;
};

// The lag of the peak in an odd-length span of correlations centred on lag 0: the nearest
// candidate whose magnitude beats the best so far by more than 1/0.98 (-d before +d), then a
// climb to the larger neighbour; no neighbour is taken beyond either end.
std::int64_t pickPeakLag(std::span<const float> values) noexcept;

class LagFinder
{
public:
    enum class State : std::uint8_t
    {
        idle,
        measureBlocks,
        zeroLag,
        accumulateSpectrum,
        inverseTransform,
        measurePeak,
        upsample,
        climb,
        measureFraction,
        done,
    };

    LagFinder();

    // Takes over A and B, which must be of equal length (else the search ends unrelated at
    // once), and starts a search for lags within +-maxLag (at most half the length) over blocks
    // of blockLength samples (0: one block). refine: a sub-sample search. Discards any running
    // search.
    void start(std::vector<float> a, std::vector<float> b, std::uint64_t maxLag,
               std::uint64_t blockLength, bool refine);
    // Runs the search until it is done or budget work units are spent; true once done (at once
    // when already done), false before any start. Each call performs at least one costed
    // operation; a transform starts only as the call's first one or with room for it left.
    bool step(std::uint64_t budget);

    struct Evaluation // the correlation measured at one lag
    {
        std::int64_t lag = 0;
        std::vector<float> taps;          // fractional-delay weights, empty for a whole lag
        std::vector<double> blockEnergyB; // of the shifted B, per block
        std::vector<bool> active;         // the blocks that take part
        bool ready = false;               // blockEnergyB and active are known
        double sumAA = 0.0;
        double sumBB = 0.0;
        double sumAB = 0.0;
    };

    struct Best // the best whole-sample evaluation of the climb
    {
        std::int64_t lag = 0;
        bool has = false;
        double correlation = 0.0;
        double sumBB = 0.0;
        std::int32_t direction = 0; // -1 or +1: the last neighbour tried
        bool doneLeft = false;
        bool doneRight = false;
    };

    State state = State::idle;
    std::vector<float> a;
    std::vector<float> b;
    std::uint64_t blockLength = 1;
    std::uint64_t progress = 0; // the next block, segment position or step, per state
    std::vector<double> blockEnergyA;
    std::vector<double> blockEnergyB;
    std::vector<PairSums> zeroLagSums; // per block, the pairs of A and B at lag 0
    std::vector<bool> activeA;
    std::vector<bool> activeB;
    std::vector<float> scratchB; // the shifted B of one block during an evaluation
    Evaluation evaluation;
    bool refine = false;
    Best best;
    double sign = 1.0; // the polarity of the upsampled peak
    double refinedLag = 0.0;
    std::uint64_t lagSpan = 0;  // maxLag, plus the refinement kernel's reach when refining
    std::vector<float> padded;  // correlation over lags -lagSpan ... lagSpan (refining only)
    std::vector<float> quarter; // correlation at quarter samples over -maxLag ... maxLag
    std::vector<float> shiftScratch;
    SincKernel quarterKernel;  // 4 phases for the quarter-sample upsampling
    SincKernel refineKernel;   // 32 phases for the 1/32-sample refinement
    SincKernel fractionKernel; // the fractional delay of B
    std::uint64_t maxLag = 0;
    std::uint64_t hop = 1; // samples of A per FFT segment
    FftPlan plan;
    std::vector<float> re; // the transform of one segment
    std::vector<float> im;
    std::vector<float> spectrumRe; // the accumulated cross-spectrum, then the cross-correlation
    std::vector<float> spectrumIm;
    LagResult result;
    bool workedThisStep = false;

private:
    struct Block
    {
        std::uint64_t start;
        std::uint64_t size;
    };

    Block blockAt(std::uint64_t index) const noexcept;
    std::uint64_t fftCost() const noexcept;
    bool charge(std::uint64_t& budget, std::uint64_t cost) noexcept;
    bool spent(std::uint64_t budget) const noexcept;
    void maskedRead(const std::vector<float>& x, const std::vector<bool>& active, std::int64_t from,
                    std::uint64_t size, float* out) const noexcept;
    void readShiftedB(std::uint64_t start, std::uint64_t size, float* out) noexcept;
    double shiftedEnergy(const Block& block) noexcept;
    void copyB(std::int64_t first, std::uint64_t size, float* out) const noexcept;
    void beginEvaluation(std::int64_t lag, double fraction);
    bool evaluate(std::uint64_t& budget);
    double correlation() const noexcept;
    double refineLag() noexcept;
    void climbStep();
    void finishInteger(std::int64_t lag, double correlation) noexcept;
    void finishFractional(double lag, double correlation, double energyB) noexcept;

    bool measureBlocks(std::uint64_t& budget);
    bool zeroLag(std::uint64_t& budget);
    bool accumulateSpectrum(std::uint64_t& budget) noexcept;
    bool inverseTransform(std::uint64_t& budget);
    bool measurePeak(std::uint64_t& budget);
    bool upsample(std::uint64_t& budget);
    bool climb(std::uint64_t& budget);
    bool measureFraction(std::uint64_t& budget);
};

} // namespace kelmar::engine::analysis
