/*
 * Drives the audio processor through its VST 3 interfaces and watches the effects in the engine
 * behind it. On connect the processor sends its peer a message with a token; the fixture turns
 * that token into the engine through the registry, which lets the tests read the ring, block clock
 * and timeline that `process` writes. Setup calls decide the ring's size and rate, and the last
 * good setup outlives terminate. State travels through scripted streams that can deliver short,
 * fail, lie about counts or throw. Most table tests reuse one processor across their rows, so the
 * order of the rows is part of the test.
 */
#include "engine/engine.h"
#include "engine/engine_registry.h"
#include "engine/live_engines.h"
#include "vst3/class_ids.h"
#include "vst3/processor.h"
#include "vst3/state_stream.h"
#include "vst3_test_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelmar::vst3
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::AudioBlock;
using test::RecordingPeer;
using test::ScriptedStream;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What only a broken host sends: a message whose attribute list is null.
class MessageWithoutAttributes : public FObject, public IMessage
{
public:
    // This is the ID that the SDK's base class answers by reading the attribute list, so the
    // processor has to refuse the message before the base sees it.
    const char* PLUGIN_API getMessageID() override { return "TextMessage"; }
    void PLUGIN_API setMessageID(const char*) override {}
    IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }

    // The macros supply reference counting and the interface query for IMessage, which is what
    // lets an IPtr own the object.
    OBJ_METHODS(MessageWithoutAttributes, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IMessage)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// An initialized processor connected to a recording peer, and the engine its token names.
class ProcessorTest : public ::testing::Test
{
protected:
    // The SDK's host application does not count references: it lives as a plain member.
    HostApplication host;
    IPtr<Processor> processor = owned(new Processor());
    IPtr<RecordingPeer> peer = owned(new RecordingPeer());
    std::shared_ptr<engine::Engine> engine;

    // The order is fixed: initialize makes the engine, and connect sends its token. A failed
    // assertion here makes GoogleTest skip the test body, so tests can use `engine` without
    // checking it.
    void SetUp() override
    {
        ASSERT_EQ(processor->initialize(&host), kResultOk);
        ASSERT_EQ(processor->connect(peer), kResultOk);
        ASSERT_EQ(peer->received.size(), 1u);
        ASSERT_TRUE(peer->received[0].token.has_value());
        // The message carries the token as a signed 64-bit attribute; the registry takes it
        // unsigned.
        engine = engine::findEngine(static_cast<std::uint64_t>(*peer->received[0].token));
        ASSERT_TRUE(engine);
    }
    // Runs before the members are destroyed, so the fixture still holds its engine reference while
    // the processor terminates.
    void TearDown() override { processor->terminate(); }

    // Reads captured frames back from the ring, starting at an absolute frame number. The buffer
    // is filled with -1, so a frame that the read left out cannot pass for silence.
    std::vector<float> captured(int32 channel, std::uint64_t start, std::size_t frames) const
    {
        std::vector<float> out(frames, -1.0f);
        EXPECT_TRUE(engine->ring.read(channel, start, std::span<float>(out)));
        return out;
    }

    // Calls setupProcessing for realtime blocks of up to 512 frames; the tests vary just the rate
    // and the sample size.
    tresult setup(double rate, int32 sampleSize = kSample32)
    {
        ProcessSetup s{kRealtime, sampleSize, 512, rate};
        return processor->setupProcessing(s);
    }

    // Returns the text that getState wrote to an empty stream.
    std::string savedState()
    {
        IPtr<ScriptedStream> stream = owned(new ScriptedStream());
        EXPECT_EQ(processor->getState(stream), kResultOk);
        return stream->data;
    }
};

// Narrows samples to float, which gives the values expected in the ring after a 64-bit block.
template <typename Sample>
std::vector<float> asFloats(const std::vector<Sample>& samples)
{
    return std::vector<float>(samples.begin(), samples.end());
}

