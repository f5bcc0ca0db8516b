#pragma once
// No exception leaves a slot: every handler a window connects runs through
// runGuarded, which catches what escapes it and shows the application's
// error box, the box ToolApplication::notify shows as a last resort, and
// the window goes on running.
#include <QString>
#include <functional>

class QWidget;

namespace quorin::gui {

// Runs `handler`, a handler of `widget` (a window or a page of one). An
// exception that escapes it is shown in an error box through the message
// facade: the exception's text ("未知错误" for one that is no
// std::exception), titled with the application's title. True when the
// handler ran to its end.
bool runGuarded(QWidget* widget, const std::function<void()>& handler);

// The error box for an exception that escaped a handler: `text` with the
// error icon, titled with the application's display name, else its name,
// else the title of `widget`'s window.
void showEscapedError(const QString& text, QWidget* widget = nullptr);

} // namespace quorin::gui
