#pragma once
// The export window: the export tab (mode 0) or the cancellation tab
// (mode 1), the About and Exit buttons and the status bar.
#include "About.h"
#include "ExportDataModule.h"
#include "ExportParams.h"
#include "ExportSelection.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolButton;

namespace quorin::exporting {

// Every handler of the window runs its body through quorin::gui::runGuarded:
// an exception shows the application's error box and the window keeps
// running.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(ExportDataModule& dm, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // At start, once the database is open and before the operator can run
    // anything: export runs of this workstation that were cut off before
    // their marking are settled with the operator (InterruptedExport.h).
    void SettleInterruptedExports();

    // Client area of the window: what the fixed dialog frame of 695 x 506
    // leaves inside it (the page control is 687 wide and fills it).
    static constexpr int kClientWidth = 687;
    static constexpr int kClientHeight = 479;

    // Criteria text of each tab's ticked date ranges (untrimmed).
    QString BuildExportCriteria() const;
    QString BuildCancelCriteria() const;

    // ExportCondition / CancelCondition and the two "without criteria" flags.
    const QString& ExportCondition() const { return exportSel_.condition(); }
    const QString& CancelCondition() const { return cancelSel_.condition(); }
    bool ExportWithoutCriteria() const { return exportSel_.withoutCriteria(); }
    bool CancelWithoutCriteria() const { return cancelSel_.withoutCriteria(); }
    ExportSelection& exportSelection() { return exportSel_; }

    static void SetPickerDates(const QList<QDateEdit*>& pickers, const QDate& date);
    // Enables or disables the pickers; enabled ones get the window colour as
    // background, disabled ones the button face.
    static void EnablePickers(const QList<QDateEdit*>& pickers, bool enabled);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildWindow();
    void buildExportTab(QWidget* tab);
    void buildCancelTab(QWidget* tab);
    void FormCreate();
    void FormShow();

    void cbKPRQClick();
    void cbTaxSSSQClick();
    void cbTaxXJRQClick();
    void cbKPRQ_cClick();
    void cbTaxSSSQ_cClick();
    void btnSavePathClick();
    void btnSelectDataClick();
    void btnExportActionClick();
    void btnExitClick();
    void btnAboutClick();
    void btnSelectData_cClick();
    void btnCancelExportClick();
    // Release by export file: the box switches the tab's criteria from the
    // dates to the file; the chooser fills the file's field.
    void cbExportFile_cClick();
    void edtExportFile_cChange();
    void btnExportFile_cClick();

    // Shows the preview of a selection modally and destroys it afterwards.
    void showPreview(const QString& caption, ExportSelection& selection);

    // The export run's inputs from the controls, and its result back on them.
    ExportParams exportParams();
    void applyRunResult(const RunResult& result);
    // gaugeExportProgress during a run.
    void progressStart(int64_t maximum);
    void progressPosition(int64_t position);

    ExportDataModule& dm_;
    ExportSelection exportSel_;
    ExportSelection cancelSel_;
    QPointer<TfrmAbout> frmAbout_;

    QTabWidget* PageControl = nullptr;
    QWidget* TabExport = nullptr;
    QWidget* TabExportCancel = nullptr;
    QPushButton* btnExit = nullptr;
    QPushButton* btnAbout = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;

    // Export tab.
    QGroupBox* gbKPRQ = nullptr;
    QCheckBox* cbKPRQ = nullptr;
    QLabel* lblStartKPRQ = nullptr;
    QLabel* lblEndKPRQ = nullptr;
    QDateEdit* dtpStartKPRQ = nullptr;
    QDateEdit* dtpEndKPRQ = nullptr;
    QCheckBox* cbTaxSSSQ = nullptr;
    QLabel* lblTaxStartSSSQ = nullptr;
    QLabel* lblTaxEndSSSQ = nullptr;
    QDateEdit* dtpTaxStartSSSQ = nullptr;
    QDateEdit* dtpTaxEndSSSQ = nullptr;
    QPushButton* btnSelectData = nullptr;
    QCheckBox* cbTaxXJRQ = nullptr;
    QLabel* lblTaxStartXJRQ = nullptr;
    QLabel* lblTaxEndXJRQ = nullptr;
    QDateEdit* dtpTaxStartXJRQ = nullptr;
    QDateEdit* dtpTaxEndXJRQ = nullptr;
    QGroupBox* gbSavePath = nullptr;
    QLabel* lblSavePath = nullptr;
    QLineEdit* edtSavePath = nullptr;
    QToolButton* btnSavePath = nullptr;
    QGroupBox* gbExportAction = nullptr;
    QPushButton* btnExportAction = nullptr;
    QGroupBox* gbExportProgress = nullptr;
    QProgressBar* gaugeExportProgress = nullptr;

    // Cancellation tab.
    QGroupBox* gbExportCancel = nullptr;
    QCheckBox* cbKPRQ_c = nullptr;
    QLabel* lblStartKPRQ_c = nullptr;
    QLabel* lblEndKPRQ_c = nullptr;
    QDateEdit* dtpStartKPRQ_c = nullptr;
    QDateEdit* dtpEndKPRQ_c = nullptr;
    QCheckBox* cbTaxSSSQ_c = nullptr;
    QLabel* lblTaxStartSSSQ_c = nullptr;
    QLabel* lblTaxEndSSSQ_c = nullptr;
    QDateEdit* dtpTaxStartSSSQ_c = nullptr;
    QDateEdit* dtpTaxEndSSSQ_c = nullptr;
    QPushButton* btnSelectData_c = nullptr;
    QPushButton* btnCancelExport = nullptr;
    // Release by export file, below the dates.
    QCheckBox* cbExportFile_c = nullptr;
    QLabel* lblExportFile_c = nullptr;
    QLineEdit* edtExportFile_c = nullptr;
    QToolButton* btnExportFile_c = nullptr;
};

} // namespace quorin::exporting
