#pragma once
// Operating controls the ways an operator does without the mouse: through
// the accessibility interface (a screen reader, scripted operation) and
// through an input method.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QObject>
#include <QString>
#include <QWidget>

namespace testsupport {

// Runs one of a control's accessible actions (QAccessibleActionInterface::
// toggleAction(), pressAction(), ...) as a screen reader does. False when
// the control offers no such action. A press is animated: the button's
// click follows a moment later.
inline bool DoAccessibleAction(QObject* control, const QString& action) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

// What an input method does with the focus object: it asks whether the
// object takes input-method text and is not held to Latin letters, shows
// the composition, then commits the text. False, with nothing sent, when
// the object refuses input methods. A widget takes part only while it
// carries Qt::WA_InputMethodEnabled: without it Qt's widget layer neither
// tells the input method about the focus widget nor commits a composition
// before the focus leaves it, whatever the widget answers itself.
inline bool TypeThroughInputMethod(const QString& composing, const QString& committed) {
    QObject* focus = QGuiApplication::focusObject();
    if (!focus)
        return false;
    const auto* widget = qobject_cast<const QWidget*>(focus);
    if (widget && !widget->testAttribute(Qt::WA_InputMethodEnabled))
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImHints);
    QCoreApplication::sendEvent(focus, &query);
    if (!query.value(Qt::ImEnabled).toBool())
        return false;
    if (Qt::InputMethodHints(query.value(Qt::ImHints).toInt()) & Qt::ImhLatinOnly)
        return false;
    QInputMethodEvent preedit(composing, {});
    QCoreApplication::sendEvent(focus, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(committed);
    QCoreApplication::sendEvent(focus, &commit);
    return true;
}

} // namespace testsupport
