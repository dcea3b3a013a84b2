// Test doubles of the trace layer's ports, shared by its tests.
#pragma once

#include "editor/traces/layer/layer_surface.h"

#include <string>
#include <utility>
#include <vector>

namespace kelmar::editor
{

// The two times of a draw, copied out so that a test can compare them after the RenderParams are
// gone.
struct DrawnTimes
{
    double displayTime;
    double vblankTime;
};

// Logs every call; each operation answers its scripted result (success unless told).
struct FakeGraphics final : SurfacePort
{
    bool createDeviceAndSwapChain(int width, int height) override
    {
        log.push_back("create " + size(width, height));
        return createOk;
    }
    void releaseDevice() override { log.push_back("release"); }
    Wait waitForSwapChain() override
    {
        log.push_back("wait");
        return wait;
    }
    void releaseTarget() override { log.push_back("releaseTarget"); }
    bool resizeBuffers(int width, int height) override
    {
        log.push_back("resize " + size(width, height));
        return resizeOk;
    }
    bool createTarget() override
    {
        log.push_back("target");
        return targetOk;
    }
    bool draw(int width, int height, const RenderParams& params, double ratio) override
    {
        // std::to_string writes six decimals, so the first four characters of 1.5 are 1.50;
        // expected logs must use that form.
        log.push_back("draw " + size(width, height) + " " + std::to_string(ratio).substr(0, 4));
        drawn.push_back({params.displayTime, params.vblankTime});
        // True means that the draw failed, the reverse of the other operations. The call is logged
        // and its times are kept either way.
        return drawFails;
    }
    bool deviceIntact() override
    {
        log.push_back("intact?");
        return intact;
    }
    bool present() override
    {
        log.push_back("present");
        return presentOk;
    }
    void notifyUi() override { log.push_back("notify"); }

    static std::string size(int width, int height)
    {
        return std::to_string(width) + "x" + std::to_string(height);
    }
    // Hands the log over and leaves it empty, so the next comparison sees just the calls made
    // since. drawn is not cleared and grows over the whole test.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    std::vector<DrawnTimes> drawn;
    bool createOk = true;
    Wait wait = Wait::ready;
    bool resizeOk = true;
    bool targetOk = true;
    bool drawFails = false;
    bool intact = true;
    bool presentOk = true;
};

using Log = std::vector<std::string>;

} // namespace kelmar::editor
