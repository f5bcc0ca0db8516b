#pragma once
// Step 2 of the import wizard: the existing-data policy, the Import button
// and the two progress gauges.
#include "ImportEngine.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TGauge;

class TframeImportAction : public QWidget, public ImportProgress {
    Q_OBJECT
public:
    explicit TframeImportAction(ImportDataModule& dm, QWidget* parent = nullptr);

    QGroupBox* gbImportAction;
    QLabel* lblAsk;
    QRadioButton* rbCancelImport;
    QRadioButton* rbImportAfterDelete;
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

    // What the running import drives on this page.
    void setImportEnabled(bool enabled) override;
    void setFileGauge(std::int64_t maximum, std::int64_t position) override;
    void setTableGauge(std::int64_t maximum, std::int64_t position) override;
    void processEvents() override;

private:
    ImportDataModule& dm_;
};
