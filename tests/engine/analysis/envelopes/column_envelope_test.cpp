/*
 * Checks that a ColumnEnvelope kept current by small updates holds the same trace as one computed
 * in one go. The fixture's tests pick a layout and a signal, then call configure, a full update,
 * and only after that updates of changed ranges. Where samples are rewritten, the reader was made
 * beforehand, so update must fetch what the source holds at that moment. The reference comes from
 * buildColumns or, where cuts take part, from a second envelope that is updated in full.
 */
#include "engine/analysis/envelope_test_support.h"
#include "engine/analysis/envelopes/column_envelope.h"
#include "engine/analysis/envelopes/column_extremes.h"
#include "engine/analysis/vector_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using testing::sameTrace;
using testing::testSignal;
using testing::VectorSource;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Layout
{
    // The visible part is total - lead - tail. The fields are unsigned, so the margins together
    // must not exceed total.
    std::uint64_t total, columns, lead, tail;
};

Layout randomLayout(std::mt19937_64& rng, bool raw)
{
    const std::uint64_t sizes[] = {40, 300, 2000, 40000};
    Layout l{};
    l.total = sizes[rng() % 4] + rng() % 50;
    l.lead = rng() % 17;
    l.tail = rng() % 17;
    // The smallest total is 40 and each margin is at most 16, so at least 8 samples stay visible
    // and the subtraction cannot wrap.
    const std::uint64_t visible = l.total - l.lead - l.tail;
    // Raw layouts ask for visible to visible + 2 columns, the others for 1 to visible - 1, capped
    // at 800. With 8 visible samples that is 8 to 10 against 1 to 7, so the two kinds meet at
    // columns == visible.
    l.columns = raw ? visible + rng() % 3 : 1 + rng() % std::min<std::uint64_t>(visible - 1, 800);
    return l;
}

// A change of [from, to): often at the very start (within the refinement's reach), now and then
// at the end or empty.
std::pair<std::uint64_t, std::uint64_t> randomChange(std::mt19937_64& rng, std::uint64_t total)
{
    std::uint64_t from = 0;
    switch (rng() % 4)
    {
    case 0:
        from = rng() % 7;
        break;
    case 1:
        from = total - 1 - rng() % std::min<std::uint64_t>(total, 20);
        break;
    default:
        from = rng() % total;
        break;
    }
    // About a third of the changes span 0 to 3 samples. An empty one, with from == to, must still
    // be accepted by update and leave a correct trace.
    const std::uint64_t length = rng() % 3 == 0 ? rng() % 4 : rng() % 1500;
    return {from, std::min(total, from + length)};
}

// Fresh samples over a random change of the source; returns the change.
std::pair<std::uint64_t, std::uint64_t> rewriteSamples(std::mt19937_64& rng, VectorSource& source,
                                                       double oddRate)
{
    std::vector<float>& x = source.channels[0];
    const auto [from, to] = randomChange(rng, x.size());
    const std::vector<float> fresh = testSignal(rng, to - from, oddRate);
    std::copy(fresh.begin(), fresh.end(), x.begin() + static_cast<std::ptrdiff_t>(from));
    return {from, to};
}

class ColumnEnvelopeTest : public ::testing::Test
{
protected:
    // Reads channel 0 whole and builds the trace from nothing. It passes no cuts, so it can stand
    // as reference only for envelopes updated without them.
    std::vector<float> expected(const VectorSource& source, const Layout& l)
    {
        std::vector<float> want;
        std::vector<float> data(source.newest());
        source.read(0, 0, data);
        buildColumns(data, l.lead, l.tail, l.columns, want, refiner);
        return want;
    }

    bool visibleHasNonFinite(VectorSource& source, const Layout& l)
    {
        const std::vector<float>& x = source.channels[0];
        // A NaN in the margins belongs to no column, so only the visible stretch counts.
        return hasNonFinite(std::span<const float>(x).subspan(l.lead, l.total - l.lead - l.tail));
    }

