#pragma once
// The maker of the view's windows on this floor: axis panel, large digits and the general
// settings dialog (run through the dialog runner).
#include "ViewWindows.h"

#include <memory>

namespace vdui
{

std::unique_ptr<ViewWindows> MakePanelWindows();

} // namespace vdui
