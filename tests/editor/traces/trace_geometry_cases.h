// The shared table of trace geometry cases (trace_geometry_cases.json, also read by the page's
// tests): its numbers, with NaN and the infinities written as strings, and its frames, built into
// bytes by the frame writer and then cut to the row's length.
#pragma once

#include "engine/analysis/frame_header.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar::editor::testing
{

using nlohmann::json;

// A missing file and malformed JSON both surface as exceptions derived from std::exception, so a
// caller such as the seed writer needs one catch for either.
inline json loadCases(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return json::parse(in);
}

// JSON has no literals for NaN or the infinities, so the table spells them as strings. Only these
// three exact spellings are accepted: "nan" or "Infinity" throws, as does a value that is neither
// a string nor a number.
inline double number(const json& value)
{
    if (value.is_string())
    {
        const std::string text = value.get<std::string>();
        if (text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (text == "inf")
            return std::numeric_limits<double>::infinity();
        if (text == "-inf")
            return -std::numeric_limits<double>::infinity();
        throw std::invalid_argument("not a number: " + text);
    }
    return value.get<double>();
}

// Sets one header field, by its wire name, from a table value.
inline void setHeaderField(engine::analysis::FrameHeaderValues& h, const std::string& name,
                           const json& value)
{
    using engine::analysis::FrameHeaderValues;
    using engine::analysis::FrameMode;
    using Setter = std::function<void(FrameHeaderValues&, const json&)>;
    // Integer fields bypass number(), so a string here throws a type error instead of becoming
    // NaN. The conversion doesn't check the range: 300 read as eight bits becomes 44.
    const auto u8 = [](const json& v) { return v.get<std::uint8_t>(); };
    const auto u32 = [](const json& v) { return v.get<std::uint32_t>(); };
    const auto f32 = [](const json& v) { return static_cast<float>(number(v)); };
    // Brace initialisation from the raw byte also accepts values that match no enumerator, which
    // lets the table describe headers with unknown views or modes.
    const auto view = [](const json& v) { return protocol::ChannelView{v.get<std::uint8_t>()}; };
    // The map is built on the first call and outlives that call's locals, so each setter must
    // capture its converters by copy; captured by reference, they would dangle from the second
    // call on.
    static const std::map<std::string, Setter> setters = {
        {"mode", [=](auto& out, auto& v) { out.mode = FrameMode{u8(v)}; }},
        {"flags", [=](auto& out, auto& v) { out.flags = u8(v); }},
        {"views", [=](auto& out, auto& v) { out.views = u8(v); }},
        {"laneCount", [=](auto& out, auto& v) { out.laneCount = u8(v); }},
        {"pointCount", [=](auto& out, auto& v) { out.pointCount = u32(v); }},
        {"viewStart", [=](auto& out, auto& v) { out.viewStart = number(v); }},
        {"viewEnd", [=](auto& out, auto& v) { out.viewEnd = number(v); }},
        {"cycleStart", [=](auto& out, auto& v) { out.cycleStart = number(v); }},
        {"cycleSeconds", [=](auto& out, auto& v) { out.cycleSeconds = number(v); }},
        {"cursor", [=](auto& out, auto& v) { out.cursor = number(v); }},
        {"gridColumn", [=](auto& out, auto& v) { out.gridColumn = number(v); }},
        {"startFraction", [=](auto& out, auto& v) { out.startFraction = f32(v); }},
        {"peak", [=](auto& out, auto& v) { out.peak = f32(v); }},
        {"rms", [=](auto& out, auto& v) { out.rms = f32(v); }},
        {"spanQuarterNotes", [=](auto& out, auto& v) { out.spanQuarterNotes = f32(v); }},
        {"barQuarterNotes", [=](auto& out, auto& v) { out.barQuarterNotes = f32(v); }},
        {"visibleSamples", [=](auto& out, auto& v) { out.visibleSamples = f32(v); }},
        {"laneSet", [=](auto& out, auto& v) { out.laneSet = u32(v); }},
        {"sumGain", [=](auto& out, auto& v) { out.sumGain = f32(v); }},
        {"fixedGain", [=](auto& out, auto& v) { out.fixedGain = f32(v); }},
        {"panReach", [=](auto& out, auto& v) { out.panReach = f32(v); }},
        {"invalidSamples", [=](auto& out, auto& v) { out.invalidSamples = u32(v); }},
        {"invalidLanes", [=](auto& out, auto& v) { out.invalidLanes = u32(v); }},
        {"sampleRate", [=](auto& out, auto& v) { out.sampleRate = f32(v); }},
        {"spanSeconds", [=](auto& out, auto& v) { out.spanSeconds = f32(v); }},
        {"readoutView", [=](auto& out, auto& v) { out.readoutView = view(v); }},
        {"triggerView", [=](auto& out, auto& v) { out.triggerView = view(v); }},
        {"triggerPosition", [=](auto& out, auto& v) { out.triggerPosition = f32(v); }},
        {"pointsPerSample", [=](auto& out, auto& v) { out.pointsPerSample = u32(v); }},
        {"compareLane", [=](auto& out, auto& v) { out.compareLane = u8(v); }},
        {"nullDepth", [=](auto& out, auto& v) { out.nullDepth = f32(v); }},
        {"truePeak", [=](auto& out, auto& v) { out.truePeak = f32(v); }},
        {"dcOffset", [=](auto& out, auto& v) { out.dcOffset = f32(v); }},
        {"loudness", [=](auto& out, auto& v) { out.loudness = f32(v); }},
        {"correlation", [=](auto& out, auto& v) { out.correlation = f32(v); }},
    };
    // An unknown name throws std::out_of_range, so a field added to the table's defaults also
    // needs an entry in the map above.
    setters.at(name)(h, value);
}

// A row's frame: inline, or the name of one of the table's shared frames.
inline const json& frameOf(const json& cases, const json& frame)
{
    // Both branches refer into the caller's documents without copying, so the result is valid only
    // as long as they are.
    return frame.is_string() ? cases.at("frames").at(frame.get<std::string>()) : frame;
}

// Builds a frame in layers: the shared defaults, the row's own header fields over them, then the
// payload, the padding and finally the byte length.
inline std::vector<std::uint8_t> frameBytes(const json& cases, const json& rowFrame)
{
    const json& frame = frameOf(cases, rowFrame);
    json fields = cases.at("frameDefaults");
    for (const auto& [name, value] : frame.at("header").items())
    {
        // Only fields listed in frameDefaults can be overridden, so a misspelt name fails here
        // instead of silently leaving the default in place.
        if (!fields.contains(name))
            throw std::invalid_argument("no header field " + name);
        fields[name] = value;
    }
    engine::analysis::FrameHeaderValues header;
    // Every setter assigns a different field, so the order of iteration doesn't matter. Fields
    // absent from the defaults keep the initial value of the header struct.
    for (const auto& [name, value] : fields.items())
        setHeaderField(header, name, value);

    std::vector<float> points;
    for (const json& value : frame.value("payload", json::array()))
        points.push_back(static_cast<float>(number(value)));
    // Padding counts floats, not bytes, and follows the listed values: a payload of 3 values with
    // a pad of 5 gives 8 floats, the last five zero.
    points.resize(points.size() + frame.value("pad", std::size_t{0}), 0.0f);

    std::vector<std::uint8_t> bytes;
    header.write(points, bytes);
    // This comes last because it works on the finished bytes, header included, and doesn't adjust
    // the header's counts. A shorter length truncates the frame, even inside the header; a longer
    // one appends zero bytes.
    if (frame.contains("length"))
        bytes.resize(frame.at("length").get<std::size_t>());
    return bytes;
}

// Every frame of the table: the rows' frames, the shared ones and the bad headers.
inline std::vector<std::vector<std::uint8_t>> everyFrame(const json& cases)
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& [name, rows] : cases.items())
    {
        // Rows live in arrays. The objects looked up by key in frameBytes and frameOf are passed
        // over, so a shared frame is built once for each row that names it.
        if (!rows.is_array())
            continue;
        for (const json& row : rows)
        {
            // A row of badFrames is itself the frame, while other rows hold theirs under "frame";
            // rows without one contribute nothing.
            if (name == "badFrames")
                frames.push_back(frameBytes(cases, row));
            else if (row.is_object() && row.contains("frame"))
                frames.push_back(frameBytes(cases, row.at("frame")));
        }
    }
    return frames;
}

} // namespace kelmar::editor::testing
