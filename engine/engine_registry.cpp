/*
 * Issues random tokens for engines and resolves them again through one map under one mutex; the
 * free functions at the end forward to a process-wide instance. An entry does not keep its engine
 * alive, so it can outlast the engine until unregisterEngine erases it, and a lookup then yields
 * null.
 */
#include "engine/engine_registry.h"

namespace kelmar::engine
{

EngineRegistry::EngineRegistry() : generator_(std::random_device{}()) {}

std::uint64_t EngineRegistry::registerEngine(const std::shared_ptr<Engine>& engine)
{
    const std::lock_guard lock(mutex_);
    // Zero forces the first draw; the loop repeats on 0 or on a token still in the map, even one
    // whose engine has expired.
    std::uint64_t token = 0;
    while (token == 0 || engines_.contains(token))
        token = generator_();
    engines_.emplace(token, engine);
    return token;
}

std::shared_ptr<Engine> EngineRegistry::findEngine(std::uint64_t token) const
{
    const std::lock_guard lock(mutex_);
    const auto entry = engines_.find(token);
    return entry == engines_.end() ? nullptr : entry->second.lock();
}

void EngineRegistry::unregisterEngine(std::uint64_t token)
{
    const std::lock_guard lock(mutex_);
    engines_.erase(token);
}

EngineRegistry& EngineRegistry::instance()
{
    static EngineRegistry registry;
    return registry;
}

std::uint64_t registerEngine(const std::shared_ptr<Engine>& engine)
{
    return EngineRegistry::instance().registerEngine(engine);
}

std::shared_ptr<Engine> findEngine(std::uint64_t token)
{
    return EngineRegistry::instance().findEngine(token);
}

void unregisterEngine(std::uint64_t token)
{
    EngineRegistry::instance().unregisterEngine(token);
}

} // namespace kelmar::engine