TEST_F(ProcessorTest, HasOneStereoInputAndOutputAndNoLatencyTailOrEvents)
{
    const struct
    {
        BusDirection direction;
        const char16_t* name;
    } buses[] = {{kInput, u"Input"}, {kOutput, u"Output"}};
    for (const auto& bus : buses)
    {
        ASSERT_EQ(processor->getBusCount(kAudio, bus.direction), 1);
        BusInfo info{};
        ASSERT_EQ(processor->getBusInfo(kAudio, bus.direction, 0, info), kResultTrue);
        EXPECT_EQ(info.channelCount, 2);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
        // The SDK stores the name in a fixed array; building a string from the pointer stops at
        // its terminator.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.name)), bus.name);
        EXPECT_EQ(processor->getBusCount(kEvent, bus.direction), 0);
    }
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    EXPECT_EQ(processor->getTailSamples(), 0u);
    EXPECT_EQ(processor->setProcessing(true), kNotImplemented);
    // Nothing is requested from the host, yet a context that does arrive is used, as the timeline
    // tests show.
    EXPECT_EQ(processor->getProcessContextRequirements(), 0u);
    TUID controller;
    ASSERT_EQ(processor->getControllerClassId(controller), kResultTrue);
    EXPECT_EQ(FUID::fromTUID(controller), kControllerClassId);
}

TEST_F(ProcessorTest, AcceptsOneMonoOrStereoBusEqualOnBothSides)
{
    constexpr SpeakerArrangement kMono = SpeakerArr::kMono, kStereo = SpeakerArr::kStereo,
                                 k51 = SpeakerArr::k51;
    struct Case
    {
        std::vector<SpeakerArrangement> inputs, outputs;
        tresult result;
        int32 inputChannels; // afterwards; a refusal keeps the previous count
    };
    // The rows build on each other. Row 0 sets mono, so the refusal in row 1 must leave 1 channel;
    // row 2 sets stereo, and the later refusals must leave 2.
    const std::vector<Case> cases = {
        {{kMono}, {kMono}, kResultOk, 1},
        {{kStereo}, {kMono}, kResultFalse, 1},
        {{kStereo}, {kStereo}, kResultOk, 2},
        {{kMono}, {kStereo}, kResultFalse, 2},
        {{kStereo, kStereo}, {kStereo, kStereo}, kResultFalse, 2},
        {{kStereo, kStereo}, {kStereo}, kResultFalse, 2},
        {{k51}, {k51}, kResultFalse, 2},
        {{}, {}, kResultFalse, 2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        // setBusArrangements takes pointers to non-const arrangements, so it gets a copy of the
        // row.
        Case c = cases[i];
        EXPECT_EQ(processor->setBusArrangements(c.inputs.data(), int32(c.inputs.size()),
                                                c.outputs.data(), int32(c.outputs.size())),
                  c.result);
        // The channel count must reach the engine as well as the bus, so both are checked after
        // each row.
        EXPECT_EQ(engine->inputChannels.load(), c.inputChannels);
        SpeakerArrangement input = 0, output = 0;
        ASSERT_EQ(processor->getBusArrangement(kInput, 0, input), kResultTrue);
        ASSERT_EQ(processor->getBusArrangement(kOutput, 0, output), kResultTrue);
        EXPECT_EQ(input, c.inputChannels == 1 ? kMono : kStereo);
        EXPECT_EQ(output, input);
    }
}

TEST_F(ProcessorTest, ProcessesThirtyTwoAndSixtyFourBitSamplesOnly)
{
    // kSample32 is 0 and kSample64 is 1, so 2 and -1 are the nearest values outside the range.
    const std::pair<int32, tresult> cases[] = {
        {kSample32, kResultTrue}, {kSample64, kResultTrue}, {2, kResultFalse}, {-1, kResultFalse}};
    for (const auto& [size, expected] : cases)
    {
        EXPECT_EQ(processor->canProcessSampleSize(size), expected) << size;
    }
}

TEST_F(ProcessorTest, SizesTheRingOnlyWhileInactiveAndIgnoresRatesThatAreNotPositive)
{
    struct Case
    {
        bool active;
        double rate;
        std::uint64_t capacity;
        double storedRate;
    };
    // The rows share one engine. In row 3 the processor is active: the rate becomes 384000 but the
    // ring keeps the 1048576 frames it got at 44100. The next four rows are inactive again, yet
    // their unusable rates change neither value, so the ring does not catch up with the stored
    // 384000. The last row brings a valid rate, and the ring grows to 2097152.
    const std::vector<Case> cases = {
        {false, 48000.0, 1048576, 48000.0},  {false, 384000.0, 2097152, 384000.0},
        {false, 44100.0, 1048576, 44100.0},  {true, 384000.0, 1048576, 384000.0},
        {false, 0.0, 1048576, 384000.0},     {false, -1.0, 1048576, 384000.0},
        {false, kNaN, 1048576, 384000.0},    {false, kInf, 1048576, 384000.0},
        {false, 215884.0, 2097152, 215884.0}};
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        processor->setActive(cases[i].active);
        // An ignored rate still answers kResultOk; what shows that it was ignored is the unchanged
        // stored rate.
        EXPECT_EQ(setup(cases[i].rate), kResultOk);
        EXPECT_EQ(engine->ring.capacity(), cases[i].capacity);
        EXPECT_EQ(engine->sampleRate.load(), cases[i].storedRate);
    }
}

