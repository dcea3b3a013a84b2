// The two class ids of the product. Hosts store them in their projects to find the plug-in again,
// so they were generated once and must never change.
#pragma once

#include <pluginterfaces/base/funknown.h>

namespace kelmar::vst3
{

inline const Steinberg::FUID kProcessorClassId(0xB47D6D01, 0x4A874C19, 0x8818F97C, 0xB7DBA022);
inline const Steinberg::FUID kControllerClassId(0x0D718A57, 0x68854A5D, 0x9A6076E7, 0x88D61C1E);

} // namespace kelmar::vst3
