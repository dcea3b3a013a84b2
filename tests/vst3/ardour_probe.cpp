// Built into the probe module alone (never the real bundle): while the host runs the plug-in, a
// thread writes the live engines' names, colours and orders to the file VANTOREL_PROBE_FILE,
// one line each time they change, so that a host test sees what the controller handed over.
// Does nothing without the variable.
#include "engine/live_engines.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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
        const char* path = std::getenv("VANTOREL_PROBE_FILE");
        if (path != nullptr && *path != 0)
            thread_ = std::thread([this, file = std::string(path)] { run(file); });
    }
    ~Probe()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run(const std::string& path)
    {
        std::string last;
        while (!stop_.load())
        {
            try
            {
                std::string now = describe();
                if (now != last)
                {
                    std::ofstream(path, std::ios::app) << now << '\n';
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
