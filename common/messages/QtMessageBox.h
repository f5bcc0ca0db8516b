#pragma once
// The Qt implementation of the message facade: an application-modal
// QMessageBox. A lone carriage return in the text is shown as a line break,
// as the boxes of the original platform did.
#include "MessageBox.h"

class QWidget;

namespace msg {

class QtMessageSink : public MessageSink {
public:
    Answer show(const QString& title, const QString& text, Icon icon, Buttons buttons) override;
};

// The text as the box displays it (CR LF and lone CR become LF).
QString displayText(const QString& text);

// Makes QtMessageSink the default sink whenever a QApplication exists.
void useQtBoxes();

} // namespace msg
