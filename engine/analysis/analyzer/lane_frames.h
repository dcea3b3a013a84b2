// LaneFrames: the multi display's frames, one trace per lane, over a placed window or over the
// lanes' beats sweeps. The frame road hands the multi display's frames to it; until the lane
// frames are drawn it writes none and answers false. Frame worker thread only.
#pragma once

#include "engine/analysis/commands.h"
#include "engine/analysis/window.h"
#include "engine/sample_source.h"
#include "engine/settings.h"
#include "engine/sweep_window.h"

#include <cstdint>
#include <vector>

namespace kelmar::engine::analysis
{

class LaneFrames
{
public:
    // The trigger and free time bases: every lane over the own window.
    bool renderWindow(const SampleSource& /*source*/, const Window& /*window*/,
                      std::uint64_t /*span*/, double /*sampleRate*/, const Settings& /*settings*/,
                      const Commands& /*commands*/, std::vector<std::uint8_t>& /*out*/)
    {
        return false;
    }

    // The beats time base: every lane's sweep image over [from, to) of the own one.
    bool drawSweep(const Settings& /*settings*/, const Commands& /*commands*/,
                   const SweepWindow& /*window*/, double /*from*/, double /*to*/,
                   std::uint32_t /*laneSet*/, std::vector<std::uint8_t>& /*out*/)
    {
        return false;
    }
};

} // namespace kelmar::engine::analysis
