/*
 * Copies the host's input to its output and feeds the engine the captured input, a clock stamp and
 * the host's transport. initialize makes the engine, registers it for a token and lists it among
 * the live engines; connect sends the token to the peer; terminate takes the engine out of both
 * and drops it. Host calls and process share the engine, with its sample rate held in an atomic,
 * while active_ tells setupProcessing when the ring must be left alone. The base's processSetup
 * outlives terminate, so a later initialize can start from its rate.
 */
#include "vst3/processor.h"

#include "engine/capture/capture_ring.h"
#include "engine/capture/monotonic_nanos.h"
#include "engine/engine_registry.h"
#include "engine/live_engines.h"
#include "vst3/class_ids.h"
#include "vst3/engine_token.h"
#include "vst3/state_stream.h"

#include <pluginterfaces/base/fstrdefs.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cmath>

namespace kelmar::vst3
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

constexpr int32 kMaxCaptureChannels = 2;

// Bit n stands for channel n: flags of 2 (binary 10) mark channel 1 as silent and channel 0 as
// not.
bool isSilent(const AudioBusBuffers& bus, int32 channel) noexcept
{
    return ((bus.silenceFlags >> channel) & 1) != 0;
}

// The block's channel arrays in its sample size; null when the bus has none.
template <typename Sample>
Sample** channels(const AudioBusBuffers& bus) noexcept
{
    if constexpr (sizeof(Sample) == sizeof(double))
    {
        return bus.channelBuffers64;
    }
    else
    {
        return bus.channelBuffers32;
    }
}

// Copies input to output where the buffers differ, then captures up to two input channels.
template <typename Sample>
void passAndCapture(const AudioBusBuffers& in, AudioBusBuffers& out, int32 frames,
                    engine::Engine* engine) noexcept
{
    Sample** source = channels<Sample>(in);
    Sample** target = channels<Sample>(out);
    // The smaller channel count bounds both pointer arrays, so neither is read past its end.
    const int32 count = std::min(in.numChannels, out.numChannels);
    for (int32 i = 0; i < count; ++i)
    {
        // A host may process in place, giving one buffer as both input and output; then there is
        // nothing to copy.
        if (source[i] != nullptr && target[i] != nullptr && source[i] != target[i])
        {
            std::copy_n(source[i], frames, target[i]);
        }
    }
    if (engine == nullptr)
    {
        return;
    }
    // Six input channels give 2, and a negative count gives 0, so the loop stays inside the
    // capture array.
    const int32 captured = std::clamp(in.numChannels, 0, kMaxCaptureChannels);
    const Sample* capture[kMaxCaptureChannels] = {};
    for (int32 i = 0; i < captured; ++i)
    {
        // A channel flagged silent is passed on as null, the same form as a channel for which the
        // host gave no buffer.
        capture[i] = isSilent(in, i) ? nullptr : source[i];
    }
    engine->ring.write(capture, captured, frames);
}

} // namespace

Processor::Processor()
{
    // The host asks the component for this id to find its controller, so it must stay the id under
    // which the factory table lists the controller.
    setControllerClass(kControllerClassId);
}

FUnknown* Processor::createInstance(void*)
{
    // IComponent and IAudioProcessor each derive from FUnknown, so the cast names one path to it.
    // The new object's first reference goes to the caller.
    return static_cast<IAudioProcessor*>(new Processor());
}

tresult PLUGIN_API Processor::initialize(FUnknown* context)
{
    // The base refuses a second host context but not a second null one: without this a second
    // engine and token would be made and the buses doubled.
    if (engine_)
    {
        return kResultFalse;
    }
    const tresult base = AudioEffect::initialize(context);
    if (base != kResultOk)
    {
        return base;
    }
    try
    {
        // The engine stays in a local until its ring has been sized. If that throws, engine_ is
        // still null and nothing has been registered.
        auto engine = std::make_shared<engine::Engine>();
        if (rateKept_)
        {
            // After a terminate the host need not repeat its setup: the new engine and its ring
            // follow the one kept, which is also the rate that process gives the timeline.
            engine->ring.resize(engine::captureFramesFor(processSetup.sampleRate));
            engine->sampleRate.store(processSetup.sampleRate, std::memory_order_relaxed);
        }
        engine_ = std::move(engine);
        token_ = engine::registerEngine(engine_);
        engine::liveEngines().add(engine_);
        addAudioInput(STR16("Input"), SpeakerArr::kStereo);
        addAudioOutput(STR16("Output"), SpeakerArr::kStereo);
        return kResultOk;
    }
    catch (...)
    {
        // terminate doubles as the rollback. It tests token_ and engine_ separately, so a throw
        // from registerEngine, which leaves token_ at 0, skips the unregistering but still drops
        // the engine.
        terminate();
        return kInternalError;
    }
}

