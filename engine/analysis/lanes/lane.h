// Lane: one shown track of the multi display, with its beat-locked sweep image, its hold for the
// frozen display and the anchor that maps the own playhead onto its capture. Owned by Lanes and
// touched by the frame worker thread only.
#pragma once

#include "engine/analysis/compare/compared_copy.h"
#include "engine/analysis/compare/kept_levels.h"
#include "engine/analysis/compare/sum_part.h"
#include "engine/analysis/envelopes/column_envelope.h"
#include "engine/analysis/meters/level_blocks.h"
#include "engine/analysis/meters/meter_blocks.h"
#include "engine/analysis/sweeps/lane_hold.h"
#include "engine/analysis/sweeps/sweep_image.h"
#include "engine/capture/channel_view.h"
#include "engine/settings/settings.h"
#include "engine/transport/musical_stamp.h"
#include "engine/transport/sweep_window.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kelmar::engine
{
class Engine;
}

namespace kelmar::engine::analysis
{

// The offset between another lane's capture frames and the own ones (scaled to the lane's rate)
// at the same musical moment. It follows small changes at once and a jump only once it persists.
struct LaneAnchor
{
    // A far offset is adopted on the call after this many far calls in a row.
    static constexpr std::int32_t kFarRuns = 100;

    // The lane frame (rateA) that shows the musical moment of own frame frameB (rateB), from the
    // two timelines' current stamps. None, with the anchor invalid, when the stamps or rates give
    // a frame that is not finite or lies beyond +-2^62 (a host's absurd position).
    std::optional<std::int64_t> map(const MusicalStamp& stampB, const MusicalStamp& stampA,
                                    double rateB, double rateA, std::uint64_t frameB) noexcept;

    std::int64_t offset = 0; // lane frame minus own frame x rateA / rateB
    bool valid = false;
    std::int32_t run = 0; // consecutive far offsets seen

private:
    std::nullopt_t invalidate() noexcept;
};

class Lane
{
public:
    // channels: of the image, 2 for a stereo own lane, else 1 (the lane channel's view).
    Lane(std::shared_ptr<Engine> laneEngine, std::int32_t channels);

    // view when the lane's engine has 2 or more input channels, else left.
    protocol::ChannelView viewFor(protocol::ChannelView view) const noexcept;

    std::shared_ptr<Engine> engine;
    SweepImage image;
    std::optional<SweepWindow> lastWindow; // the window the image was last drawn for
    std::uint64_t position = 0;            // capture frame the lane was last placed at
    LaneAnchor anchor;
    LaneHold hold;
    bool joinedFrozen = false; // appeared while frozen: not captured until the release

    // Compare: the image's levels as its compare part shifts it, and its compared copy.
    KeptLevels<ShiftKey> shiftLevels;
    ComparedCopy comparedCopy;
    // The lane frames' sweep drawing: the envelope over the sweep crop and the crop start it
    // was configured for, the readout blocks over the image (meters for the own lane only), the
    // compare part the envelope was last fully drawn under (none for a plain part) and where the
    // rolling refresh that redraws it under a new part stands.
    ColumnEnvelope envelope;
    std::uint64_t envelopeStart = 0;
    LevelBlocks levels;
    MeterBlocks meters;
    std::optional<PartShift> partKey; // none for a plain part
    std::uint64_t refreshAt = 0;
    std::uint64_t refreshLeft = 0; // samples of the envelope still to refresh
};

// The setting laneChannel as a view (mid for a value that names none).
protocol::ChannelView laneChannelOf(const Settings& settings) noexcept;

} // namespace kelmar::engine::analysis
