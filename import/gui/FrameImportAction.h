#pragma once
// Step 2 of the import wizard: the existing-data policy, the Import button
// and the two progress gauges.
#include "ImportEngine.h"

#include <QWidget>

class DataModule;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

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

    // What the running import drives on this page.
    void setImportEnabled(bool enabled) override;
    void setFileGauge(std::int64_t maximum, std::int64_t position) override;
    void setTableGauge(std::int64_t maximum, std::int64_t position) override;
    void processEvents() override;

private:
    DataModule& dm_;
};

} // namespace quorin::import
