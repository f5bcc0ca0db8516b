#pragma once
// Helpers of the window tests: a fixture database in a temporary folder, the
// application context of a run mode, a fixed clock, and finding controls.
#include "App.h"
#include "ExportDataModule.h"
#include "ExportSql.h"
#include "Public.h"
#include "SampleData.h"
#include "TestDb.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <stdexcept>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace guitest {

// The start of the context as the start sequence fills it for a mode.
inline void SetContext(quint8 mode) {
    using quorin::exporting::App;
    App.initialise(QStringLiteral("/opt/quorin/ReceiptExport"), QStringLiteral("16"));
    App.Mode = mode;
    App.Operator = {QStringLiteral("0001"), QStringLiteral("张三")};
    App.ProductName = kProductName;
    App.ToolName = quorin::exporting::exportToolName(mode);
    App.buildCaption();
}

// 10:00 on 15 March 2024: the previous month is February 2024.
inline void FixClock() {
    pub::setClock([] { return QDateTime(QDate(2024, 3, 15), QTime(10, 0)); });
}

// A database with the schema, the issuing unit and one taxpayer, on the test
// run's engine (tests/support/TestDb.h: a SQLite file in a temporary folder,
// or a fresh schema on the PostgreSQL server); rows are added with add().
class FixtureDb {
public:
    FixtureDb() {
        if (!db_.skipReason().isEmpty())
            return; // the test skips (see skipReason)
        if (!db_.ok())
            throw std::runtime_error(db_.error().toStdString());
        db_.exec("Insert Into VTKD_DJ_DZDW (QY_ID) Values ('33010001')");
        db_.insertRow("VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
    }
    FixtureDb(const FixtureDb&) = delete;
    FixtureDb& operator=(const FixtureDb&) = delete;

    // A receipt line; sbh keeps the rows apart.
    std::int64_t add(int sbh, sampledata::Row row) {
        row.set("SBH", sbh);
        return db_.insertRow("VTKD_KJBGB", row);
    }
    static sampledata::Row receipt() { return sampledata::sampleReceipt(); }

    // One integer read back.
    qint64 scalar(const char* sql) {
        const QVariant v = db_.scalar(QString::fromUtf8(sql));
        return v.isValid() && !v.isNull() ? v.toLongLong() : -1;
    }

    // Runs a statement on the fixture (to change it behind the window's back).
    void exec(const std::string& sql) { db_.exec(QString::fromStdString(sql)); }

    QString folder() const { return dir_.path(); }
    // Not empty when the run's engine has no database to offer (a PostgreSQL
    // run without a server): the test is to be skipped.
    QString skipReason() const { return db_.skipReason(); }
    // The receipt date (KPRQ for DEQY 1, else CZRQ) in the database's dialect.
    QString receiptDate() const { return sql::receiptDateExpr(db_.dialect()); }

    // A data module opened on the fixture.
    std::unique_ptr<quorin::exporting::ExportDataModule> open() {
        auto dm = std::make_unique<quorin::exporting::ExportDataModule>(db_.settings());
        QString error;
        if (!db_.open(*dm, error))
            throw std::runtime_error(error.toStdString());
        return dm;
    }

private:
    QTemporaryDir dir_;
    testdb::Database db_{dir_.path()};
};

template <class W>
W* child(QWidget* parent, const char* name) {
    return parent->findChild<W*>(QLatin1String(name));
}

// Saves a picture of the widget when EXPORT_UI_SHOTS names a folder (for
// looking at the windows; off in normal runs).
inline void Shot(QWidget* w, const char* name) {
    const QString folder = qEnvironmentVariable("EXPORT_UI_SHOTS");
    if (!folder.isEmpty())
        w->grab().save(QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png")));
}

} // namespace guitest
