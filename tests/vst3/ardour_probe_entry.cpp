// The probe module's exports (test-only, in place of the real module's entry): the product's
// factory with one change, a controller whose views are wrapped so that the record shows each
// createView with its answer, each call the host makes on the view and whether the Editor behind
// it was destroyed when the host let it go. The wrapped calls reach the real Controller and Editor
// unchanged. Host UI thread (the factory: any host thread).
#include "tests/vst3/ardour_probe.h"
#include "vst3/controller.h"
#include "vst3/plugin_factory.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>

#include <atomic>
#include <string>
#include <string_view>

namespace kelmar::vst3::probe
{

using namespace Steinberg;

namespace
{

// A string argument as the record shows it: quoted, or null.
std::string_view quote(FIDString text) noexcept
{
    // Placed on both sides of shown(), so a null argument prints as a bare null while the text
    // "null" would print in quotes.
    return text == nullptr ? "" : "\"";
}
std::string_view shown(FIDString text) noexcept
{
    return text == nullptr ? "null" : text;
}

// kResultOk and kResultTrue are the same value in the SDK, so each plain success is recorded as
// kResultTrue. The views point at literals and stay valid after the return.
std::string_view answer(tresult result) noexcept
{
    switch (result)
    {
    case kResultTrue:
        return "kResultTrue";
    case kResultFalse:
        return "kResultFalse";
    case kInvalidArgument:
        return "kInvalidArgument";
    case kNotImplemented:
        return "kNotImplemented";
    case kInternalError:
        return "kInternalError";
    default:
        return "another result";
    }
}

// Holds the one reference to the real view and hands every call to it.
class RecordedView final : public IPlugView
{
public:
    // Takes over the caller's reference without an addRef; release() gives it back. The prefix,
    // such as "view 3: ", is built once and starts each line of this view.
    RecordedView(IPlugView* view, int number)
        : view_(view), name_("view " + std::to_string(number) + ": ")
    {
    }

    tresult PLUGIN_API queryInterface(const TUID interfaceId, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        // For these two interfaces the host must get the wrapper, or its later calls would go past
        // the record.
        if (FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid) ||
            FUnknownPrivate::iidEqual(interfaceId, IPlugView::iid))
        {
            addRef();
            *obj = static_cast<IPlugView*>(this);
            return kResultOk;
        }
        // An interface obtained here belongs to the real view and holds a reference on it. If the
        // host still keeps one when the wrapper goes, the record says "kept".
        return view_->queryInterface(interfaceId, obj);
    }
    uint32 PLUGIN_API addRef() override { return ++references_; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --references_;
        if (left == 0)
        {
            // The real view's remaining count tells whether the wrapper held the last reference.
            // This has to come before the delete, as view_ and name_ are members.
            const uint32 editorLeft = view_->release();
            record({name_, "released, editor ", editorLeft == 0 ? "destroyed" : "kept"});
            delete this;
        }
        // A local copy, because references_ is gone once the object has deleted itself.
        return left;
    }

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override
    {
        // The real call comes first, here and in the other recorded methods, because the line
        // contains its answer.
        const tresult result = view_->isPlatformTypeSupported(type);
        record({name_, "isPlatformTypeSupported ", quote(type), shown(type), quote(type), " -> ",
                answer(result)});
        return result;
    }
    tresult PLUGIN_API attached(void* parent, FIDString type) override
    {
        const tresult result = view_->attached(parent, type);
        record({name_, "attached ", quote(type), shown(type), quote(type), " -> ", answer(result)});
        return result;
    }
    tresult PLUGIN_API removed() override
    {
        const tresult result = view_->removed();
        record({name_, "removed -> ", answer(result)});
        return result;
    }
    // Wheel, key, size and focus calls are forwarded without a line in the record.
    tresult PLUGIN_API onWheel(float distance) override { return view_->onWheel(distance); }
    tresult PLUGIN_API onKeyDown(char16 key, int16 code, int16 modifiers) override
    {
        return view_->onKeyDown(key, code, modifiers);
    }
    tresult PLUGIN_API onKeyUp(char16 key, int16 code, int16 modifiers) override
    {
        return view_->onKeyUp(key, code, modifiers);
    }
    tresult PLUGIN_API getSize(ViewRect* size) override { return view_->getSize(size); }
    tresult PLUGIN_API onSize(ViewRect* newSize) override { return view_->onSize(newSize); }
    tresult PLUGIN_API onFocus(TBool state) override { return view_->onFocus(state); }
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override
    {
        const tresult result = view_->setFrame(frame);
        record({name_, "setFrame -> ", answer(result)});
        return result;
    }
    tresult PLUGIN_API canResize() override { return view_->canResize(); }
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override
    {
        return view_->checkSizeConstraint(rect);
    }

private:
    // Private, so that outside code cannot delete the wrapper and must go through release().
    ~RecordedView() = default;

    IPlugView* view_;
    std::string name_;
    // Starts at one for the reference that createView hands to the host.
    std::atomic<uint32> references_{1};
};

class RecordedController final : public Controller
{
public:
    // Has the signature of a factory create function. The new controller's first reference passes
    // to the caller.
    static FUnknown* createInstance(void*)
    {
        return static_cast<Vst::IEditController*>(new RecordedController());
    }

    IPlugView* PLUGIN_API createView(FIDString name) override
    {
        IPlugView* view = Controller::createView(name);
        if (view == nullptr)
        {
            // A refused name is recorded too, but uses up no view number.
            record({"view: createView ", quote(name), shown(name), quote(name), " -> null"});
            return nullptr;
        }
        // Without a record file the host gets the real view, with no wrapper in between.
        if (!recording())
            return view;
        // If wrapping fails, the host still gets the real view instead of an exception across the
        // plug-in interface.
        try
        {
            const int number = ++views;
            IPlugView* recorded = new RecordedView(view, number);
            const std::string shownNumber = std::to_string(number);
            record({"view: createView ", quote(name), shown(name), quote(name), " -> view ",
                    shownNumber});
            return recorded;
        }
        catch (...)
        {
            return view;
        }
    }

private:
    // Shared by all controllers in the process, so a view number is not used twice in one record.
    // The first view is 1.
    static inline std::atomic<int> views{0};
};

// Works on a copy of the product's data and swaps only the create function. Entry 1 must be the
// controller's class; if the order of the classes changes, this index has to follow.
FactoryData recordedFactoryData()
{
    FactoryData data = factoryData();
    data.classes[1].create = &RecordedController::createInstance;
    return data;
}

// Function statics are initialised once even when several host threads call at the same time. data
// is declared first, so it is destroyed after the factory built from it.
PluginFactory& recordedFactory()
{
    static const FactoryData data = recordedFactoryData();
    static PluginFactory factory(data);
    return factory;
}

} // namespace

} // namespace kelmar::vst3::probe

extern "C"
{

    SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        return &kelmar::vst3::probe::recordedFactory();
    }

    // Nothing to set up: the factory is built on the first GetPluginFactory call.
    SMTG_EXPORT_SYMBOL bool ModuleEntry(void*)
    {
        return true;
    }

    SMTG_EXPORT_SYMBOL bool ModuleExit()
    {
        return true;
    }

} // extern "C"
