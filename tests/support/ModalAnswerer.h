#pragma once
// Answers the modal boxes a GUI test provokes, the way Qt's own dialog tests
// do: a zero-delay timer looks for QApplication::activeModalWidget(), records
// its title and text and presses the scripted button.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace testsupport {

struct SeenBox {
    QString title;
    QString text; // exact text, carriage returns included
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalAnswerer : public QObject {
public:
    // Each scripted answer is used for one box, in order; when the script is
    // exhausted boxes are answered with `fallback`.
    explicit ModalAnswerer(QList<QMessageBox::StandardButton> script = {},
                           QMessageBox::StandardButton fallback = QMessageBox::Ok)
        : script_(std::move(script)), fallback_(fallback) {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    // Called for a modal widget that is not a QMessageBox (a preview, a
    // dialog); the callback should close it. Default: reject it.
    std::function<void(QWidget*)> onOtherModal = [](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    };
    QList<SeenBox> seen;

private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            last_ = w;
            QString raw = box->property("rawText").toString();
            seen.append({box->windowTitle(), raw.isEmpty() ? box->text() : raw, box->icon()});
            QMessageBox::StandardButton b = script_.isEmpty() ? fallback_ : script_.takeFirst();
            QAbstractButton* button = box->button(b);
            if (!button)
                button = box->button(box->standardButtons() & QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::No);
            if (button)
                button->click();
            else
                box->done(b);
        } else {
            last_ = w;
            onOtherModal(w);
        }
    }
    QList<QMessageBox::StandardButton> script_;
    QMessageBox::StandardButton fallback_;
    QTimer timer_;
    QPointer<QWidget> last_;
};

} // namespace testsupport
