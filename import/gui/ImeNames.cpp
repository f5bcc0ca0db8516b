/*
 * Walks a widget and every widget below it. For each one that takes typed text, it turns
 * input-method support on and removes the hints that restrict entry to Latin letters. Other
 * widgets are left untouched.
 */
#include "ImeNames.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace quorin::import {

namespace {

// Edit and list controls that take typed text.
bool takesText(const QWidget* w) {
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return !e->isReadOnly();
    if (const auto* e = qobject_cast<const QTextEdit*>(w))
        return !e->isReadOnly();
    if (const auto* e = qobject_cast<const QPlainTextEdit*>(w))
        return !e->isReadOnly();
    if (const auto* e = qobject_cast<const QAbstractSpinBox*>(w))
        return !e->isReadOnly();
    if (const auto* c = qobject_cast<const QComboBox*>(w))
        return c->isEditable();
    return qobject_cast<const QAbstractItemView*>(w) != nullptr; // typing searches the list
}

void clearOne(QWidget* w) {
    if (!takesText(w))
        return;
    w->setAttribute(Qt::WA_InputMethodEnabled, true);
    // Only the two Latin hints are cleared; any other hint the widget already had stays as it was.
    w->setInputMethodHints(w->inputMethodHints() & ~(Qt::ImhLatinOnly | Qt::ImhPreferLatin));
}

} // namespace

void ClearImeNames(QWidget* root) {
    if (!root)
        return;
    clearOne(root);
    // findChildren searches recursively by default, so widgets nested in inner layouts and group
    // boxes are covered too.
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* w : children)
        clearOne(w);
}

} // namespace quorin::import
