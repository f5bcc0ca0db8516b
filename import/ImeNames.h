#pragma once
// Input methods on the tools' windows: edit and list controls take the plain
// keyboard layout, so codes and paths are never typed through a Chinese
// input method by accident.
class QWidget;

// Switches the input method off (Qt::WA_InputMethodEnabled) on every edit and
// list control of `root`, `root` included.
void ClearImeNames(QWidget* root);
