// The golden frames that the page's encoder and decoder are held to: the writer must keep giving
// exactly these bytes. A non-finite value is written in the fixture as "NaN", "Infinity",
// "-Infinity" or "nan:" and the hexadecimal bits of a NaN (8 digits for f32, 16 for f64).
#include "engine/analysis/frame_header.h"
#include "fixture_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar::engine::analysis
{
namespace
{

using kelmar::testing::readFixture;
using nlohmann::ordered_json;

// Reads one fixture value as Float, taking the non-finite spellings from text because JSON numbers
// cannot express them. Bits is the unsigned type as wide as Float and sets how many digits a NaN
// pattern must have: "nan:7fc00001" has 4 + 8 = 12 characters and fits f32, while f64 needs 4 + 16
// = 20.
template <typename Float, typename Bits>
Float valueOf(const ordered_json& v)
{
    if (v.is_number())
        return v.get<Float>();
    const std::string text = v.get<std::string>();
    if (text == "NaN")
        return std::numeric_limits<Float>::quiet_NaN();
    if (text == "Infinity")
        return std::numeric_limits<Float>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<Float>::infinity();
    // The length is checked before parsing, so a pattern written for the other width reaches the
    // throw below and is not cut to fit by the cast. bit_cast then keeps sign and payload, which
    // the plain "NaN" spelling cannot choose.
    if (text.starts_with("nan:") && text.size() == 4 + 2 * sizeof(Bits))
        return std::bit_cast<Float>(static_cast<Bits>(std::stoull(text.substr(4), nullptr, 16)));
    throw std::invalid_argument("not a fixture value: " + text);
}

float f32(const ordered_json& v)
{
    return valueOf<float, std::uint32_t>(v);
}
double f64(const ordered_json& v)
{
    return valueOf<double, std::uint64_t>(v);
}

// Fills the header by field name. at() throws when a name is absent, so a misspelled or missing
// field fails the test and does not leave a default in place.
FrameHeaderValues headerOf(const ordered_json& j)
{
    FrameHeaderValues h;
    const auto u = [&](const char* name) { return j.at(name).get<std::uint32_t>(); };
    // Reads 32 bits and keeps the low 8, so the fixture's byte fields must stay within 0 to 255.
    const auto byte = [&](const char* name) { return static_cast<std::uint8_t>(u(name)); };
    h.mode = static_cast<FrameMode>(byte("mode"));
    h.flags = byte("flags");
    h.views = byte("views");
    h.laneCount = byte("laneCount");
    h.pointCount = u("pointCount");
    h.startFraction = f32(j.at("startFraction"));
    h.peak = f32(j.at("peak"));
    h.rms = f32(j.at("rms"));
    h.truePeak = f32(j.at("truePeak"));
    h.dcOffset = f32(j.at("dcOffset"));
    h.loudness = f32(j.at("loudness"));
    h.correlation = f32(j.at("correlation"));
    h.cursor = f64(j.at("cursor"));
    h.cycleStart = f64(j.at("cycleStart"));
    h.spanQuarterNotes = f32(j.at("spanQuarterNotes"));
    h.barQuarterNotes = f32(j.at("barQuarterNotes"));
    h.cycleSeconds = f64(j.at("cycleSeconds"));
    h.viewStart = f64(j.at("viewStart"));
    h.viewEnd = f64(j.at("viewEnd"));
    h.visibleSamples = f32(j.at("visibleSamples"));
    h.gridColumn = f64(j.at("gridColumn"));
    h.laneSet = u("laneSet");
    h.sumGain = f32(j.at("sumGain"));
    h.fixedGain = f32(j.at("fixedGain"));
    h.compareLane = byte("compareLane");
    h.nullDepth = f32(j.at("nullDepth"));
    h.panReach = f32(j.at("panReach"));
    h.invalidSamples = u("invalidSamples");
    h.invalidLanes = u("invalidLanes");
    h.sampleRate = f32(j.at("sampleRate"));
    h.spanSeconds = f32(j.at("spanSeconds"));
    h.readoutView = static_cast<protocol::ChannelView>(byte("readoutView"));
    h.triggerView = static_cast<protocol::ChannelView>(byte("triggerView"));
    h.triggerPosition = f32(j.at("triggerPosition"));
    h.pointsPerSample = u("pointsPerSample");
    return h;
}

// Gives two lowercase digits per byte, high half first, so 0x3f becomes "3f". The fixture's hex is
// compared as text and has to be written the same way, without separators.
std::string hexOf(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : bytes)
    {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

TEST(GoldenFrames, WriterGivesTheFixtureBytes)
{
    const auto frames = readFixture("golden_frames.json");
    // The exact count keeps the loop from passing on an empty or shortened fixture.
    ASSERT_EQ(frames.size(), 5u);
    for (const auto& frame : frames)
    {
        SCOPED_TRACE(frame.at("name").get<std::string>());
        std::vector<float> points;
        for (const auto& p : frame.at("points"))
            points.push_back(f32(p));
        // Every field is given: a field that the fixture leaves out would test the defaults.
        ASSERT_EQ(frame.at("header").size(), kFrameHeaderFields.size());
        std::vector<std::uint8_t> out;
        headerOf(frame.at("header")).write(points, out);
        // Comparing encoded bytes also checks NaN payloads and the sign of zero, which comparing
        // floats could not: a NaN is unequal to itself, and -0 equals 0.
        EXPECT_EQ(hexOf(out), frame.at("hex").get<std::string>());
    }
}

// Holds statusFrameHeader to the fixture too: its header, written with no points, must give the
// bytes of the frame named "status". The first match ends the test, so the failure after the loop
// is reached only when no frame has that name.
TEST(GoldenFrames, StatusFrameIsTheWritersStatusFrame)
{
    for (const auto& frame : readFixture("golden_frames.json"))
    {
        if (frame.at("name") != "status")
            continue;
        std::vector<std::uint8_t> out;
        statusFrameHeader(false, 48000.0f, 0, protocol::ChannelView::mid,
                          protocol::ChannelView::mid)
            .write({}, out);
        EXPECT_EQ(hexOf(out), frame.at("hex").get<std::string>());
        return;
    }
    FAIL() << "no status frame among the golden frames";
}

} // namespace
} // namespace kelmar::engine::analysis
