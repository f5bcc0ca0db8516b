/*
 * Builds the import step's panel: a choice of what to do when local data already exists, the
 * import button and two progress gauges. Toggling either radio button sets ImportAfterDelete,
 * which btnImportAtionClick hands to ImportData. ImportData builds ImportParams from App's data
 * file and style and passes the frame itself to runImport. A returned CRC file name is kept on
 * App, and the outcome may send focus back to the button. The gauge setters clamp 64-bit counts
 * into the int range the gauges take.
 */
#include "FrameImportAction.h"
#include "App.h"
#include "Gauge.h"
#include "RunGuarded.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace quorin::import {

TframeImportAction::TframeImportAction(DataModule& dm, QWidget* parent) : QWidget(parent), dm_(dm) {
    setObjectName(QStringLiteral("frameImportAction"));

    gbImportAction = new QGroupBox(QStringLiteral("开始导入操作"), this);
    gbImportAction->setObjectName(QStringLiteral("gbImportAction"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(gbImportAction);

    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    lblAsk = new QLabel(QStringLiteral("如果本地已有要导入的数据，如何处理？"), gbImportAction);
    named(lblAsk, "lblAsk");
    rbCancelImport = new QRadioButton(QStringLiteral("放弃导入"), gbImportAction);
    named(rbCancelImport, "rbCancelImport");
    rbImportAfterDelete = new QRadioButton(QStringLiteral("删除本地数据后再导入"), gbImportAction);
    named(rbImportAfterDelete, "rbImportAfterDelete");
    // This runs before the toggled connections below are made, so no handler fires here and
    // ImportAfterDelete is not set by it.
    rbCancelImport->setChecked(true);
    btnImportAtion = new QPushButton(QStringLiteral("导入"), gbImportAction);
    named(btnImportAtion, "btnImportAtion");
    btnImportAtion->setFixedWidth(90);
    lblImportCurProgress = new QLabel(QStringLiteral("当前导入进度："), gbImportAction);
    named(lblImportCurProgress, "lblImportCurProgress");
    GaugeImportCurProgress = new TGauge(gbImportAction);
    named(GaugeImportCurProgress, "GaugeImportCurProgress");
    lblImportProgress = new QLabel(QStringLiteral("总导入进度："), gbImportAction);
    named(lblImportProgress, "lblImportProgress");
    GaugeImportProgress = new TGauge(gbImportAction);
    named(GaugeImportProgress, "GaugeImportProgress");
    // Both gauges start on 0..100 until setFileGauge or setTableGauge resets their range.
    GaugeImportCurProgress->resetRange(0, 100);
    GaugeImportProgress->resetRange(0, 100);

    auto* v = new QVBoxLayout(gbImportAction);
    v->setContentsMargins(24, 24, 24, 16);
    v->setSpacing(8);
    v->addWidget(lblAsk);
    auto* radios = new QVBoxLayout;
    radios->setContentsMargins(16, 0, 0, 0);
    radios->addWidget(rbCancelImport);
    radios->addWidget(rbImportAfterDelete);
    v->addLayout(radios);
    v->addSpacing(8);
    v->addWidget(btnImportAtion, 0, Qt::AlignLeft);
    v->addSpacing(16);
    v->addWidget(lblImportCurProgress);
    v->addWidget(GaugeImportCurProgress);
    v->addSpacing(8);
    v->addWidget(lblImportProgress);
    v->addWidget(GaugeImportProgress);
    v->addStretch(1);

    // The policy follows the checked state, however it changes: mouse,
    // keyboard, a screen reader's action or code.
    connect(rbCancelImport, &QRadioButton::toggled, this, [this](bool checked) {
        // Only the newly checked button acts; the other button's toggled(false) is ignored, so
        // each change of choice sets the policy once.
        if (checked)
            gui::runGuarded(this, [this] { rbCancelImportClick(); });
    });
    connect(rbImportAfterDelete, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            gui::runGuarded(this, [this] { rbImportAfterDeleteClick(); });
    });
}

void TframeImportAction::rbCancelImportClick() {
    ImportAfterDelete = false;
    // setChecked on a button that is already checked emits no toggled signal, so calling it from
    // the toggled handler does not recurse.
    rbCancelImport->setChecked(true);
}

void TframeImportAction::rbImportAfterDeleteClick() {
    ImportAfterDelete = true;
    rbImportAfterDelete->setChecked(true);
}

void TframeImportAction::btnImportAtionClick() { ImportData(ImportAfterDelete); }

// The data file and style come from App, so the wizard must have filled App.DataXMLFile and
// App.ImportStyle before this runs.
void TframeImportAction::ImportData(bool afterDelete) {
    ImportParams params;
    params.dataFile = App.DataXMLFile.FullName;
    params.style = &App.ImportStyle;
    params.afterDelete = afterDelete;
    const ImportOutcome outcome = runImport(dm_, params, *this, msg::sink());
    // The CRC name is optional; when the run returns none, App.CRCFileName keeps its earlier
    // value.
    if (outcome.crcFileName)
        App.CRCFileName = *outcome.crcFileName;
    if (outcome.focus == ImportOutcome::Focus::ImportButton)
        btnImportAtion->setFocus();
}

void TframeImportAction::setImportEnabled(bool enabled) { btnImportAtion->setEnabled(enabled); }

namespace {
// Clamps into 0..INT_MAX: for example, a maximum of 5,000,000,000 becomes 2147483647 and a
// negative position becomes 0.
int clampToInt(std::int64_t v) { return int(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max())); }
} // namespace

void TframeImportAction::setFileGauge(std::int64_t maximum, std::int64_t position) {
    GaugeImportProgress->resetRange(0, clampToInt(maximum));
    GaugeImportProgress->moveTo(clampToInt(position));
}

void TframeImportAction::setTableGauge(std::int64_t maximum, std::int64_t position) {
    GaugeImportCurProgress->resetRange(0, clampToInt(maximum));
    GaugeImportCurProgress->moveTo(clampToInt(position));
}

// Processes the calling thread's pending events, so the gauges can repaint and the window stays
// responsive during a long run.
void TframeImportAction::processEvents() { QCoreApplication::processEvents(); }

} // namespace quorin::import
