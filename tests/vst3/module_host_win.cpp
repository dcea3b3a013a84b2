// A small Windows host: it loads the plug-in's bundle the way a VST 3 host does (LoadLibrary of
// Contents/x86_64-win/<name>.vst3, InitDll, the factory, ExitDll) and reaches the plug-in only
// through the module's exports and VST 3 interfaces. It reads the class table, connects a processor
// to a controller, runs a block through the processor and moves its state into a second one.
// Argument: the bundle folder.
#include "vst3/class_ids.h"
#include "vst3_test_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <windows.h>

namespace kelmar::vst3
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

std::string bundlePath;

// The module while it is loaded; the environment loads it before the tests and unloads it after.
struct Module
{
    HMODULE handle = nullptr;
    using GetFactory = IPluginFactory*(PLUGIN_API*)();
    GetFactory getPluginFactory = nullptr;
    bool (*initDll)() = nullptr;
    bool (*exitDll)() = nullptr;
};
Module module;

template <typename Function>
Function exported(const char* name)
{
    // The exports are plain functions; their addresses come back as FARPROC.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module.handle, name)));
}

class ModuleEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::string path = bundlePath + "/Contents/x86_64-win/" +
                                 bundlePath.substr(bundlePath.find_last_of("/\\") + 1);
        module.handle = LoadLibraryA(path.c_str());
        ASSERT_NE(module.handle, nullptr) << path << ": error " << GetLastError();
        module.getPluginFactory = exported<Module::GetFactory>("GetPluginFactory");
        module.initDll = exported<bool (*)()>("InitDll");
        module.exitDll = exported<bool (*)()>("ExitDll");
        ASSERT_NE(module.getPluginFactory, nullptr);
        ASSERT_NE(module.initDll, nullptr);
        ASSERT_NE(module.exitDll, nullptr);
        ASSERT_TRUE(module.initDll());
    }

    void TearDown() override
    {
        if (module.handle == nullptr)
        {
            return;
        }
        if (module.exitDll != nullptr)
        {
            EXPECT_TRUE(module.exitDll());
            EXPECT_FALSE(module.exitDll()) << "an exit without its entry must fail";
        }
        EXPECT_TRUE(FreeLibrary(module.handle));
    }
};

IPtr<IPluginFactory2> factory()
{
    IPluginFactory* plain = module.getPluginFactory();
    EXPECT_NE(plain, nullptr);
    return FUnknownPtr<IPluginFactory2>(plain);
}

template <typename Interface>
IPtr<Interface> create(const FUID& classId)
{
    Interface* object = nullptr;
    const tresult result = factory()->createInstance(classId.toTUID(), Interface::iid,
                                                     reinterpret_cast<void**>(&object));
    EXPECT_EQ(result, kResultOk);
    return owned(object);
}

TEST(ModuleHost, ReadsTheClassTable)
{
    IPtr<IPluginFactory2> plugins = factory();
    ASSERT_TRUE(plugins);
    PFactoryInfo info;
    ASSERT_EQ(plugins->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Kelmar Audio");

    ASSERT_EQ(plugins->countClasses(), 2);
    const FUID ids[] = {kProcessorClassId, kControllerClassId};
    const char* categories[] = {"Audio Module Class", "Component Controller Class"};
    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        PClassInfo2 entry;
        ASSERT_EQ(plugins->getClassInfo2(i, &entry), kResultOk);
        EXPECT_EQ(FUID::fromTUID(entry.cid), ids[i]);
        EXPECT_STREQ(entry.name, "Vantorel");
        EXPECT_STREQ(entry.category, categories[i]);
    }
}

TEST(ModuleHost, ProcessesAudioAndMovesItsState)
{
    // The SDK's host application does not count references: it lives on the stack.
    HostApplication host;
    IPtr<IComponent> component = create<IComponent>(kProcessorClassId);
    IPtr<IEditController> controller = create<IEditController>(kControllerClassId);
    ASSERT_TRUE(component && controller);
    ASSERT_EQ(component->initialize(&host), kResultOk);
    ASSERT_EQ(controller->initialize(&host), kResultOk);

    TUID controllerId;
    ASSERT_EQ(component->getControllerClassId(controllerId), kResultOk);
    EXPECT_EQ(FUID::fromTUID(controllerId), kControllerClassId);
    FUnknownPtr<IConnectionPoint> componentPoint(component);
    FUnknownPtr<IConnectionPoint> controllerPoint(controller);
    ASSERT_TRUE(componentPoint && controllerPoint);
    EXPECT_EQ(controllerPoint->connect(componentPoint), kResultOk);
    EXPECT_EQ(componentPoint->connect(controllerPoint), kResultOk);

    FUnknownPtr<IAudioProcessor> processor(component);
    ASSERT_TRUE(processor);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    ASSERT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    test::AudioBlock<float> block(2, 512);
    EXPECT_EQ(processor->process(block.data), kResultOk);
    EXPECT_EQ(block.output, block.input);
    EXPECT_EQ(block.outputBus.silenceFlags, 0u);
    ASSERT_EQ(component->setActive(false), kResultOk);

    // A state that differs from the defaults, moved into a second processor and saved again.
    IPtr<test::ScriptedStream> saved = owned(new test::ScriptedStream());
    ASSERT_EQ(component->getState(saved), kResultOk);
    nlohmann::json document = nlohmann::json::parse(saved->data);
    document["settings"]["triggerLevel"] = 0.25;
    document["settings"]["concertPitch"] = 432.0;
    IPtr<test::ScriptedStream> edited = owned(new test::ScriptedStream(document.dump()));
    IPtr<IComponent> second = create<IComponent>(kProcessorClassId);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->initialize(&host), kResultOk);
    EXPECT_EQ(second->setState(edited), kResultOk);
    IPtr<test::ScriptedStream> resaved = owned(new test::ScriptedStream());
    EXPECT_EQ(second->getState(resaved), kResultOk);
    EXPECT_EQ(nlohmann::json::parse(resaved->data), document);
    EXPECT_EQ(second->terminate(), kResultOk);

    EXPECT_EQ(componentPoint->disconnect(controllerPoint), kResultOk);
    EXPECT_EQ(controllerPoint->disconnect(componentPoint), kResultOk);
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}

// A structured exception that nothing handled (an access violation in the module, say) ends the
// process; say which before it does.
LONG WINAPI reportUnhandled(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    std::fprintf(stderr, "unhandled structured exception 0x%08lx at %p\n", record.ExceptionCode,
                 record.ExceptionAddress);
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace
} // namespace kelmar::vst3

int main(int argc, char** argv)
{
    SetUnhandledExceptionFilter(kelmar::vst3::reportUnhandled);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s BUNDLE.vst3\n", argv[0]);
        return 2;
    }
    kelmar::vst3::bundlePath = argv[1];
    ::testing::AddGlobalTestEnvironment(new kelmar::vst3::ModuleEnvironment());
    return RUN_ALL_TESTS();
}
