// Controller: the edit controller of an instance. For now the SDK's EditController as it stands:
// no parameters, no state, no view. Host UI thread.
#pragma once

#include <public.sdk/source/vst/vsteditcontroller.h>

namespace kelmar::vst3
{

class Controller : public Steinberg::Vst::EditController
{
public:
    // The factory's create function: a new Controller as its IEditController interface.
    static Steinberg::FUnknown* createInstance(void* context);

    OBJ_METHODS(Controller, EditController)
};

} // namespace kelmar::vst3