    ExtremeRefiner refiner;
};

TEST_F(ColumnEnvelopeTest, IncrementalUpdatesEqualBuildColumns)
{
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 120; ++round)
    {
        const Layout l = randomLayout(rng, round % 10 == 0);
        VectorSource source({testSignal(rng, l.total, 0.001)});
        auto read = source.reader();
        ColumnEnvelope envelope;
        envelope.configure(l.total, l.columns, true, l.lead, l.tail);
        ASSERT_TRUE(envelope.update(0, l.total, read, {}));
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " total " << l.total << " columns " << l.columns);
        ASSERT_TRUE(sameTrace(envelope.values(), expected(source, l)));

        for (int change = 0; change < 12; ++change)
        {
            // The changes pile up in one source and one envelope, so an error left behind by one
            // update can still show after the next.
            const auto [from, to] = rewriteSamples(rng, source, 0.01);
            ASSERT_TRUE(envelope.update(from, to, read, {}));
            ASSERT_TRUE(sameTrace(envelope.values(), expected(source, l)))
                << "change " << change << " [" << from << ", " << to << ")";
            // In a raw layout the values alone are compared, not hasInvalid.
            if (envelope.columnMode())
            {
                ASSERT_EQ(envelope.hasInvalid(), visibleHasNonFinite(source, l));
            }
        }
    }
}

TEST_F(ColumnEnvelopeTest, IncrementalUpdatesWithCutsEqualAFullUpdate)
{
    std::mt19937_64 rng(99);
    for (int round = 0; round < 60; ++round)
    {
        const Layout l = randomLayout(rng, false);
        VectorSource source({testSignal(rng, l.total, 0.0005)});
        auto read = source.reader();
        // The huge value lies past every sample and must have no effect. The list is unsorted, may
        // hold duplicates, and stays the same for all updates of the round.
        std::vector<std::uint64_t> cuts = {~std::uint64_t{0}};
        for (int c = 0; c < 4; ++c)
            cuts.push_back(rng() % l.total);
        ColumnEnvelope envelope;
        envelope.configure(l.total, l.columns, false, l.lead, l.tail);
        ASSERT_TRUE(envelope.update(0, l.total, read, cuts));

        for (int change = 0; change < 8; ++change)
        {
            const auto [from, to] = rewriteSamples(rng, source, 0.0);
            ASSERT_TRUE(envelope.update(from, to, read, cuts));

            // The fixture's expected() knows no cuts, so a fresh envelope with the same layout and
            // cuts gives the reference.
            ColumnEnvelope full;
            full.configure(l.total, l.columns, false, l.lead, l.tail);
            ASSERT_TRUE(full.update(0, l.total, read, cuts));
            ASSERT_TRUE(sameTrace(envelope.values(), full.values()))
                << "round " << round << " change [" << from << ", " << to << ")";
        }
    }
}

TEST_F(ColumnEnvelopeTest, AFailedReadInvalidatesUntilConfigured)
{
    std::mt19937_64 rng(5);
    const Layout l{3000, 100, 7, 7};
    VectorSource source({testSignal(rng, l.total, 0.002)});
    auto read = source.reader();
    ColumnEnvelope envelope;
    envelope.configure(l.total, l.columns, true, l.lead, l.tail);
    ASSERT_TRUE(envelope.update(0, l.total, read, {}));

    source.broken = true;
    // A failed read of 100 samples spoils the whole envelope, and hasInvalid() then answers false
    // whatever the signal held.
    EXPECT_FALSE(envelope.update(100, 200, read, {}));
    EXPECT_FALSE(envelope.valid());
    EXPECT_FALSE(envelope.hasInvalid());
    source.broken = false;
    // A source that works again is not enough: the envelope refuses partial updates until
    // configure and a full update have rebuilt it.
    EXPECT_FALSE(envelope.update(100, 200, read, {})) << "stays invalid";

    envelope.configure(l.total, l.columns, true, l.lead, l.tail);
    ASSERT_TRUE(envelope.update(0, l.total, read, {}));
    EXPECT_TRUE(sameTrace(envelope.values(), expected(source, l)));
}