TEST_F(ProcessorTest, StoresNothingForASetupWithAnUnknownSampleSize)
{
    // At an accepted sample size this rate would have grown the ring to 2097152 frames and
    // replaced the default of 48000.
    EXPECT_EQ(setup(384000.0, 2), kResultFalse);
    EXPECT_EQ(engine->ring.capacity(), 1048576u);
    EXPECT_EQ(engine->sampleRate.load(), 48000.0);
}

TEST_F(ProcessorTest, CopiesSeparateBuffersAndCapturesTheInput)
{
    for (const bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace);
        // The ring keeps counting across both passes: the first starts at frame 0 and the second
        // at 64, so the stamps read 64 and 128.
        const std::uint64_t start = engine->ring.newest();
        AudioBlock<float> block(2, 64, inPlace);
        ASSERT_EQ(processor->process(block.data), kResultOk);
        for (int32 c = 0; c < 2; ++c)
        {
            // The output is read through the pointers that the processor was given, which is right
            // for separate and for shared buffers.
            EXPECT_EQ(std::vector<float>(block.outputPointers[c], block.outputPointers[c] + 64),
                      block.input[c]);
            EXPECT_EQ(captured(c, start, 64), block.input[c]);
        }
        EXPECT_EQ(block.outputBus.silenceFlags, 0u);
        const auto stamp = engine->blockClock.read();
        ASSERT_TRUE(stamp.has_value());
        EXPECT_EQ(stamp->frames, start + 64);
        EXPECT_TRUE(stamp->realtime);
    }
}

TEST_F(ProcessorTest, CopiesAndCapturesSixtyFourBitBlocksAsFloats)
{
    AudioBlock<double> block(2, 48);
    // Offline mode must reach the block clock: the stamp's realtime flag is false here and true in
    // the test above.
    block.data.processMode = kOffline;
    ASSERT_EQ(processor->process(block.data), kResultOk);
    for (int32 c = 0; c < 2; ++c)
    {
        // The output is compared at full 64-bit precision; just the captured copy is narrowed to
        // float.
        EXPECT_EQ(block.output[c], block.input[c]);
        EXPECT_EQ(captured(c, 0, 48), asFloats(block.input[c]));
    }
    EXPECT_FALSE(engine->blockClock.read()->realtime);
}

TEST_F(ProcessorTest, CapturesAChannelFlaggedSilentAsZerosAndPassesTheFlags)
{
    AudioBlock<float> block(2, 32);
    // Bit n stands for channel n, so 0b10 marks the right channel. The flag decides what is
    // captured there, while the buffer is still copied to the output as it is.
    block.inputBus.silenceFlags = 0b10;
    ASSERT_EQ(processor->process(block.data), kResultOk);
    EXPECT_EQ(captured(0, 0, 32), block.input[0]);
    EXPECT_EQ(captured(1, 0, 32), std::vector<float>(32, 0.0f));
    EXPECT_EQ(block.output[1], block.input[1]);
    EXPECT_EQ(block.outputBus.silenceFlags, 0b10u);
}

TEST_F(ProcessorTest, CapturesAMonoInputWithASilentRightChannel)
{
    // The bus arrangement is still stereo; the single channel comes from the block itself, and the
    // ring's second channel must be filled with zeros to keep both at the same length.
    AudioBlock<float> block(1, 16);
    ASSERT_EQ(processor->process(block.data), kResultOk);
    EXPECT_EQ(captured(0, 0, 16), block.input[0]);
    EXPECT_EQ(captured(1, 0, 16), std::vector<float>(16, 0.0f));
}

