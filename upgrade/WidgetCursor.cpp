#include "WidgetCursor.h"

#include "Boxes.h"

#include <QApplication>

namespace upgrade {

namespace {

// Balanced: one override of its own at most, and the host's own override
// cursors are left alone.
class WidgetCursor : public WaitCursor {
public:
    void show() override {
        if (shown_ || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        shown_ = true;
    }

    void restore() override {
        if (!shown_)
            return;
        shown_ = false;
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
    }

private:
    bool shown_ = false;
};

} // namespace

void useWidgetCursor() {
    static WidgetCursor cursor;
    setWaitCursor(&cursor);
}

} // namespace upgrade
