#pragma once
// Input methods on the tools' windows: every edit and list control works
// with the system's default input method, so an operator can type Chinese
// text (a folder or file name) into it.
class QWidget;

namespace quorin::import {

// Gives every edit and list control of `root`, `root` included, the default
// input method: the input method is enabled (Qt::WA_InputMethodEnabled) and
// no hint holds it to Latin letters. A read-only edit is left as Qt keeps
// it, since it takes no text.
void ClearImeNames(QWidget* root);

} // namespace quorin::import
