/*
 * Builds the table of two classes once and answers the host's factory calls from it. A host reads
 * the entries by index, then passes an entry's class id to createInstance, which finds that entry
 * again and calls its create function. The table and the factory are function-local statics that
 * nothing here writes to once they are made, so the queries take no lock.
 */
#include "vst3/plugin_factory.h"

#include "vst3/class_ids.h"
#include "vst3/controller.h"
#include "vst3/processor.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cstring>

namespace kelmar::vst3
{

using namespace Steinberg;

namespace
{

constexpr const char8* kVendor = "Kelmar Audio";
constexpr const char8* kProductName = "Vantorel";
constexpr const char8* kVersion = VANTOREL_VERSION;
constexpr const char8* kSdkVersion = "VST 3.8.1";

PClassInfo2 classInfo(const FUID& id, const char8* category, const char8* subCategories)
{
    // The PClassInfo2 constructor copies the id's bytes, so this local array need not outlive the
    // call.
    TUID cid;
    id.toTUID(cid);
    return PClassInfo2(cid, PClassInfo::kManyInstances, category, kProductName, 0, subCategories,
                       "", kVersion, kSdkVersion);
}

FactoryData makeFactoryData()
{
    return FactoryData{
        PFactoryInfo(kVendor, "", "", PFactoryInfo::kUnicode),
        {{
            {classInfo(kProcessorClassId, kVstAudioEffectClass, Vst::PlugType::kFxAnalyzer),
             &Processor::createInstance},
            {classInfo(kControllerClassId, kVstComponentControllerClass, ""),
             &Controller::createInstance},
        }},
    };
}

const FactoryClass* classAt(const FactoryData& data, int32 index)
{
    // The sign is checked before the cast to size_t, where -1 would become a huge index. With two
    // classes, 0 and 1 pass and 2 gives null.
    if (index < 0 || index >= static_cast<int32>(data.classes.size()))
    {
        return nullptr;
    }
    return &data.classes[static_cast<std::size_t>(index)];
}

} // namespace

const FactoryData& factoryData()
{
    static const FactoryData data = makeFactoryData();
    return data;
}

PluginFactory& pluginFactory()
{
    // factoryData() finishes inside this initialiser, so the table exists before the factory binds
    // its reference to it and is destroyed after the factory.
    static PluginFactory factory(factoryData());
    return factory;
}

tresult PLUGIN_API PluginFactory::queryInterface(const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
    {
        return kInvalidArgument;
    }
    // The three interfaces form one inheritance chain, so a single pointer serves them all. There
    // is no addRef, because the factory's count is fixed.
    if (FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, IPluginFactory2::iid))
    {
        *obj = static_cast<IPluginFactory2*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (info == nullptr)
    {
        return kInvalidArgument;
    }
    *info = data_.factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API PluginFactory::countClasses()
{
    return static_cast<int32>(data_.classes.size());
}

tresult PLUGIN_API PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    const FactoryClass* entry = classAt(data_, index);
    if (info == nullptr || entry == nullptr)
    {
        return kInvalidArgument;
    }
    const PClassInfo2& full = entry->info;
    // PClassInfo is the shorter record, so its fields are copied one by one. Each size is that of
    // the destination array.
    std::memcpy(info->cid, full.cid, sizeof(TUID));
    info->cardinality = full.cardinality;
    std::memcpy(info->category, full.category, sizeof(info->category));
    std::memcpy(info->name, full.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    const FactoryClass* entry = classAt(data_, index);
    if (info == nullptr || entry == nullptr)
    {
        return kInvalidArgument;
    }
    *info = entry->info;
    return kResultOk;
}

tresult PLUGIN_API PluginFactory::createInstance(FIDString cid, FIDString interfaceId, void** obj)
{
    if (obj == nullptr)
    {
        return kInvalidArgument;
    }
    *obj = nullptr;
    if (cid == nullptr || interfaceId == nullptr)
    {
        return kInvalidArgument;
    }
    for (const FactoryClass& entry : data_.classes)
    {
        // Despite its string type, cid points to 16 raw bytes that may include zeros, so it is
        // compared as an id and not as text.
        if (!FUnknownPrivate::iidEqual(entry.info.cid, cid))
        {
            continue;
        }
        FUnknown* instance = nullptr;
        // An exception must not cross into the host. *obj is already null at this point.
        try
        {
            instance = entry.create(nullptr);
        }
        catch (...)
        {
            return kInternalError;
        }
        if (instance == nullptr)
        {
            return kNoInterface;
        }
        // create handed over one reference and a successful queryInterface adds the host's own.
        // Releasing the first leaves the host as owner; after a refused interface it gives up the
        // only reference, so the object does not leak.
        const tresult result = instance->queryInterface(interfaceId, obj);
        instance->release();
        if (result != kResultOk)
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

} // namespace kelmar::vst3
