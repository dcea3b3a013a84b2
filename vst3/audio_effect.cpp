/*
 * Holds the audio buses and the processing setup of a component and answers the host's calls about
 * them. Buses are appended to the component's input and output lists, so a bus index follows the
 * order of the add calls. Arrangement calls reach a bus through one checked lookup, and a setup is
 * stored only after canProcessSampleSize has accepted its sample size.
 */
#include "vst3/audio_effect.h"

namespace kelmar::vst3
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

AudioBus* addBus(BusList& list, const TChar* name, SpeakerArrangement arrangement, BusType busType,
                 int32 flags)
{
    // The local pointer takes over the reference made by new and the list adds its own. When the
    // local one goes on return, the list still keeps the bus alive, so the caller gets a borrowed
    // pointer.
    IPtr<AudioBus> bus = owned(new AudioBus(name, busType, flags, arrangement));
    list.emplace_back(bus);
    return bus;
}

AudioBus* busAt(BusList& list, int32 index)
{
    if (index < 0 || index >= static_cast<int32>(list.size()))
    {
        return nullptr;
    }
    // FCast yields null for an entry that is not an AudioBus, so null can mean more than a bad
    // index.
    return FCast<AudioBus>(list.at(static_cast<std::size_t>(index)).get());
}

} // namespace

AudioEffect::AudioEffect()
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arrangement,
                                     BusType busType, int32 flags)
{
    return addBus(audioInputs, name, arrangement, busType, flags);
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arrangement,
                                      BusType busType, int32 flags)
{
    return addBus(audioOutputs, name, arrangement, busType, flags);
}

AudioBus* AudioEffect::getAudioInput(int32 index)
{
    return busAt(audioInputs, index);
}

AudioBus* AudioEffect::getAudioOutput(int32 index)
{
    return busAt(audioOutputs, index);
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0)
    {
        return kInvalidArgument;
    }
    // More arrangements than buses are refused before any bus changes. Fewer are accepted, and the
    // buses past the count keep what they had.
    if (numIns > static_cast<int32>(audioInputs.size()) ||
        numOuts > static_cast<int32>(audioOutputs.size()))
    {
        return kResultFalse;
    }
    if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
    {
        return kInvalidArgument;
    }
    for (int32 i = 0; i < numIns; ++i)
    {
        if (AudioBus* bus = busAt(audioInputs, i))
        {
            bus->setArrangement(inputs[i]);
        }
    }
    for (int32 i = 0; i < numOuts; ++i)
    {
        if (AudioBus* bus = busAt(audioOutputs, i))
        {
            bus->setArrangement(outputs[i]);
        }
    }
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index,
                                                  SpeakerArrangement& arrangement)
{
    BusList* list = getBusList(kAudio, dir);
    if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size()))
    {
        return kInvalidArgument;
    }
    AudioBus* bus = busAt(*list, index);
    if (bus == nullptr)
    {
        return kResultFalse;
    }
    arrangement = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // The call is virtual, so a derived class that accepts more sample sizes widens this check
    // too. A refused setup leaves the previous one in place.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
    {
        return kResultFalse;
    }
    processSetup = setup;
    return kResultOk;
}

} // namespace kelmar::vst3
