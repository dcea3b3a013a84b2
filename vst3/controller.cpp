/*
 * Ties a controller to the engine its processor announces and passes the host's track details to
 * that engine. The token message and the channel context may come in either order: notify hands
 * over details already held, and setChannelContextInfos hands over new ones at once when an engine
 * is known. A view gets the engine held when it is created, which may be none.
 */
#include "vst3/controller.h"

#include "engine/engine.h"
#include "engine/engine_registry.h"
#include "vst3/editor.h"
#include "vst3/engine_token.h"
#include "vst3/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelmar::vst3
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

constexpr std::int64_t kOrderStride = 100000;

// Hosts send int64 parts; the sum is made in unsigned 64-bit arithmetic (no overflow) and wrapped
// to 32 bits, so every order that fits stays as it is.
std::int32_t composeOrder(std::int64_t nameSpace, std::int64_t index) noexcept
{
    // Namespace 2 with index 5 gives 200005; namespace 42950 with index 0 gives 4295000000, which
    // wraps to 32704.
    const std::uint64_t sum =
        static_cast<std::uint64_t>(nameSpace) * kOrderStride + static_cast<std::uint64_t>(index);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}

} // namespace

void readChannelInfo(engine::ChannelInfo& info, IAttributeList& list)
{
    TChar name[256];
    std::memset(name, 0, sizeof(name));
    // The size is passed in bytes, not in units. An empty name counts as not sent, so the old one
    // stays.
    if (list.getString(ChannelContext::kChannelNameKey, name, sizeof(name)) == kResultOk &&
        name[0] != 0)
    {
        name[255] = 0;
        info.name = toUtf8(name, 256);
    }

    int64 colour = 0;
    // Keeps the low 24 bits and drops the top byte: 0xFF336699 becomes 0x336699.
    if (list.getInt(ChannelContext::kChannelColorKey, colour) == kResultOk)
        info.colour = static_cast<std::uint32_t>(colour & 0xFFFFFF);

    // Splits the held order into its parts so that one the host leaves out keeps its value: 200005
    // gives index 5 and namespace 2, and a new index 7 alone then makes 200007.
    int64 index = info.order ? *info.order % kOrderStride : 0;
    int64 nameSpace = info.order ? *info.order / kOrderStride : 0;
    const bool indexRead = list.getInt(ChannelContext::kChannelIndexKey, index) == kResultOk;
    const bool nameSpaceRead =
        list.getInt(ChannelContext::kChannelIndexNamespaceOrderKey, nameSpace) == kResultOk;
    // A namespace without an index counts only when an earlier order supplies the index; otherwise
    // the order stays unset.
    if (indexRead || (nameSpaceRead && info.order))
        info.order = composeOrder(nameSpace, index);
}

Controller::Controller(editor::EditorPlatform platform) : platform_(std::move(platform)) {}

FUnknown* Controller::createInstance(void*)
{
    return static_cast<IEditController*>(new Controller());
}

tresult PLUGIN_API Controller::terminate()
{
    try
    {
        engine_.reset();
        return EditController::terminate();
    }
    catch (...)
    {
        return kInternalError;
    }
}

tresult PLUGIN_API Controller::notify(IMessage* message)
{
    try
    {
        if (message == nullptr || message->getMessageID() == nullptr ||
            std::strcmp(message->getMessageID(), kEngineTokenMessageId) != 0)
            return ComponentBase::notify(message);
        IAttributeList* attributes = message->getAttributes();
        int64 token = 0;
        // An unreadable token leaves the held engine as it is, whereas a readable one replaces it
        // below even when no engine is found.
        if (attributes == nullptr || attributes->getInt(kEngineTokenAttribute, token) != kResultOk)
            return kResultOk;
        engine_ = engine::findEngine(static_cast<std::uint64_t>(token));
        if (engine_ && channelInfo_)
            engine_->setChannelInfo(*channelInfo_);
        return kResultOk;
    }
    catch (...)
    {
        return kInternalError;
    }
}

tresult PLUGIN_API Controller::setComponentState(IBStream*)
{
    return kResultOk;
}

IPlugView* PLUGIN_API Controller::createView(FIDString name)
{
    try
    {
        if (name == nullptr || std::strcmp(name, "editor") != 0)
            return nullptr;
        return new Editor(engine_, platform_);
    }
    catch (...)
    {
        return nullptr;
    }
}

tresult PLUGIN_API Controller::setChannelContextInfos(IAttributeList* list)
{
    if (list == nullptr)
        return kInvalidArgument;
    try
    {
        // The merge works on a copy, so an exception while reading leaves the held details
        // unchanged.
        engine::ChannelInfo info = channelInfo_.value_or(engine::ChannelInfo{});
        readChannelInfo(info, *list);
        channelInfo_ = info;
        if (engine_)
            engine_->setChannelInfo(std::move(info));
        return kResultOk;
    }
    catch (...)
    {
        return kInternalError;
    }
}

} // namespace kelmar::vst3
