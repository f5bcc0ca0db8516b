#pragma once
// The status window of the upgrade check: the three steps (UpgradeSteps) run
// on the window's first timer tick; until then the window cannot be closed.
#include "UpgradeSteps.h"

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QTimer;

namespace upgrade {

class Tfrmstatus : public QDialog, public StepView {
    Q_OBJECT
public:
    Tfrmstatus();

    // The steps and their run state, shown in this window.
    UpgradeSteps steps{*this};
    int TickCount = 0;

    QFrame* Bevel1;
    QFrame* Bevel2;
    QFrame* Bevel3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QTimer* Timer1;

    void FormShow();
    void Timer1Timer();
    bool FormCloseQuery() const;
    void ShowStep(int n) override;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setStepText(int n, const QString& text) override;
    void repaintNow() override;
    void stopTimer() override;
    void closeWindow() override;
};

} // namespace upgrade
