#include "FrameImportAction.h"
#include "App.h"
#include "Gauge.h"
#include "MessageBox.h"
#include "RunGuarded.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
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
    GaugeImportCurProgress->resetRange(0, 100);
    GaugeImportProgress->resetRange(0, 100);

    btnPreCheck = new QPushButton(QStringLiteral("预检(&K)"), gbImportAction);
    named(btnPreCheck, "btnPreCheck");
    btnPreCheck->setFixedWidth(90);
    btnSaveReport = new QPushButton(QStringLiteral("保存报告"), gbImportAction);
    named(btnSaveReport, "btnSaveReport");
    btnSaveReport->setFixedWidth(90);
    btnSaveReport->setEnabled(false);
    gbCheckResult = new QGroupBox(QStringLiteral("预检结果"), gbImportAction);
    named(gbCheckResult, "gbCheckResult");
    lblCheckResult = new QLabel(gbCheckResult);
    named(lblCheckResult, "lblCheckResult");
    lblCheckResult->setWordWrap(true);
    lblCheckResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const auto makeTable = [this](const char* name, int columns) {
        auto* t = new QTableWidget(0, columns, gbCheckResult);
        t->setObjectName(QString::fromLatin1(name));
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setAlternatingRowColors(true);
        t->setWordWrap(false);
        t->verticalHeader()->hide();
        t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 8);
        t->horizontalHeader()->setStretchLastSection(true);
        t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return t;
    };
    tblCheckTables = makeTable("tblCheckTables", 7);
    lblCheckFailures = new QLabel(gbCheckResult);
    named(lblCheckFailures, "lblCheckFailures");
    tblCheckFailures = makeTable("tblCheckFailures", 4);
    // Room for a few failing records at least.
    tblCheckFailures->setMinimumHeight(tblCheckFailures->horizontalHeader()->sizeHint().height() +
                                       5 * tblCheckFailures->verticalHeader()->defaultSectionSize() + 4);
    tblCheckFailures->setHorizontalHeaderLabels(
        {QStringLiteral("记录序号"), QStringLiteral("表名"), QStringLiteral("关键字"), QStringLiteral("原因")});
    auto* r = new QVBoxLayout(gbCheckResult);
    r->setContentsMargins(12, 12, 12, 12);
    r->setSpacing(6);
    r->addWidget(lblCheckResult);
    r->addWidget(tblCheckTables);
    r->addWidget(lblCheckFailures);
    r->addWidget(tblCheckFailures, 1);
    gbCheckResult->hide();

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
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(btnImportAtion);
    buttons->addWidget(btnPreCheck);
    buttons->addWidget(btnSaveReport);
    buttons->addStretch(1);
    v->addLayout(buttons);
    v->addSpacing(16);
    v->addWidget(lblImportCurProgress);
    v->addWidget(GaugeImportCurProgress);
    v->addSpacing(8);
    v->addWidget(lblImportProgress);
    v->addWidget(GaugeImportProgress);
    v->addSpacing(8);
    v->addWidget(gbCheckResult, 1);
    v->addStretch(1); // given up while a result is shown
    pageLayout_ = v;

    askReportPath = [](QWidget* owner, const QString& suggested) {
        QString path = QFileDialog::getSaveFileName(owner, QStringLiteral("保存报告"), suggested,
                                                    QStringLiteral("CSV 文件 (*.csv)"));
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".csv");
        return path;
    };
    connect(btnSaveReport, &QPushButton::clicked, this,
            [this] { gui::runGuarded(this, [this] { btnSaveReportClick(); }); });

    // The policy follows the checked state, however it changes: mouse,
    // keyboard, a screen reader's action or code.
    connect(rbCancelImport, &QRadioButton::toggled, this, [this](bool checked) {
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
    rbCancelImport->setChecked(true);
}

void TframeImportAction::rbImportAfterDeleteClick() {
    ImportAfterDelete = true;
    rbImportAfterDelete->setChecked(true);
}

void TframeImportAction::btnImportAtionClick() { ImportData(ImportAfterDelete); }

void TframeImportAction::ImportData(bool afterDelete) {
    ImportParams params;
    params.dataFile = App.DataXMLFile.FullName;
    params.style = &App.ImportStyle;
    params.afterDelete = afterDelete;
    // The run's report, to be saved should it stop at a record (without a
    // spool file the import runs all the same, with none).
    hideReport();
    if (report_.start(CheckReport::Kind::Import, params.dataFile, afterDelete, nullptr))
        params.report = &report_;
    const ImportOutcome outcome = runImport(dm_, params, *this, msg::sink());
    if (params.report) {
        report_.finish(outcome);
        if (outcome.failedRecord)
            showReport();
    }
    if (outcome.crcFileName)
        App.CRCFileName = *outcome.crcFileName;
    if (outcome.focus == ImportOutcome::Focus::ImportButton)
        btnImportAtion->setFocus();
}

void TframeImportAction::btnPreCheckClick() {
    ImportParams params;
    params.dataFile = App.DataXMLFile.FullName;
    params.style = &App.ImportStyle;
    params.afterDelete = ImportAfterDelete;
    hideReport();
    QString error;
    if (!report_.start(CheckReport::Kind::PreCheck, params.dataFile, params.afterDelete, &error)) {
        msg::show(msg::kNotice, error, msg::Icon::Warning);
        return;
    }
    const ImportOutcome outcome = runPreCheck(dm_, params, *this, msg::sink(), report_);
    report_.finish(outcome);
    // A pass that stopped has shown its box; there is no result to keep.
    if (outcome.kind == ImportOutcome::Completed)
        showReport();
    btnPreCheck->setFocus();
}

void TframeImportAction::btnSaveReportClick() {
    if (!reportShown())
        return;
    const QFileInfo dataFile(App.DataXMLFile.FullName);
    const QString suffix = report_.kind() == CheckReport::Kind::PreCheck ? QStringLiteral("_预检报告.csv")
                                                                         : QStringLiteral("_导入报告.csv");
    const QString suggested = dataFile.absoluteDir().filePath(dataFile.completeBaseName() + suffix);
    const QString path = askReportPath ? askReportPath(this, suggested) : QString();
    if (!path.isEmpty())
        SaveReport(path);
}

bool TframeImportAction::SaveReport(const QString& path) {
    QString error;
    if (!report_.saveCsv(path, &error)) {
        msg::show(msg::kNotice, QStringLiteral("保存报告失败：\r") + error, msg::Icon::Warning);
        return false;
    }
    lblCheckResult->setText(report_.result() + QStringLiteral("\n报告已保存到：") + QDir::toNativeSeparators(path));
    return true;
}

namespace {

// Columns as wide as their texts, with some air.
void fitColumns(QTableWidget* t) {
    t->resizeColumnsToContents();
    for (int c = 0; c + 1 < t->columnCount(); ++c)
        t->setColumnWidth(c, t->columnWidth(c) + 16);
}

QTableWidgetItem* cell(const QString& text, bool number = false) {
    auto* item = new QTableWidgetItem(text);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// A box's text on one line (its line breaks as blanks), for a table cell.
QString oneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

} // namespace

void TframeImportAction::showReport() {
    gbCheckResult->setTitle(report_.kind() == CheckReport::Kind::PreCheck ? QStringLiteral("预检结果")
                                                                          : QStringLiteral("导入报告"));
    lblCheckResult->setText(report_.result());

    tblCheckTables->setHorizontalHeaderLabels(
        {QStringLiteral("表名"), QStringLiteral("本地表"), QStringLiteral("文件中记录"), QStringLiteral("新增"),
         CheckReport::existingHeader(report_.afterDelete()), QStringLiteral("失败"), QStringLiteral("说明")});
    std::vector<TableTally> rows = report_.tables();
    rows.push_back(report_.totals());
    tblCheckTables->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const TableTally& t = rows[static_cast<size_t>(i)];
        const QStringList texts{t.serverTable,
                                t.localTable,
                                QString::number(t.records),
                                QString::number(t.added),
                                QString::number(t.existing),
                                QString::number(t.failed),
                                oneLine(t.question)};
        for (int c = 0; c < texts.size(); ++c) {
            QTableWidgetItem* item = cell(texts[c], c >= 2 && c <= 5);
            if (i + 1 == static_cast<int>(rows.size())) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            tblCheckTables->setItem(i, c, item);
        }
    }
    fitColumns(tblCheckTables);
    // As tall as its rows, up to eight of them.
    const int shown = std::min<int>(tblCheckTables->rowCount(), 8);
    int height = tblCheckTables->horizontalHeader()->sizeHint().height() + 2 * tblCheckTables->frameWidth();
    for (int i = 0; i < shown; ++i)
        height += tblCheckTables->rowHeight(i);
    tblCheckTables->setFixedHeight(height);

    const auto& failures = report_.firstFailures();
    const std::int64_t all = report_.failureCount();
    lblCheckFailures->setText(
        all == 0 ? QStringLiteral("失败记录：无")
        : static_cast<std::int64_t>(failures.size()) < all
            ? QStringLiteral("失败记录：共%1条，此处列出前%2条，全部记录见保存的报告").arg(all).arg(failures.size())
            : QStringLiteral("失败记录：共%1条").arg(all));
    tblCheckFailures->setRowCount(static_cast<int>(failures.size()));
    for (int i = 0; i < static_cast<int>(failures.size()); ++i) {
        const RecordFailure& f = failures[static_cast<size_t>(i)];
        QStringList keys = f.keys.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
        tblCheckFailures->setItem(i, 0, cell(QString::number(f.recordNumber), true));
        tblCheckFailures->setItem(i, 1, cell(f.serverTable));
        tblCheckFailures->setItem(i, 2, cell(keys.join(QStringLiteral("; "))));
        QTableWidgetItem* reason = cell(oneLine(f.reason));
        reason->setToolTip(f.text());
        tblCheckFailures->setItem(i, 3, reason);
    }
    fitColumns(tblCheckFailures);
    tblCheckFailures->setVisible(!failures.empty());

    gbCheckResult->show();
    pageLayout_->setStretch(pageLayout_->count() - 1, 0);
    btnSaveReport->setEnabled(btnImportAtion->isEnabled());
}

void TframeImportAction::hideReport() {
    gbCheckResult->hide();
    pageLayout_->setStretch(pageLayout_->count() - 1, 1);
    btnSaveReport->setEnabled(false);
}

bool TframeImportAction::reportShown() const { return !gbCheckResult->isHidden(); }

void TframeImportAction::setImportEnabled(bool enabled) {
    btnImportAtion->setEnabled(enabled);
    btnPreCheck->setEnabled(enabled);
    btnSaveReport->setEnabled(enabled && reportShown());
}

namespace {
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

void TframeImportAction::processEvents() { QCoreApplication::processEvents(); }

} // namespace quorin::import
