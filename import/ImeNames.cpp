/*
 * Switches input methods off across a widget tree: ClearImeNames visits the root and every
 * descendant that findChildren returns, and clearOne clears WA_InputMethodEnabled only on widgets
 * that isEditOrList recognises by qobject_cast.
 */
#include "ImeNames.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

bool isEditOrList(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

void clearOne(QWidget* w) {
    if (isEditOrList(w))
        w->setAttribute(Qt::WA_InputMethodEnabled, false);
}

} // namespace

void ClearImeNames(QWidget* root) {
    if (!root)
        return;
    clearOne(root);
    // findChildren searches recursively, so nested controls are reached; widgets created after
    // this call are untouched.
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* w : children)
        clearOne(w);
}
