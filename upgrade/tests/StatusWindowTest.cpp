// Tests of the status window: its labels, its timer and closing, and the
// steps' texts on the labels.
#include "StatusWindow.h"
#include "GatewayCalls.h"
#include "MessageBox.h"

#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

using namespace upgrade;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// The current step's label is black and the other two are silver; at first Label1 is current.
// ShowStep(3) moves the black to Label3, and steps 0 and 4 lie outside 1..3, so the colours stay
// as step 3 left them.
TEST(StatusWindow, StepLabelsAndClosing) {
    Tfrmstatus w;
    const QColor black(0, 0, 0), silver(192, 192, 192);
    auto colors = [&] {
        return QList<QColor>{w.Label1->palette().color(QPalette::WindowText),
                             w.Label2->palette().color(QPalette::WindowText),
                             w.Label3->palette().color(QPalette::WindowText)};
    };
    EXPECT_EQ(colors(), (QList<QColor>{black, silver, silver}));
    w.ShowStep(3);
    EXPECT_EQ(colors(), (QList<QColor>{silver, silver, black}));
    w.ShowStep(0);
    w.ShowStep(4);
    EXPECT_EQ(colors(), (QList<QColor>{silver, silver, black}));
    EXPECT_EQ(w.windowTitle(), u("网络在线自动升级"));
    EXPECT_EQ(w.Label2->text(), u("正在获取升级信息......"));

    w.show(); // FormShow: the timer runs and the window refuses to close
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    // Only once the timer is stopped does close() succeed; while it runs, the window refuses.
    w.Timer1->stop();
    EXPECT_TRUE(w.close());
}

TEST(StatusWindow, EachStepWritesItsOwnLabel) {
    msg::RecordingSink boxes;
    gateway().sendDeptMsg = [](const char*, const char*, const char*, const char*, const char*, const char*, int32_t*,
                               char** message, char*, int32_t, int32_t*) {
        **message = 0;
        return 0;
    };
    Tfrmstatus w;
    w.steps.StepGetUpgradeInfo();
    resetGateway();
    EXPECT_EQ(w.steps.ResultCode, rcQueryFailed);
    EXPECT_EQ(w.Label1->text(), u("正在连接升级服务器......"));
    EXPECT_EQ(w.Label2->text(), u("正在获取升级相关信息......OK"));
    EXPECT_EQ(w.Label3->text(), u("启动下载升级系统......"));
}

} // namespace
