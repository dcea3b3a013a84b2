#include "vst3/controller.h"

namespace kelmar::vst3
{

Steinberg::FUnknown* Controller::createInstance(void*)
{
    return static_cast<Steinberg::Vst::IEditController*>(new Controller());
}

} // namespace kelmar::vst3