tresult PLUGIN_API Processor::terminate()
{
    // A throw is only remembered, so that the members are still cleared and the base still
    // terminates. It then takes precedence over the base's result.
    bool failed = false;
    try
    {
        if (token_ != 0)
        {
            engine::unregisterEngine(token_);
        }
        if (engine_)
        {
            engine::liveEngines().remove(*engine_);
        }
    }
    catch (...)
    {
        failed = true;
    }
    token_ = 0;
    // This gives up the processor's share only; the engine lives on while another shared_ptr holds
    // it.
    engine_.reset();
    const tresult base = AudioEffect::terminate();
    return failed ? kInternalError : base;
}

tresult PLUGIN_API Processor::connect(IConnectionPoint* other)
{
    const tresult base = AudioEffect::connect(other);
    // A token of 0 means that no engine is registered, before initialize or after terminate, so
    // the connection stands but nothing is sent.
    if (base != kResultOk || token_ == 0)
    {
        return base;
    }
    try
    {
        // owned takes over the reference that allocateMessage returned without adding one, so the
        // message is released when this scope ends.
        if (IPtr<IMessage> message = owned(allocateMessage()))
        {
            message->setMessageID(kEngineTokenMessageId);
            if (IAttributeList* attributes = message->getAttributes())
            {
                // The attribute is a signed 64-bit integer. A token above INT64_MAX travels as a
                // negative number, and casting it back to unsigned restores it.
                attributes->setInt(kEngineTokenAttribute, static_cast<int64>(token_));
                sendMessage(message);
            }
        }
    }
    catch (...)
    {
        // Like a host that gives no message: the controller never learns the engine.
    }
    return kResultOk;
}

tresult PLUGIN_API Processor::notify(IMessage* message)
{
    try
    {
        // The base reads a "TextMessage"'s attributes through the pointer without checking it.
        if (message != nullptr && message->getAttributes() == nullptr)
        {
            return kResultFalse;
        }
        return AudioEffect::notify(message);
    }
    catch (...)
    {
        return kInternalError;
    }
}

tresult PLUGIN_API Processor::setActive(TBool state)
{
    // Pairs with the acquire load in setupProcessing. The flag follows the host's request,
    // whatever the base answers.
    active_.exchange(state != 0, std::memory_order_acq_rel);
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts)
{
    // Exactly one bus each way is accepted, both mono or both stereo. Anything else is refused
    // before the base is called, so the current buses stay as they are.
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr)
    {
        return kResultFalse;
    }
    const SpeakerArrangement arrangement = inputs[0];
    if (arrangement != outputs[0] ||
        (arrangement != SpeakerArr::kMono && arrangement != SpeakerArr::kStereo))
    {
        return kResultFalse;
    }
    const tresult base = AudioEffect::setBusArrangements(inputs, 1, outputs, 1);
    if (base != kResultOk)
    {
        return base;
    }
    if (engine_)
    {
        // Stored only once the base has accepted, as 1 for mono or 2 for stereo.
        engine_->inputChannels.store(SpeakerArr::getChannelCount(arrangement),
                                     std::memory_order_relaxed);
    }
    return kResultOk;
}

tresult PLUGIN_API Processor::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue
                                                                              : kResultFalse;
}

tresult PLUGIN_API Processor::setupProcessing(ProcessSetup& setup)
{
    // Nothing is stored for a setup that the base refuses, and a rate that is not finite and
    // positive is ignored: the ring, the engine and the kept setup keep the last good rate.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
    {
        return kResultFalse;
    }
    // The host's setup is left untouched. With a rate of 0 or NaN, this copy carries the host's
    // other fields together with the rate already held.
    ProcessSetup accepted = setup;
    const bool rateValid = std::isfinite(setup.sampleRate) && setup.sampleRate > 0.0;
    if (!rateValid)
    {
        accepted.sampleRate = processSetup.sampleRate;
    }
    if (engine_ && rateValid)
    {
        // The ring is never resized while active, so the audio thread never sees it change.
        if (!active_.load(std::memory_order_acquire))
        {
            try
            {
                // Resizing comes before the stores because it can throw; on a throw the engine's
                // rate and the base's setup are still the earlier ones.
                engine_->ring.resize(engine::captureFramesFor(setup.sampleRate));
            }
            catch (...)
            {
                return kInternalError;
            }
        }
        engine_->sampleRate.store(setup.sampleRate, std::memory_order_relaxed);
    }
    const tresult base = AudioEffect::setupProcessing(accepted);
    // Once true this stays true: after a later refusal or a bad rate, processSetup still holds the
    // last good one, which initialize relies on.
    rateKept_ = rateKept_ || (base == kResultOk && rateValid);
    return base;
}

