/*
 * Answers 1.0 for every window and ignores every address.
 */
#include "editor/window_scale.h"

namespace kelmar::editor
{

double windowScale(WindowHandle) noexcept
{
    return 1.0;
}

void openUrl(std::string_view) noexcept {}

} // namespace kelmar::editor
