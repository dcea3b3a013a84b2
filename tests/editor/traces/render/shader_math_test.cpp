#include "editor/traces/render/cpu_gpu.h"
#include "editor/traces/render/shader_math.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace kelmar::editor
{
namespace
{

// One band drawn by the CPU port into a 24 × 8 picture; the alpha of each column of row 3.
std::vector<int> drawBand(const Band& band, BlendMode blend = BlendMode::replace)
{
    CpuGpu gpu;
    gpu.picture.resize(24, 8);
    EXPECT_TRUE(gpu.createBuffer(BufferSlot::bands, 1, sizeof(Band)));
    EXPECT_TRUE(gpu.writeBuffer(BufferSlot::bands, std::as_bytes(std::span(&band, 1))));
    BandConstants constants;
    constants.u.canvas = {24.0f, 8.0f};
    constants.u.fade = {{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 24.0f, 1.0f, 1.0f};
    gpu.updateConstants(ConstantSlot::band, std::as_bytes(std::span(&constants, 1)));
    gpu.beginPipeline(24, 8);
    gpu.bindTarget(kPictureTarget);
    gpu.setBlend(blend);
    const std::array<TargetId, 4> none{};
    gpu.draw(Program::band, none, 6, 1);
    std::vector<int> alpha;
    for (std::uint32_t x = 0; x < 24; ++x)
        alpha.push_back(gpu.picture.at(x, 3)[3]);
    return alpha;
}

TEST(ShaderMathTest, ASoftBandCoversPartialColumnsByTheirShare)
{
    Band band;
    band.left = 10.25f;
    band.right = 11.25f;
    band.top = 8.0f;
    band.colour = {1.0f, 1.0f, 1.0f, 1.0f};
    band.softX = 1;
    std::vector<int> expected(24, 0);
    expected[10] = 191; // 0.75
    expected[11] = 64;  // 0.25
    EXPECT_EQ(drawBand(band), expected);

    // With softness the edge spreads over its neighbours, keeping the band's whole area.
    band.softness = 1.5f;
    const std::vector<int> soft = drawBand(band); // spread over 9.55 .. 11.95
    int total = 0;
    for (const int a : soft)
        total += a;
    EXPECT_NEAR(total, 255, 4);
    EXPECT_GT(soft[9], 0);
    EXPECT_GT(soft[11], 0);
    EXPECT_EQ(soft[8], 0);
    EXPECT_EQ(soft[12], 0);
}

TEST(ShaderMathTest, AHardBandFillsEachPixelOnceAcrossItsDiagonal)
{
    Band band;
    band.left = 2.0f;
    band.right = 8.0f;
    band.bottom = 0.0f;
    band.top = 8.0f;
    band.colour = {1.0f, 1.0f, 1.0f, 0.5f};
    std::vector<int> expected(24, 0);
    for (std::size_t x = 2; x < 8; ++x)
        expected[x] = 128;
    // Over a cleared picture a pixel drawn twice would have three quarters alpha.
    EXPECT_EQ(drawBand(band, BlendMode::straightOver), expected);
}

TEST(ShaderMathTest, TheFadeTakesTheShareOfEachColumnPastFrom)
{
    const Fade fade{{0.0f, 0.0f, 0.0f, 1.0f}, 10.5f, 40.0f, 0.5f, 1.0f};
    EXPECT_FLOAT_EQ(fadeFactor(fade, 9.5f), 1.0f);
    EXPECT_FLOAT_EQ(fadeFactor(fade, 10.5f), 0.75f);
    EXPECT_FLOAT_EQ(fadeFactor(fade, 11.5f), 0.5f);
    const Fade whole{{0.2f, 0.2f, 0.2f, 1.0f}, 0.0f, 40.0f, 1.0f, 0.45f};
    const Float4 c = fadeColour(whole, {1.0f, 0.2f, 0.0f, 0.7f}, 3.5f);
    EXPECT_FLOAT_EQ(c.x, 0.2f + 0.45f * 0.8f);
    EXPECT_FLOAT_EQ(c.y, 0.2f);
    EXPECT_FLOAT_EQ(c.z, 0.2f - 0.45f * 0.2f);
    EXPECT_FLOAT_EQ(c.w, 0.7f);
}

TEST(ShaderMathTest, DotsMarkEveryNthPointAndPointsOutsideTheFrameAreMissing)
{
    TraceUniforms u;
    u.count = 8;
    u.stride = 1;
    u.positions = 8.0f;
    u.canvasX = 80.0f;
    u.canvasY = 40.0f;
    u.dotEvery = 2;
    u.dotRadius = 2.0f;
    u.lineHalf = 0.5f;
    std::vector<std::uint32_t> values(8, 0); // every value 0.0f
    TraceVarying varying;
    // Point 2 has a dot (piece 4, vertices 24..29) centred at x 20, y 20; point 3 has none.
    const Float4 corner = traceVertex(u, values, 24, 2, varying);
    EXPECT_EQ(varying.part, 4u);
    EXPECT_FLOAT_EQ(varying.line.x, 20.0f);
    EXPECT_FLOAT_EQ(varying.line.y, 20.0f);
    EXPECT_LT(corner.x, 20.0f / 40.0f - 1.0f);
    const std::optional<float> centre = tracePixel(u, varying, {20.5f, 20.5f});
    ASSERT_TRUE(centre.has_value());
    EXPECT_FLOAT_EQ(*centre, 1.0f);
    EXPECT_FALSE(tracePixel(u, varying, {26.5f, 20.5f}).has_value());
    TraceVarying none;
    const Float4 a = traceVertex(u, values, 24, 3, none);
    const Float4 b = traceVertex(u, values, 29, 3, none);
    EXPECT_EQ(a, b); // a degenerate piece draws nothing

    // firstPoint moves the instances; the last point has no next one, so no join piece.
    u.firstPoint = 7;
    const Float4 j0 = traceVertex(u, values, 0, 0, none);
    const Float4 j5 = traceVertex(u, values, 5, 0, none);
    EXPECT_EQ(j0, j5);
    u.firstPoint = 6;
    const Float4 k0 = traceVertex(u, values, 0, 0, none);
    const Float4 k5 = traceVertex(u, values, 5, 0, none);
    EXPECT_NE(k0, k5);
}

} // namespace
} // namespace kelmar::editor