TEST_F(ProcessorTest, LeavesBlocksWithoutSamplesBusesOrChannelArraysAlone)
{
    // The unary plus turns each lambda into a plain function pointer. Without it the entries would
    // have different types and could not share one list.
    const auto cases = {+[](AudioBlock<float>& b) { b.data.numSamples = 0; },
                        +[](AudioBlock<float>& b) { b.data.numSamples = -5; },
                        +[](AudioBlock<float>& b) { b.data.numOutputs = 0; },
                        +[](AudioBlock<float>& b) { b.data.inputs = nullptr; },
                        +[](AudioBlock<float>& b) { b.inputBus.channelBuffers32 = nullptr; },
                        +[](AudioBlock<float>& b) { b.outputBus.channelBuffers32 = nullptr; }};
    int index = 0;
    for (const auto& breakBlock : cases)
    {
        SCOPED_TRACE(index++);
        AudioBlock<float> block(2, 32);
        // A set input flag would show up in the output flags if the processor passed them on for
        // such a block.
        block.inputBus.silenceFlags = 1;
        breakBlock(block);
        ASSERT_EQ(processor->process(block.data), kResultOk);
        EXPECT_EQ(block.outputBus.silenceFlags, 0xA5A5u);
        EXPECT_EQ(block.output[0], std::vector<float>(32, -9.0f));
        // The engine is shared by the cases, so a frame captured in one of them would also be seen
        // in those that follow.
        EXPECT_EQ(engine->ring.newest(), 0u);
        EXPECT_FALSE(engine->blockClock.read().has_value());
    }
}

TEST_F(ProcessorTest, FeedsTheTimelineFromTheProcessContext)
{
    // The timeline runs at the rate of the setup, not at the one the context claims.
    ASSERT_EQ(setup(96000.0), kResultOk);
    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                    ProcessContext::kTempoValid;
    context.projectTimeMusic = 16.0;
    context.tempo = 90.0;
    context.sampleRate = 48000.0;
    AudioBlock<float> block(2, 480);
    block.data.processContext = &context;
    ASSERT_EQ(processor->process(block.data), kResultOk);
    const auto stamp = engine->timeline.current();
    EXPECT_TRUE(stamp.playing);
    EXPECT_EQ(stamp.ppq, 16.0);
    EXPECT_EQ(stamp.tempo, 90.0);

    // Without a context the transport counts as stopped, but the position still moves on by the
    // block that played: 480 * 90 / (96000 * 60) = 0.0075 quarter notes, giving 16.0075. At the
    // context's 48000 it would be 0.015.
    block.data.processContext = nullptr;
    ASSERT_EQ(processor->process(block.data), kResultOk);
    const auto next = engine->timeline.current();
    EXPECT_FALSE(next.playing);
    EXPECT_DOUBLE_EQ(next.ppq, 16.0 + 480.0 * 90.0 / (96000.0 * 60.0));
}

