// Built into the probe module alone (never the real bundle): while the host runs the plug-in, a
// thread writes the live engines' names, colours and orders to the file VANTOREL_PROBE_FILE,
// one line each time they change, so that a host test sees what the controller handed over.
// Does nothing without the variable.
#include "tests/vst3/ardour_probe.h"

#include "engine/live_engines.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace kelmar::vst3::probe
{

namespace
{

const char* path() noexcept
{
    const char* value = std::getenv("VANTOREL_PROBE_FILE");
    return value != nullptr && *value != 0 ? value : nullptr;
}

std::mutex fileMutex;

} // namespace

bool recording()
{
    return path() != nullptr;
}

void record(std::initializer_list<std::string_view> parts) noexcept
{
    const char* file = path();
    if (file == nullptr)
        return;
    try
    {
        std::string line;
        for (std::string_view part : parts)
            line += part;
        line += '\n';
        const std::lock_guard<std::mutex> lock(fileMutex);
        std::ofstream(file, std::ios::app) << line;
    }
    catch (...)
    {
    }
}

} // namespace kelmar::vst3::probe

namespace
{

std::string describe()
{
    std::string line = "engines:";
    for (const kelmar::engine::EngineListing& e : kelmar::engine::liveEngines().snapshot())
    {
        char colour[16] = "none";
        if (e.colour)
            std::snprintf(colour, sizeof(colour), "%06x", static_cast<unsigned>(*e.colour));
        line += " [" + e.name + "|" + colour + "|" +
                (e.order ? std::to_string(*e.order) : std::string("none")) + "]";
    }
    return line;
}

class Probe
{
public:
    Probe()
    {
        if (kelmar::vst3::probe::recording())
            thread_ = std::thread([this] { run(); });
    }
    ~Probe()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run()
    {
        std::string last;
        while (!stop_.load())
        {
            try
            {
                std::string now = describe();
                if (now != last)
                {
                    kelmar::vst3::probe::record({now});
                    last = std::move(now);
                }
            }
            catch (...)
            {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Probe probe;

} // namespace
