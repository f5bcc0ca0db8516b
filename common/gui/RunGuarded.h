#pragma once
// The guard at every slot boundary of the windows: an exception must not
// leave a slot (Qt leaves throwing through a signal connection undefined).
#include <functional>

class QWidget;

namespace quorin::gui {

// Runs `fn`. An exception it throws is caught here and shown in the
// application's error box, as an escaped exception always was (ShowException:
// the application's title, the exception's text); the window keeps running.
// `owner` is the widget whose slot runs. Returns false when `fn` threw.
bool runGuarded(QWidget* owner, const std::function<void()>& fn);

} // namespace quorin::gui