tresult PLUGIN_API Processor::process(ProcessData& data)
{
    // Hosts may call with no buses or no samples, for instance to flush parameter changes, so this
    // counts as success.
    if (data.numInputs <= 0 || data.numOutputs <= 0 || data.inputs == nullptr ||
        data.outputs == nullptr || data.numSamples <= 0)
    {
        return kResultOk;
    }
    const AudioBusBuffers& in = data.inputs[0];
    AudioBusBuffers& out = data.outputs[0];
    const bool doubles = data.symbolicSampleSize == kSample64;
    // A bus without channel arrays is treated like a missing bus.
    const bool hasArrays = doubles
                               ? in.channelBuffers64 != nullptr && out.channelBuffers64 != nullptr
                               : in.channelBuffers32 != nullptr && out.channelBuffers32 != nullptr;
    if (!hasArrays)
    {
        return kResultOk;
    }
    // A plain pointer spares the audio thread the shared count. It relies on the host not calling
    // terminate while process runs.
    engine::Engine* engine = engine_.get();
    if (doubles)
    {
        passAndCapture<Sample64>(in, out, data.numSamples, engine);
    }
    else
    {
        passAndCapture<Sample32>(in, out, data.numSamples, engine);
    }
    if (engine != nullptr)
    {
        // Comes after the ring write, so newest() is read with this block already captured and is
        // paired with the time taken right after it.
        engine->blockClock.publish(
            {engine->ring.newest(), engine::monotonicNanos(), data.processMode == kRealtime});
        // The timeline runs at the rate stored by setupProcessing or initialize; the context's own
        // rate serves only to work out the seconds.
        engine->timeline.advance(toHostTransport(data), data.numSamples,
                                 engine->sampleRate.load(std::memory_order_relaxed));
    }
    out.silenceFlags = in.silenceFlags;
    return kResultOk;
}

tresult PLUGIN_API Processor::getState(IBStream* stream)
{
    if (stream == nullptr || !engine_)
    {
        return kInvalidArgument;
    }
    try
    {
        return writeStream(*stream, engine_->saveState());
    }
    catch (...)
    {
        return kInternalError;
    }
}

tresult PLUGIN_API Processor::setState(IBStream* stream)
{
    if (stream == nullptr || !engine_)
    {
        return kInvalidArgument;
    }
    try
    {
        // readStream has no error result: a stream that fails without delivering bytes gives an
        // empty text, which is still passed to loadState.
        engine_->loadState(readStream(*stream));
        return kResultOk;
    }
    catch (...)
    {
        return kInternalError;
    }
}

engine::HostTransport toHostTransport(const ProcessData& data) noexcept
{
    engine::HostTransport transport;
    const ProcessContext* context = data.processContext;
    if (context == nullptr)
    {
        return transport;
    }
    const auto has = [context](uint32 flag) { return (context->state & flag) != 0; };
    transport.playing = has(ProcessContext::kPlaying);
    transport.ppqValid = has(ProcessContext::kProjectTimeMusicValid);
    // The position, tempo and signature are copied even when their flag is clear, so a reader must
    // check the matching Valid field first.
    transport.ppq = context->projectTimeMusic;
    transport.tempoValid = has(ProcessContext::kTempoValid);
    transport.tempo = context->tempo;
    transport.timeSigValid = has(ProcessContext::kTimeSigValid);
    transport.numerator = context->timeSigNumerator;
    transport.denominator = context->timeSigDenominator;
    // An infinite rate would give 0 s for every position.
    transport.secondsValid = std::isfinite(context->sampleRate) && context->sampleRate > 0.0;
    // For example, 96000 samples at 48000 Hz give 2.0 s. The test on secondsValid also keeps a
    // rate of 0 out of the division.
    transport.seconds = transport.secondsValid
                            ? static_cast<double>(context->projectTimeSamples) / context->sampleRate
                            : 0.0;
    return transport;
}

} // namespace kelmar::vst3
