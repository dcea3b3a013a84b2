/*
 * Queries the plug-in's class factory directly, without loading a module, and creates both of its
 * classes through it. The listing tests read the vendor and the two class entries that a host sees
 * before it creates anything. The creation tests then pass the same class IDs back to the factory
 * and take ownership of what it returns. The remaining checks feed it unknown IDs, unsupported
 * interfaces, bad indexes and null pointers, and look at both the result code and the output
 * pointer.
 */
#include "vst3/class_ids.h"
#include "vst3/plugin_factory.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cstring>
#include <string>

namespace kelmar::vst3
{
namespace
{

using namespace Steinberg;

// Returns the raw ID bytes that createInstance takes. The pointer leads into `id` itself, so it is
// valid just as long as that FUID lives; pass constants or named locals.
const char* tuidOf(const FUID& id)
{
    return id.toTUID();
}

TEST(PluginFactory, AnswersTheFactoryInterfacesOnly)
{
    PluginFactory& factory = pluginFactory();
    void* object = nullptr;
    EXPECT_EQ(factory.queryInterface(IPluginFactory2::iid, &object), kResultOk);
    EXPECT_EQ(object, static_cast<IPluginFactory2*>(&factory));
    // `object` still holds the factory pointer from the successful query, so the null below shows
    // that a refusal clears it.
    EXPECT_EQ(factory.queryInterface(IPluginFactory3::iid, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
}

TEST(PluginFactory, DescribesTheVendor)
{
    PFactoryInfo info;
    ASSERT_EQ(pluginFactory().getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Kelmar Audio");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(pluginFactory().getFactoryInfo(nullptr), kInvalidArgument);
}

TEST(PluginFactory, ListsTheProcessorThenTheController)
{
    struct Row
    {
        FUID id;
        const char* category;
        const char* subCategories;
    };
    // The order matters: row i is compared with class index i, so the processor must stay at 0 and
    // the controller at 1.
    const Row rows[] = {{kProcessorClassId, "Audio Module Class", "Fx|Analyzer"},
                        {kControllerClassId, "Component Controller Class", ""}};
    PluginFactory& factory = pluginFactory();
    ASSERT_EQ(factory.countClasses(), 2);
    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        PClassInfo2 info;
        ASSERT_EQ(factory.getClassInfo2(i, &info), kResultOk);
        EXPECT_EQ(FUID::fromTUID(info.cid), rows[i].id);
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(info.category, rows[i].category);
        EXPECT_STREQ(info.name, "Vantorel");
        EXPECT_EQ(info.classFlags, 0u);
        EXPECT_STREQ(info.subCategories, rows[i].subCategories);
        // The class entry leaves its vendor empty, so the vendor from the factory info applies.
        EXPECT_STREQ(info.vendor, "");
        EXPECT_STREQ(info.version, "0.12.2");
        EXPECT_STREQ(info.sdkVersion, "VST 3.8.1");

        // The older, shorter class description must name the same class as the extended one at the
        // same index.
        PClassInfo basic;
        ASSERT_EQ(factory.getClassInfo(i, &basic), kResultOk);
        // A TUID is 16 raw bytes without a terminator, so it is compared as memory and not as a
        // string.
        EXPECT_EQ(std::memcmp(basic.cid, info.cid, sizeof(TUID)), 0);
        EXPECT_EQ(basic.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(basic.category, rows[i].category);
        EXPECT_STREQ(basic.name, "Vantorel");
    }
    PClassInfo2 info;
    // With two classes the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(factory.getClassInfo2(2, &info), kInvalidArgument);
    EXPECT_EQ(factory.getClassInfo2(-1, &info), kInvalidArgument);
    EXPECT_EQ(factory.getClassInfo(0, nullptr), kInvalidArgument);
}

TEST(PluginFactory, CreatesTheProcessorNamingTheController)
{
    void* object = nullptr;
    ASSERT_EQ(
        pluginFactory().createInstance(tuidOf(kProcessorClassId), Vst::IComponent::iid, &object),
        kResultOk);
    // createInstance hands over one reference; `owned` adopts it without adding another, so the
    // component is released when the test ends.
    IPtr<Vst::IComponent> component = owned(static_cast<Vst::IComponent*>(object));
    TUID controller;
    ASSERT_EQ(component->getControllerClassId(controller), kResultTrue);
    EXPECT_EQ(FUID::fromTUID(controller), kControllerClassId);

    FUnknownPtr<Vst::IAudioProcessor> processor(component);
    EXPECT_TRUE(processor);
}

TEST(PluginFactory, CreatesTheController)
{
    void* object = nullptr;
    ASSERT_EQ(pluginFactory().createInstance(tuidOf(kControllerClassId),
                                             tuidOf(Vst::IEditController::iid), &object),
              kResultOk);
    IPtr<Vst::IEditController> controller = owned(static_cast<Vst::IEditController*>(object));
    EXPECT_TRUE(controller);
}

TEST(PluginFactory, RefusesUnknownClassesAndInterfaces)
{
    // A non-null start value makes the null check meaningful: the pointer is null afterwards
    // because the factory wrote it.
    void* object = reinterpret_cast<void*>(1);
    const FUID unknown(1, 2, 3, 4);
    EXPECT_EQ(
        pluginFactory().createInstance(tuidOf(unknown), tuidOf(Vst::IComponent::iid), &object),
        kNoInterface);
    EXPECT_EQ(object, nullptr);

    // The first refusal cleared the pointer, so it is set again before the second one, where the
    // class is known but lacks the interface.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(pluginFactory().createInstance(tuidOf(kControllerClassId),
                                             tuidOf(Vst::IAudioProcessor::iid), &object),
              kNoInterface);
    EXPECT_EQ(object, nullptr);
    // Null IDs get a different result from unknown ones: kInvalidArgument instead of kNoInterface.
    EXPECT_EQ(pluginFactory().createInstance(nullptr, tuidOf(Vst::IComponent::iid), &object),
              kInvalidArgument);
    EXPECT_EQ(pluginFactory().createInstance(tuidOf(kProcessorClassId), nullptr, &object),
              kInvalidArgument);
}

} // namespace
} // namespace kelmar::vst3
