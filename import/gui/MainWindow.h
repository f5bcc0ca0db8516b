#pragma once
// The import wizard's main window: step 1 chooses the data file, step 2 runs
// the import. A toolbar moves between the steps, opens the About box and ends
// the tool; a title strip above and a description strip below the page say
// what the current step is for.
#include <QPointer>
#include <QWidget>

class DataModule;
class QFrame;
class QLabel;
class QToolBar;
class QToolButton;
class TfrmAbout;

namespace quorin::import {

class TframeImportAction;
class TframeSelectDataXML;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(DataModule& dm, QWidget* parent = nullptr);
    ~TfrmMain() override;

    QWidget* Dock;
    QToolBar* Toolbar;
    QToolButton* btnPrevious;
    QToolButton* btnNext;
    QToolButton* btnAbout;
    QToolButton* btnExit;
    QFrame* panelTop;
    QLabel* LblTitle;
    QFrame* panelBottom;
    QLabel* lblDescription;
    QWidget* panelClient;

    int step() const { return FStep; }
    bool canExit() const { return FCanExit; }
    // The pages, or nullptr before their first use.
    TframeSelectDataXML* fileFrame() const { return frameSelectDataXML_; }
    TframeImportAction* importFrame() const { return frameImportAction_; }

    void btnNextClick();
    void btnPreviousClick();
    void btnAboutClick();
    void btnExitClick();

    void ShowStep(int step);
    // Checks the chosen data file and the mapping file before leaving step 1,
    // and records the choice in App.DataXMLFile.
    bool CheckSelectFile();
    // The Import button: runs the import with the window kept open and
    // Previous and Exit disabled until it ends.
    void ImportClick();
    // The pre-check button: the pre-check, with the window kept as for an
    // import.
    void PreCheckClick();

protected:
    void closeEvent(QCloseEvent* event) override; // FormCloseQuery

private:
    QToolButton* makeButton(const char* name, const QString& caption);

    DataModule& dm_;
    int FStep = 0;
    bool FCanExit = true;
    TframeSelectDataXML* frameSelectDataXML_ = nullptr;
    TframeImportAction* frameImportAction_ = nullptr;
    QPointer<TfrmAbout> frmAbout_;

    friend class ImportRunGuard;
};

} // namespace quorin::import
