// Controller: the edit controller of an instance. It has no parameters and keeps no state; it finds
// the instance's Engine through the processor's token message, follows the track's name, colour
// and order that the host announces, and makes the editor view. Host UI thread.
#pragma once

#include "editor/editor_core.h"
#include "engine/channel_info.h"

#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <public.sdk/source/vst/vsteditcontroller.h>

#include <memory>
#include <optional>

namespace kelmar::engine
{
class Engine;
}

namespace kelmar::vst3
{

class Controller : public Steinberg::Vst::EditController,
                   public Steinberg::Vst::ChannelContext::IInfoListener
{
public:
    // The views get the platform given here; the real one by default.
    explicit Controller(editor::EditorPlatform platform = editor::EditorPlatform::real());

    // The factory's create function: a new Controller as its IEditController interface.
    static Steinberg::FUnknown* createInstance(void* context);

    // IPluginBase: the engine is let go before the SDK's terminate.
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    // IConnectionPoint: the token message finds the engine (or none); any other message goes to
    // the SDK.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) SMTG_OVERRIDE;

    // IEditController: nothing is kept, so the processor's state is not read. Only "editor" has
    // a view.
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) SMTG_OVERRIDE;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) SMTG_OVERRIDE;

    // IInfoListener: merges what the host says of the track and hands it to the engine.
    Steinberg::tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list)
        SMTG_OVERRIDE;

    const std::shared_ptr<engine::Engine>& engine() const noexcept { return engine_; }
    const std::optional<engine::ChannelInfo>& channelInfo() const noexcept { return channelInfo_; }

    OBJ_METHODS(Controller, EditController)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::Vst::ChannelContext::IInfoListener)
    END_DEFINE_INTERFACES(EditController)
    REFCOUNT_METHODS(EditController)

private:
    std::shared_ptr<engine::Engine> engine_;
    std::optional<engine::ChannelInfo> channelInfo_;
    editor::EditorPlatform platform_;
};

// Merges the channel context's name, colour and order into info; what cannot be read keeps its
// old value. The order is namespace order x 100000 + index, wrapped to 32 bits.
void readChannelInfo(engine::ChannelInfo& info, Steinberg::Vst::IAttributeList& list);

} // namespace kelmar::vst3
