#include "vst3/processor.h"
#include "vst3_test_host.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <atomic>
#include <thread>

namespace kelmar::vst3
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// While the audio thread processes, the host thread may save the state, change the sample rate
// (which, while active, only stores it) and set the bus arrangement; none of it may race with
// `process`.
TEST(ProcessorThreads, HostCallsWhileActiveDoNotRaceWithProcess)
{
    // The SDK's host application does not count references: it lives on the stack.
    HostApplication host;
    IPtr<Processor> processor = owned(new Processor());
    ASSERT_EQ(processor->initialize(&host), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 128, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);

    std::atomic<bool> hostDone{false};
    std::thread audio(
        [&]
        {
            test::AudioBlock<float> block(2, 128);
            ProcessContext context{};
            context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid;
            context.sampleRate = 48000.0;
            block.data.processContext = &context;
            for (int i = 0; i < 20000 && !(i >= 2000 && hostDone.load()); ++i)
            {
                context.projectTimeMusic = i * 0.01;
                processor->process(block.data);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        IPtr<test::ScriptedStream> stream = owned(new test::ScriptedStream());
        EXPECT_EQ(processor->getState(stream), kResultOk);
        setup.sampleRate = i % 2 == 0 ? 44100.0 : 96000.0;
        EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
        SpeakerArrangement arrangement = i % 2 == 0 ? SpeakerArr::kMono : SpeakerArr::kStereo;
        EXPECT_EQ(processor->setBusArrangements(&arrangement, 1, &arrangement, 1), kResultOk);
    }
    hostDone.store(true);
    audio.join();
    processor->setActive(false);
    processor->terminate();
}

} // namespace
} // namespace kelmar::vst3
