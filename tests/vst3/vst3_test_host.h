// A small host for driving the plug-in through its VST 3 interfaces in tests: a peer that records
// the messages it is sent, a stream whose reads and writes can be made short, failing or
// throwing, and an audio block with its own buffers. Test threads only.
#pragma once

#include <base/source/fobject.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar::vst3::test
{

class RecordingPeer : public Steinberg::FObject, public Steinberg::Vst::IConnectionPoint
{
public:
    struct Received
    {
        std::string id;
        std::optional<Steinberg::int64> token; // the "token" attribute, when it could be read
    };
    std::vector<Received> received;

    Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override
    {
        Received entry{message->getMessageID() ? message->getMessageID() : "", std::nullopt};
        Steinberg::int64 value = 0;
        if (message->getAttributes() != nullptr &&
            message->getAttributes()->getInt("token", value) == Steinberg::kResultOk)
        {
            entry.token = value;
        }
        received.push_back(entry);
        return Steinberg::kResultOk;
    }

    OBJ_METHODS(RecordingPeer, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// A memory stream with a scriptable failure: each call moves at most `chunk` bytes; the call
// numbered `failAt` (0-based, reads and writes counted together) answers `failResult` after
// moving its bytes, or reports `badCount` bytes moved, or one byte more than it was asked for
// (`overlong`), or throws.
class ScriptedStream : public Steinberg::FObject, public Steinberg::IBStream
{
public:
    std::string data;
    std::size_t position = 0;
    Steinberg::int32 chunk = 1 << 30;
    int failAt = -1;
    Steinberg::tresult failResult = Steinberg::kResultOk;
    std::optional<Steinberg::int32> badCount;
    bool overlong = false;
    bool throws = false;
    int calls = 0;

    explicit ScriptedStream(std::string initial = {}) : data(std::move(initial)) {}

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override
    {
        const auto count = static_cast<Steinberg::int32>(
            std::min<std::size_t>({static_cast<std::size_t>(numBytes),
                                   static_cast<std::size_t>(chunk), data.size() - position}));
        std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(count));
        position += static_cast<std::size_t>(count);
        return finish(count, numBytes, numBytesRead);
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override
    {
        const Steinberg::int32 count = std::min(numBytes, chunk);
        data.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
        return finish(count, numBytes, numBytesWritten);
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32,
                                       Steinberg::int64*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        *pos = static_cast<Steinberg::int64>(position);
        return Steinberg::kResultOk;
    }

    OBJ_METHODS(ScriptedStream, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IBStream)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    Steinberg::tresult finish(Steinberg::int32 count, Steinberg::int32 asked,
                              Steinberg::int32* moved)
    {
        const bool failing = calls++ == failAt;
        if (failing && throws)
        {
            throw std::runtime_error("stream failure");
        }
        if (moved != nullptr)
        {
            *moved = !failing ? count : overlong ? asked + 1 : badCount.value_or(count);
        }
        return failing ? failResult : Steinberg::kResultOk;
    }
};

// One audio block of `frames` frames on one input and one output bus of `channels` channels, in
// the sample type's size; the input holds a distinct ramp per channel. With `inPlace` the output
// bus points at the input's buffers.
template <typename Sample>
struct AudioBlock
{
    std::vector<std::vector<Sample>> input, output;
    std::vector<Sample*> inputPointers, outputPointers;
    Steinberg::Vst::AudioBusBuffers inputBus, outputBus;
    Steinberg::Vst::ProcessData data;

    AudioBlock(Steinberg::int32 channels, Steinberg::int32 frames, bool inPlace = false)
    {
        for (Steinberg::int32 c = 0; c < channels; ++c)
        {
            input.emplace_back(static_cast<std::size_t>(frames));
            output.emplace_back(static_cast<std::size_t>(frames), Sample(-9));
            for (Steinberg::int32 i = 0; i < frames; ++i)
            {
                input.back()[static_cast<std::size_t>(i)] =
                    Sample(0.001) * Sample(i + 1) * Sample(c == 0 ? 1 : -1);
            }
        }
        for (auto& channel : input)
        {
            inputPointers.push_back(channel.data());
        }
        for (auto& channel : output)
        {
            outputPointers.push_back(inPlace ? inputPointers[outputPointers.size()]
                                             : channel.data());
        }
        inputBus.numChannels = outputBus.numChannels = channels;
        setBuffers(inputBus, inputPointers.data());
        setBuffers(outputBus, outputPointers.data());
        outputBus.silenceFlags = 0xA5A5;
        data.symbolicSampleSize =
            sizeof(Sample) == 8 ? Steinberg::Vst::kSample64 : Steinberg::Vst::kSample32;
        data.processMode = Steinberg::Vst::kRealtime;
        data.numSamples = frames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
    }
    AudioBlock(const AudioBlock&) = delete;

    static void setBuffers(Steinberg::Vst::AudioBusBuffers& bus, Sample** buffers)
    {
        if constexpr (sizeof(Sample) == 8)
        {
            bus.channelBuffers64 = buffers;
        }
        else
        {
            bus.channelBuffers32 = buffers;
        }
    }
};

} // namespace kelmar::vst3::test