TEST_F(ColumnEnvelopeTest, ReadsAtMostAChunkPlusTheReachPerCall)
{
    std::mt19937_64 rng(3);
    // About 2000 samples per column first, then two raw layouts: no columns at all, and more
    // columns than samples.
    for (const Layout l :
         {Layout{200000, 100, 7, 7}, Layout{40000, 0, 16, 16}, Layout{40000, 50000, 0, 0}})
    {
        VectorSource source({testSignal(rng, l.total)});
        ColumnEnvelope envelope;
        envelope.configure(l.total, l.columns, false, l.lead, l.tail);
        ASSERT_TRUE(envelope.update(0, l.total, source.reader(), {}));
        // The sizes are gathered before expected() runs, since that asks for the whole signal in
        // one read.
        std::uint64_t largest = 0;
        for (const VectorSource::Read& r : source.reads)
            largest = std::max(largest, r.size);
        // The 14 are 7 samples on each side of the chunk, the refinement's reach around an extreme
        // at the chunk's edge.
        EXPECT_LE(largest, kEnvelopeReadChunk + 14) << l.total << " / " << l.columns;
        EXPECT_TRUE(sameTrace(envelope.values(), expected(source, l)));
    }
}

TEST_F(ColumnEnvelopeTest, MarksNonFiniteColumnsAndCountsThemDown)
{
    std::vector<float> x(400, 0.25f);
    std::fill(x.begin() + 100, x.begin() + 200, kNaN); // exactly columns 1 (of 4)
    x[250] = kInf;
    VectorSource source({x});
    auto read = source.reader();
    ColumnEnvelope envelope;
    // Without margins each column has 100 samples. Column c puts its minimum at values()[2c] and
    // its maximum at 2c + 1, so the infinity at sample 250 shows up as v[5], the maximum of column
    // 2.
    envelope.configure(400, 4, true, 0, 0);
    ASSERT_TRUE(envelope.update(0, 400, read, {}));

    const std::span<const float> v = envelope.values();
    EXPECT_TRUE(std::isnan(v[2]) && std::isnan(v[3]));
    EXPECT_EQ(v[5], kInf);
    EXPECT_EQ(v[0], 0.25f);
    EXPECT_TRUE(envelope.hasInvalid());

    std::fill(source.channels[0].begin() + 100, source.channels[0].begin() + 200, 0.5f);
    source.channels[0][250] = 0.5f;
    // The end is exclusive: 251 takes in sample 250. Both marked columns turn finite in one
    // update, and hasInvalid must drop with the last of them.
    ASSERT_TRUE(envelope.update(100, 251, read, {}));
    EXPECT_FALSE(envelope.hasInvalid());
    EXPECT_TRUE(sameTrace(envelope.values(), expected(source, {400, 4, 0, 0})));
}

TEST(BuildColumns, CopiesAllSamplesWhenColumnsAreNotFewerThanVisible)
{
    ExtremeRefiner refiner;
    std::vector<float> out;
    // One margin sample at each end leaves 4 visible. Asking for 4 columns or for 0 copies all 6
    // samples and returns true; 2 columns give two pairs and false.
    const std::vector<float> x = {1, 1, 2, 3, 4, 4};
    EXPECT_TRUE(buildColumns(x, 1, 1, 4, out, refiner));
    EXPECT_EQ(out, x);
    EXPECT_TRUE(buildColumns(x, 1, 1, 0, out, refiner));
    EXPECT_EQ(out, x);
    EXPECT_FALSE(buildColumns(x, 1, 1, 2, out, refiner));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 1.0f); // the margins lie outside every column
    EXPECT_EQ(out[3], 4.0f);
}

} // namespace
} // namespace kelmar::engine::analysis
