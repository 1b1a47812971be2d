// The program icon (the picture of ui/bandix.svg), painted at 16 and 32 pixels
// so that the window needs no image plug-in.
#pragma once
#include <QIcon>

namespace bandix {

QIcon ProgramIcon();

} // namespace bandix