TEST_F(ProcessorTest, PositionsThatAreNotFiniteCountAsNotGiven)
{
    ASSERT_EQ(setup(48000.0), kResultOk);
    // Project time in seconds is projectTimeSamples / the context's rate: a subnormal rate makes it
    // infinite, an infinite rate makes it 0 s for every position.
    constexpr double kTiny = std::numeric_limits<double>::denorm_min();
    struct Case
    {
        const char* name;
        double ppq;
        int64 samples;
        double contextRate;
        // After a block that played at ppq 8 and 4 s; 480 frames are 0.02 quarter notes, 0.01 s.
        bool playing;
        double expectedPpq, expectedSeconds;
    };
    // When the quarter-note position is unusable, the row expects a stopped transport that has run
    // on from the good block: 8 + 0.02 and 4 + 0.01. When just the seconds are unusable, playback
    // goes on at quarter note 9 and the seconds are expected at 4.0, the value of the block
    // before. With no tempo flag set, the 0.02 follows from 120 BPM.
    const Case cases[] = {
        {"nanPpq", kNaN, 192480, 48000.0, false, 8.02, 4.01},
        {"infPpq", kInf, 192480, 48000.0, false, 8.02, 4.01},
        {"minusInfPpq", -kInf, 192480, 48000.0, false, 8.02, 4.01},
        {"infSeconds", 9.0, 48000, kTiny, true, 9.0, 4.0},
        {"minusInfSeconds", 9.0, -48000, kTiny, true, 9.0, 4.0},
        {"infiniteContextRate", 9.0, 48000, kInf, true, 9.0, 4.0},
        {"nanPpqInfSeconds", kNaN, 48000, kTiny, false, 8.02, 4.01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessContext context{};
        context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid;
        context.projectTimeMusic = 8.0;
        context.projectTimeSamples = 192000;
        context.sampleRate = 48000.0;
        AudioBlock<float> block(2, 480);
        block.data.processContext = &context;
        // This good block puts the timeline back to quarter note 8 and 192000 / 48000 = 4 s, so a
        // row does not depend on the one before it.
        ASSERT_EQ(processor->process(block.data), kResultOk);

        context.projectTimeMusic = c.ppq;
        context.projectTimeSamples = c.samples;
        context.sampleRate = c.contextRate;
        ASSERT_EQ(processor->process(block.data), kResultOk);
        const engine::MusicalStamp s = engine->timeline.current();
        EXPECT_EQ(s.playing, c.playing);
        EXPECT_DOUBLE_EQ(s.ppq, c.expectedPpq);
        EXPECT_DOUBLE_EQ(s.seconds, c.expectedSeconds);
    }
}

TEST_F(ProcessorTest, RefusesAMessageWithoutAttributesAndPassesOthersToTheBase)
{
    IPtr<MessageWithoutAttributes> bare = owned(new MessageWithoutAttributes());
    EXPECT_EQ(processor->notify(bare), kResultFalse);

    // The same ID with a real attribute list goes through to the base class, which accepts it.
    IPtr<HostMessage> text = owned(new HostMessage());
    text->setMessageID("TextMessage");
    ASSERT_EQ(text->getAttributes()->setString("Text", STR16("hello")), kResultOk);
    EXPECT_EQ(processor->notify(text), kResultOk);
    EXPECT_EQ(processor->notify(nullptr), kInvalidArgument);
}

TEST(ToHostTransport, ReadsEachFlagAndCopiesTheValuesWhateverTheFlags)
{
    // A fresh ProcessData has no context, so these are the fallback values: stopped, 120 BPM, 4/4,
    // position 0.
    ProcessData data;
    const engine::HostTransport none = toHostTransport(data);
    EXPECT_FALSE(none.playing || none.ppqValid || none.tempoValid || none.timeSigValid ||
                 none.secondsValid);
    EXPECT_EQ(none.tempo, 120.0);
    EXPECT_EQ(none.numerator, 4);
    EXPECT_EQ(none.denominator, 4);
    EXPECT_EQ(none.ppq, 0.0);
    EXPECT_EQ(none.seconds, 0.0);

    ProcessContext context{};
    context.projectTimeMusic = 7.5;
    context.tempo = 133.0;
    context.timeSigNumerator = 7;
    context.timeSigDenominator = 8;
    context.projectTimeSamples = -24000;
    context.sampleRate = 48000.0;
    data.processContext = &context;
    struct Case
    {
        uint32 state;
        bool playing, ppqValid, tempoValid, timeSigValid;
    };
    // Each of the four flags is set alone to show that it drives just its own field. The last row
    // sets two flags that must change none of them.
    const Case cases[] = {
        {0, false, false, false, false},
        {ProcessContext::kPlaying, true, false, false, false},
        {ProcessContext::kProjectTimeMusicValid, false, true, false, false},
        {ProcessContext::kTempoValid, false, false, true, false},
        {ProcessContext::kTimeSigValid, false, false, false, true},
        {ProcessContext::kRecording | ProcessContext::kCycleActive, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        context.state = c.state;
        const engine::HostTransport t = toHostTransport(data);
        EXPECT_EQ(t.playing, c.playing);
        EXPECT_EQ(t.ppqValid, c.ppqValid);
        EXPECT_EQ(t.tempoValid, c.tempoValid);
        EXPECT_EQ(t.timeSigValid, c.timeSigValid);
        // The values are copied even when their flag is off, so readers have to check the flag
        // before they use a value.
        EXPECT_EQ(t.ppq, 7.5);
        EXPECT_EQ(t.tempo, 133.0);
        EXPECT_EQ(t.numerator, 7);
        EXPECT_EQ(t.denominator, 8);
        // No state flag governs the seconds; they are valid because the context's rate is usable.
        // -24000 / 48000 = -0.5, so negative positions before the song start are kept.
        EXPECT_TRUE(t.secondsValid);
        EXPECT_EQ(t.seconds, -0.5);
    }
    // A rate of 0 cannot be divided by, so the seconds are marked invalid and stay 0.
    context.sampleRate = 0.0;
    EXPECT_FALSE(toHostTransport(data).secondsValid);
    EXPECT_EQ(toHostTransport(data).seconds, 0.0);
}

TEST(ProcessorWithoutEngine, PassesAudioAndSilenceFlagsThrough)
{
    // Without initialize there is no engine to capture into, but the host must still get its audio
    // and silence flags back.
    IPtr<Processor> processor = owned(new Processor());
    AudioBlock<float> block(2, 8);
    block.inputBus.silenceFlags = 0b01;
    ASSERT_EQ(processor->process(block.data), kResultOk);
    EXPECT_EQ(block.output, block.input);
    EXPECT_EQ(block.outputBus.silenceFlags, 0b01u);
}

TEST(ProcessorConnect, SendsTheTokenOnlyAfterAGoodConnectWithAToken)
{
    HostApplication host;
    IPtr<RecordingPeer> peer = owned(new RecordingPeer());

    // Before initialize there is no engine and so no token; the connection itself still succeeds.
    IPtr<Processor> early = owned(new Processor());
    EXPECT_EQ(early->connect(peer), kResultOk);
    EXPECT_TRUE(peer->received.empty());

    IPtr<Processor> processor = owned(new Processor());
    ASSERT_EQ(processor->initialize(&host), kResultOk);
    EXPECT_EQ(processor->connect(nullptr), kInvalidArgument);
    EXPECT_TRUE(peer->received.empty());
    EXPECT_EQ(processor->connect(peer), kResultOk);
    ASSERT_EQ(peer->received.size(), 1u);
    // The ID is written out because both ends have to agree on this exact text.
    EXPECT_EQ(peer->received[0].id, "KelmarEngineToken");
    ASSERT_TRUE(peer->received[0].token.has_value());
    EXPECT_NE(*peer->received[0].token, 0);
    EXPECT_TRUE(engine::findEngine(static_cast<std::uint64_t>(*peer->received[0].token)));

    // The processor already has a peer, so a second one is refused and must not receive the token.
    IPtr<RecordingPeer> other = owned(new RecordingPeer());
    EXPECT_EQ(processor->connect(other), kResultFalse);
    EXPECT_TRUE(other->received.empty());
    processor->terminate();
}

TEST(ProcessorConnect, ConnectsWithoutAMessageWhenTheHostGivesNone)
{
    // A context that is no IHostApplication cannot allocate messages.
    IPtr<RecordingPeer> context = owned(new RecordingPeer());
    IPtr<RecordingPeer> peer = owned(new RecordingPeer());
    IPtr<Processor> processor = owned(new Processor());
    // Initialize accepts such a context; the lack of messages shows up at connect, which succeeds
    // without sending a token.
    ASSERT_EQ(processor->initialize(context->unknownCast()), kResultOk);
    EXPECT_EQ(processor->connect(peer), kResultOk);
    EXPECT_TRUE(peer->received.empty());
    processor->terminate();
}

TEST(ProcessorLifecycle, TerminateUnregistersTheTokenAndDropsTheEngine)
{
    HostApplication host;
    IPtr<RecordingPeer> peer = owned(new RecordingPeer());
    IPtr<Processor> processor = owned(new Processor());
    ASSERT_EQ(processor->initialize(&host), kResultOk);
    ASSERT_EQ(processor->initialize(&host), kResultFalse);
    ASSERT_EQ(processor->connect(peer), kResultOk);
    const auto token = static_cast<std::uint64_t>(peer->received.at(0).token.value());
    // A weak_ptr lets the test watch the engine without keeping it alive. The shared_ptr returned
    // by findEngine ends with this statement.
    std::weak_ptr<engine::Engine> engine = engine::findEngine(token);
    ASSERT_FALSE(engine.expired());

    EXPECT_EQ(processor->terminate(), kResultOk);
    EXPECT_FALSE(engine::findEngine(token));
    // Had the registry or the processor kept a reference after terminate, the engine would still
    // be alive here.
    EXPECT_TRUE(engine.expired());
    IPtr<ScriptedStream> stream = owned(new ScriptedStream());
    // With the engine gone there is no state to save or load, so both calls refuse even a usable
    // stream.
    EXPECT_EQ(processor->getState(stream), kInvalidArgument);
    EXPECT_EQ(processor->setState(stream), kInvalidArgument);
    EXPECT_EQ(processor->getBusCount(kAudio, kInput), 0);
}

TEST(ProcessorLifecycle, ASecondInitializeWithoutTerminateChangesNothing)
{
    HostApplication host;
    for (FUnknown* second : {static_cast<FUnknown*>(nullptr), static_cast<FUnknown*>(&host)})
    {
        SCOPED_TRACE(second == nullptr ? "null context" : "host context");
        IPtr<Processor> processor = owned(new Processor());
        // The generation moves when an engine is added, so a rise of exactly 1 after two
        // initialize calls shows that the second made none.
        const std::uint64_t generation = engine::liveEngines().stats().generation;
        // The base keeps a null context, so only the processor can tell that it is initialized.
        ASSERT_EQ(processor->initialize(nullptr), kResultOk);
        EXPECT_EQ(processor->initialize(second), kResultFalse);
        EXPECT_EQ(engine::liveEngines().stats().generation, generation + 1) << "one engine added";
        // A second initialize that ran through would have added its buses again, giving 2 in each
        // direction.
        EXPECT_EQ(processor->getBusCount(kAudio, kInput), 1);
        EXPECT_EQ(processor->getBusCount(kAudio, kOutput), 1);

        EXPECT_EQ(processor->terminate(), kResultOk);
        // The refusal lasts just until terminate; after that the processor can be initialized
        // again and has one input bus.
        EXPECT_EQ(processor->initialize(&host), kResultOk);
        EXPECT_EQ(processor->getBusCount(kAudio, kInput), 1);
        processor->terminate();
    }
}

TEST(ProcessorLifecycle, AnEngineMadeAfterTerminateRunsAtTheKeptSetup)
{
    struct Case
    {
        double rate; // of the setup before terminate; 0: none
        double engineRate;
        std::uint64_t capacity;
    };
    // The first row makes no setup, so the new engine runs at the default of 48000. The others
    // expect the rate and ring size from before terminate.
    const Case cases[] = {
        {0.0, 48000.0, 1048576}, {96000.0, 96000.0, 1048576}, {384000.0, 384000.0, 2097152}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        HostApplication host;
        IPtr<Processor> processor = owned(new Processor());
        ASSERT_EQ(processor->initialize(&host), kResultOk);
        if (c.rate > 0.0)
        {
            ProcessSetup setup{kRealtime, kSample32, 512, c.rate};
            ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        }
        // Rates that are not finite and positive leave the kept setup as it was.
        for (const double ignored : {kNaN, kInf, 0.0, -48000.0})
        {
            ProcessSetup setup{kRealtime, kSample32, 512, ignored};
            ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        }
        ASSERT_EQ(processor->terminate(), kResultOk);
        ASSERT_EQ(processor->initialize(&host), kResultOk);

        // The new engine has its own token, so the test has to connect after the second initialize
        // to find it.
        IPtr<RecordingPeer> peer = owned(new RecordingPeer());
        ASSERT_EQ(processor->connect(peer), kResultOk);
        const auto engine =
            engine::findEngine(static_cast<std::uint64_t>(peer->received.at(0).token.value()));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->sampleRate.load(), c.engineRate);
        EXPECT_EQ(engine->ring.capacity(), c.capacity);

        // The timeline runs at the kept rate, not at the context's.
        ProcessContext context{};
        context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                        ProcessContext::kTempoValid;
        context.projectTimeMusic = 16.0;
        context.tempo = 90.0;
        context.sampleRate = 44100.0;
        AudioBlock<float> block(2, 480);
        block.data.processContext = &context;
        ASSERT_EQ(processor->process(block.data), kResultOk);
        block.data.processContext = nullptr;
        ASSERT_EQ(processor->process(block.data), kResultOk);
        // The step depends on the engine's rate: 0.015 quarter notes at 48000, 0.0075 at 96000 and
        // 0.001875 at 384000. The context's 44100 would give about 0.0163 in each row.
        EXPECT_DOUBLE_EQ(engine->timeline.current().ppq,
                         16.0 + 480.0 * 90.0 / (c.engineRate * 60.0));
        processor->terminate();
    }
}

TEST_F(ProcessorTest, SavesAndLoadsTheEngineState)
{
    engine->setEditorSize(engine::SavedEditorSize{1234.0, 678.0});
    const std::string saved = savedState();
    EXPECT_EQ(saved, engine->saveState());

    // The size is cleared first, so it can come back only through setState.
    engine->setEditorSize(std::nullopt);
    IPtr<ScriptedStream> stream = owned(new ScriptedStream(saved));
    EXPECT_EQ(processor->setState(stream), kResultOk);
    EXPECT_EQ(savedState(), saved);
    EXPECT_EQ(processor->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(processor->setState(nullptr), kInvalidArgument);
}

TEST_F(ProcessorTest, PassesWriteFailuresOnAndFinishesShortWrites)
{
    const std::string expected = engine->saveState();
    struct Case
    {
        int32 chunk;
        int failAt;
        tresult failResult;
        std::optional<int32> badCount;
        bool overlong;
        bool throws;
        tresult result;
    };
    // Calls to the stream are counted from 0, and a failAt of -1 means no failure. Row 0 needs
    // many writes of 7 bytes and must still deliver the whole text. Rows 1 and 2 return the
    // stream's own error. In rows 3 to 5 the stream reports success with a count of 0, -3 or more
    // than was asked; these become kResultFalse, since a count of 0 taken as progress would repeat
    // the write forever. An exception becomes kInternalError.
    const std::vector<Case> cases = {
        {7, -1, kResultOk, std::nullopt, false, false, kResultOk},
        {1 << 30, 0, kResultFalse, std::nullopt, false, false, kResultFalse},
        {1, 2, kOutOfMemory, std::nullopt, false, false, kOutOfMemory},
        {1 << 30, 0, kResultOk, 0, false, false, kResultFalse},
        {1 << 30, 0, kResultOk, -3, false, false, kResultFalse},
        {1, 1, kResultOk, std::nullopt, true, false, kResultFalse},
        {1, 1, kResultOk, std::nullopt, false, true, kInternalError},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        IPtr<ScriptedStream> stream = owned(new ScriptedStream());
        stream->chunk = c.chunk;
        stream->failAt = c.failAt;
        stream->failResult = c.failResult;
        stream->badCount = c.badCount;
        stream->overlong = c.overlong;
        stream->throws = c.throws;
        EXPECT_EQ(processor->getState(stream), c.result);
        // After a failure the stream may hold part of the text, so its content is compared just
        // for the successful row.
        if (c.result == kResultOk)
        {
            EXPECT_EQ(stream->data, expected);
        }
    }
}

TEST_F(ProcessorTest, LoadsWhatTheStreamDeliveredAndDefaultsForAnIncompleteDocument)
{
    const std::string defaults = savedState();
    engine->setEditorSize(engine::SavedEditorSize{1500.0, 900.0});
    const std::string sized = savedState();
    // If both texts were equal, the table below could not tell a loaded document from the
    // defaults.
    ASSERT_NE(sized, defaults);

    struct Case
    {
        std::string data;
        int32 chunk;
        int failAt;
        tresult failResult;
        bool throws;
        tresult result;
        std::string loaded;
    };
    // A short or broken document is no error: setState answers kResultOk and the engine takes the
    // defaults. With 1-byte reads and a failure at call 2, just the first 3 bytes arrive, which is
    // no complete document. Just the throwing stream gives an error, and its empty `loaded` is not
    // compared.
    const std::vector<Case> cases = {
        {"", 1 << 30, -1, kResultOk, false, kResultOk, defaults},
        {sized, 5, -1, kResultOk, false, kResultOk, sized},
        // The last bytes arrive with a failing result: they are kept.
        {sized, 1 << 30, 0, kResultFalse, false, kResultOk, sized},
        {sized, 1, 2, kResultFalse, false, kResultOk, defaults},
        {sized.substr(0, sized.size() / 2), 1 << 30, -1, kResultOk, false, kResultOk, defaults},
        {"not json at all", 1 << 30, -1, kResultOk, false, kResultOk, defaults},
        {sized, 1, 1, kResultOk, true, kInternalError, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        // The size is set again before each load, so a row that expects the defaults proves that
        // the load replaced it.
        engine->setEditorSize(engine::SavedEditorSize{1500.0, 900.0});
        IPtr<ScriptedStream> stream = owned(new ScriptedStream(c.data));
        stream->chunk = c.chunk;
        stream->failAt = c.failAt;
        stream->failResult = c.failResult;
        stream->throws = c.throws;
        EXPECT_EQ(processor->setState(stream), c.result);
        if (c.result == kResultOk)
        {
            EXPECT_EQ(savedState(), c.loaded);
        }
    }
}

TEST(ReadStream, StopsAfterTheReadThatCrossesOneMebibyteAndAtBadCounts)
{
    IPtr<ScriptedStream> big = owned(new ScriptedStream(std::string(3 * kStateReadLimit, 'x')));
    big->chunk = 1000;
    // The limit is checked between reads. After 1048 reads of 1000 bytes the total is 1048000,
    // still below 1048576, so one more read follows and brings it to 1049000.
    EXPECT_EQ(readStream(*big).size(), 1049000u);

    IPtr<ScriptedStream> whole = owned(new ScriptedStream(std::string(2 * kStateReadLimit, 'y')));
    // Here the reads are not cut short, and they end exactly on the limit.
    EXPECT_EQ(readStream(*whole).size(), kStateReadLimit);

    IPtr<ScriptedStream> overlong = owned(new ScriptedStream(std::string(10000, 'z')));
    overlong->failAt = 1;
    overlong->overlong = true;
    // The second read claims more bytes than it was asked for. Its data is dropped, reading stops,
    // and the first chunk is kept.
    EXPECT_EQ(readStream(*overlong).size(), kStateReadChunk);
}

} // namespace
} // namespace kelmar::vst3
