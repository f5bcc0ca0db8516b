#pragma once
// The About box both tools show: product title, tool sub-title, version, a
// short description of the operating system and the machine's memory.
#include "AppContext.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // Builds the box from the application context; `over` is the window it
    // is centred over (and its parent). The box deletes itself when closed.
    explicit TfrmAbout(const TAppBase& app, QWidget* over = nullptr);

    static constexpr int kClientWidth = 313;
    static constexpr int kClientHeight = 220;

protected:
    // Reads fresh system figures each time the box is shown.
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    QLabel* ImgClient;
    QLabel* lblProductName;
    QLabel* lblProductSubName;
    QLabel* LblVersion;
    QLabel* LblLocalSysInfo;
    QLabel* LblMemory;
    QPushButton* OKButton;
};

namespace quorin::gui {

// The main windows' About button: shows the box in `box` modally, building a
// new one first when there is none (so every opening has fresh figures).
// `box` is cleared when the box closes.
void showAboutBox(QPointer<TfrmAbout>& box, const TAppBase& app, QWidget* over);

// The memory line: "总内存:" total "M  可用内存:" available "M".
QString memoryLine(qint32 totalMb, qint32 availMb);

} // namespace quorin::gui
