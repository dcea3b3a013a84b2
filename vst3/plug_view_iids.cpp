// The interface ids of the plug-in view and its frame. The SDK subset declares them without a
// definition; without one the module links but fails to load in a host.
#include <pluginterfaces/gui/iplugview.h>

namespace Steinberg
{

DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)

} // namespace Steinberg
