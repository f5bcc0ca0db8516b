/*
 * Catches any exception a window's handler throws and reports it in an error box through the
 * message facade, so control returns to the event loop instead of unwinding out of the slot.
 */
#include "RunGuarded.h"

#include "MessageBox.h"

#include <QApplication>
#include <QWidget>
#include <exception>

namespace quorin::gui {

void showEscapedError(const QString& text, QWidget* widget) {
    // The title falls back from display name to application name to the widget's window title, and
    // stays empty when all three are empty.
    QString title = QApplication::applicationDisplayName();
    if (title.isEmpty())
        title = QApplication::applicationName();
    if (title.isEmpty() && widget)
        title = widget->window()->windowTitle();
    msg::show(title, text, msg::Icon::Error);
}

bool runGuarded(QWidget* widget, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        showEscapedError(QString::fromUtf8(e.what()), widget);
    } catch (...) {
        showEscapedError(QStringLiteral("未知错误"), widget);
    }
    return false;
}

} // namespace quorin::gui
