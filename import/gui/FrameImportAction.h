#pragma once
// Step 2 of the import wizard: the existing-data policy, the Import button
// and the two progress gauges; beside them the pre-check, which shows what
// an import would do without changing anything, and the saving of its
// report (or of the report of an import that stopped at an error).
#include "CheckReport.h"
#include "ImportEngine.h"

#include <QWidget>
#include <functional>

class DataModule;
class QBoxLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace quorin::import {

class TGauge;

class TframeImportAction : public QWidget, public ImportProgress {
    Q_OBJECT
public:
    explicit TframeImportAction(DataModule& dm, QWidget* parent = nullptr);

    QGroupBox* gbImportAction;
    QLabel* lblAsk;
    QRadioButton* rbCancelImport;
    QRadioButton* rbImportAfterDelete;
    // The Import button keeps the name it was given, misspelling included:
    // the wizard's description and whatever drives the page by name use it.
    QPushButton* btnImportAtion;
    QLabel* lblImportCurProgress;
    TGauge* GaugeImportCurProgress;
    QLabel* lblImportProgress;
    TGauge* GaugeImportProgress;

    // The pre-check and its report: "预检(&K)" beside the Import button,
    // "保存报告" enabled while there is a report to save; the result below
    // the gauges, shown once there is one: its one line, a row per table
    // and the first failing records.
    QPushButton* btnPreCheck;
    QPushButton* btnSaveReport;
    QGroupBox* gbCheckResult;
    QLabel* lblCheckResult;
    QTableWidget* tblCheckTables;
    QLabel* lblCheckFailures;
    QTableWidget* tblCheckFailures;

    // Asks where the report goes (a file dialog); an empty answer saves
    // nothing. Tests put their own in its place.
    std::function<QString(QWidget* parent, const QString& suggested)> askReportPath;

    // The existing-data policy: false gives up a record whose key finds local
    // rows, true replaces the first row found.
    bool ImportAfterDelete = false;

    void rbCancelImportClick();
    void rbImportAfterDeleteClick();
    // Runs the import with the current policy.
    void btnImportAtionClick();
    // One run on the data file and mapping of App, under the given policy;
    // sets App.CRCFileName and gives the focus back as the run says.
    void ImportData(bool afterDelete);
    // Runs the pre-check of App's data file under the current policy and
    // shows its result.
    void btnPreCheckClick();
    // Saves the report shown to the file the operator chooses; a failure is
    // told in a box.
    void btnSaveReportClick();
    // Saves it to `path`; false after the failure's box.
    bool SaveReport(const QString& path);
    const CheckReport& report() const { return report_; }

    // What the running import drives on this page.
    void setImportEnabled(bool enabled) override;
    void setFileGauge(std::int64_t maximum, std::int64_t position) override;
    void setTableGauge(std::int64_t maximum, std::int64_t position) override;
    void processEvents() override;

private:
    void showReport();
    void hideReport();
    bool reportShown() const;

    DataModule& dm_;
    CheckReport report_;
    QBoxLayout* pageLayout_ = nullptr;
};

} // namespace quorin::import
