#pragma once
// The library's hourglass as an override cursor of the QApplication.

namespace upgrade {

// Installs it as the library's wait cursor (see Boxes.h).
void useWidgetCursor();

} // namespace upgrade
