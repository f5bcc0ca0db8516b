/*
 * Shows facade messages as application-modal QMessageBoxes parented to the active window. Carriage
 * returns become line feeds for display, and icons and button sets map onto Qt's standard ones.
 * useQtBoxes registers a factory that supplies this sink only while a QApplication exists.
 */
#include "QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace msg {

// Defined in MessageBox.cpp; no header declares it.
void setDefaultSinkFactory(MessageSink* (*factory)());

QString displayText(const QString& text) {
    QString t = text;
    // CR LF must be replaced before lone CR, otherwise "a\r\nb" would become "a\n\nb".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

Answer QtMessageSink::show(const QString& title, const QString& text, Icon icon, Buttons buttons) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(title);
    box.setText(displayText(text));
    box.setTextFormat(Qt::PlainText);
    // The exact text, carriage returns included, stays readable for tests.
    box.setProperty("rawText", text);
    switch (icon) {
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

void useQtBoxes() {
    setDefaultSinkFactory([]() -> MessageSink* {
        static QtMessageSink qt;
        // A process with only a QCoreApplication gets nullptr here, which sends sink() on to the
        // console sink.
        return qobject_cast<QApplication*>(QCoreApplication::instance()) ? &qt : nullptr;
    });
}

} // namespace msg
