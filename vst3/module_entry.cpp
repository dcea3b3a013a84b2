// The module's exports: the factory, and the entry and exit calls that a host makes when it loads
// and unloads the module (ModuleEntry/ModuleExit here, InitDll/ExitDll on Windows). Nothing of the
// plug-in's own happens at entry or exit; the calls only count, so that an unbalanced exit fails.
#include "vst3/plugin_factory.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <atomic>
#include <cstdint>

namespace
{

std::atomic<std::int32_t> entries{0};

bool enter()
{
    entries.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool leave()
{
    std::int32_t count = entries.load(std::memory_order_relaxed);
    while (count > 0)
    {
        if (entries.compare_exchange_weak(count, count - 1, std::memory_order_relaxed))
        {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C"
{

    SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        return &kelmar::vst3::pluginFactory();
    }

#if SMTG_OS_WINDOWS
    SMTG_EXPORT_SYMBOL bool InitDll()
    {
        return enter();
    }
    SMTG_EXPORT_SYMBOL bool ExitDll()
    {
        return leave();
    }
#else
    SMTG_EXPORT_SYMBOL bool ModuleEntry(void*)
    {
        return enter();
    }
    SMTG_EXPORT_SYMBOL bool ModuleExit()
    {
        return leave();
    }
#endif

} // extern "C"
