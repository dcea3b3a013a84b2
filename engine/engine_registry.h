// EngineRegistry: maps a random, non-zero 64-bit token to an engine, so that a processor can hand
// its engine to its controller by token. Holds weak references only. Callable from any thread
// except the audio thread. The token is a capability: it is never logged or written anywhere but
// the message that carries it to the controller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace kelmar::engine
{

class Engine;

class EngineRegistry
{
public:
    // Seeds the generator once from the system's non-deterministic random device.
    EngineRegistry();

    // A fresh token, never 0 and never one that is in use.
    std::uint64_t registerEngine(const std::shared_ptr<Engine>& engine);
    // The engine of the token; empty for an unknown token or an engine that is gone.
    std::shared_ptr<Engine> findEngine(std::uint64_t token) const;
    void unregisterEngine(std::uint64_t token);

    // The process-wide registry, made on first use.
    static EngineRegistry& instance();

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::weak_ptr<Engine>> engines_;
    std::mt19937_64 generator_;
};

// The process-wide registry's operations.
std::uint64_t registerEngine(const std::shared_ptr<Engine>& engine);
std::shared_ptr<Engine> findEngine(std::uint64_t token);
void unregisterEngine(std::uint64_t token);

} // namespace kelmar::engine
