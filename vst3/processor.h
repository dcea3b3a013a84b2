// Processor: the audio processor component of an instance. It owns the instance's Engine: makes
// and registers it, feeds it every audio block (pass-through, capture, block clock, timeline),
// saves and loads its state and hands it to the controller by token. `process` runs on the audio
// thread; every other call comes from a host thread. No exception leaves any of them.
#pragma once

#include "engine/engine.h"
#include "engine/transport/host_transport.h"
#include "vst3/audio_effect.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelmar::vst3
{

class Processor : public AudioEffect
{
public:
    Processor();

    // The factory's create function: a new Processor as its IAudioProcessor interface.
    static Steinberg::FUnknown* createInstance(void* context);

    // IPluginBase. A second initialize without terminate answers kResultFalse and changes nothing;
    // the engine made after a terminate runs at the rate of the last setup kept.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    // IConnectionPoint: after a good connect, the peer is sent the engine token. A message without
    // attributes is refused (kResultFalse) before the base reads them.
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    // IComponent
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* stream) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* stream) SMTG_OVERRIDE;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize)
        SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup)
        SMTG_OVERRIDE;
    // Audio thread: no lock, no allocation, no wait.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;

    OBJ_METHODS(Processor, AudioEffect)

private:
    std::shared_ptr<engine::Engine> engine_;
    std::uint64_t token_ = 0;
    std::atomic<bool> active_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    bool rateKept_ = false; // processSetup holds a rate that setupProcessing accepted
};

// The host's transport for one block: the defaults without a process context, else the
// context's playing state, musical position, tempo, signature and project time in seconds (given
// only with a finite positive context rate). Audio thread.
engine::HostTransport toHostTransport(const Steinberg::Vst::ProcessData& data) noexcept;

} // namespace kelmar::vst3
