// PluginFactory: the module's IPluginFactory2 over a fixed class table (`FactoryData`). The host
// reaches the one process-wide factory through GetPluginFactory; any host thread may call it.
#pragma once

#include <pluginterfaces/base/ipluginbase.h>

#include <array>

namespace kelmar::vst3
{

// One creatable class: what the host is told about it, and how it is made.
struct FactoryClass
{
    Steinberg::PClassInfo2 info;
    // Answers a new object holding one reference, or null; may throw.
    Steinberg::FUnknown* (*create)(void* context);
};

struct FactoryData
{
    Steinberg::PFactoryInfo factoryInfo;
    std::array<FactoryClass, 2> classes;
};

// The product's table: the processor, then the controller.
const FactoryData& factoryData();

class PluginFactory final : public Steinberg::IPluginFactory2
{
public:
    explicit PluginFactory(const FactoryData& data) : data_(data) {}
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId,
                                                 void** obj) override;
    // The factory lives as long as the module: counting references changes nothing.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index,
                                               Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index,
                                                Steinberg::PClassInfo2* info) override;
    // kResultOk with *obj set; kNoInterface for an unknown class or interface (then *obj is
    // null); kInvalidArgument for null arguments; kInternalError when making the object throws.
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid,
                                                 Steinberg::FIDString interfaceId,
                                                 void** obj) override;

private:
    const FactoryData& data_;
};

// The process-wide factory over `factoryData`, made on the first call.
PluginFactory& pluginFactory();

} // namespace kelmar::vst3
