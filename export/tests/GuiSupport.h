#pragma once
// Helpers of the window tests: a fixture database in a temporary folder, the
// application context of a run mode, a fixed clock, and finding controls.
#include "App.h"
#include "ExportDataModule.h"
#include "Public.h"
#include "SampleData.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <ostream>
#include <stdexcept>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace guitest {

// The start of the context as the start sequence fills it for a mode.
inline void SetContext(quint8 mode) {
    App.initialise(QStringLiteral("/opt/quorin/ReceiptExport"), QStringLiteral("16"));
    App.Mode = mode;
    App.Operator = {QStringLiteral("0001"), QStringLiteral("张三")};
    App.ProductName = kProductName;
    App.ToolName = ExportToolName(mode);
    App.buildCaption();
}

// 10:00 on 15 March 2024: the previous month is February 2024.
inline void FixClock() {
    pub::setClock([] { return QDateTime(QDate(2024, 3, 15), QTime(10, 0)); });
}

// A database with the schema, the issuing unit and one taxpayer, in a
// temporary folder; rows are added with add().
class FixtureDb {
public:
    FixtureDb() {
        path_ = dir_.filePath(QStringLiteral("invoices_B.mdb"));
        if (sqlite3_open(path_.toUtf8().constData(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot create the fixture database");
        sampledata::createSchema(db_);
        sampledata::setIssuingUnit(db_, "33010001");
        sampledata::insertRow(db_, "VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
    }
    ~FixtureDb() {
        if (db_)
            sqlite3_close(db_);
    }
    FixtureDb(const FixtureDb&) = delete;
    FixtureDb& operator=(const FixtureDb&) = delete;

    // A receipt line; sbh keeps the rows apart.
    std::int64_t add(int sbh, sampledata::Row row) {
        row.set("SBH", sbh);
        return sampledata::insertRow(db_, "VTKD_KJBGB", row);
    }
    static sampledata::Row receipt() { return sampledata::sampleReceipt(); }

    // One integer read back.
    qint64 scalar(const char* sql) {
        sqlite3_stmt* st = nullptr;
        qint64 v = -1;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }

    // Runs a statement on the fixture (to change it behind the window's back).
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "sqlite3_exec failed";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }

    const QString& path() const { return path_; }
    QString folder() const { return dir_.path(); }

    // A data module opened on the fixture.
    std::unique_ptr<ExportDataModule> open() {
        DbSettings settings;
        settings.fileName = path_;
        auto dm = std::make_unique<ExportDataModule>(settings);
        QString error;
        if (!dm->OpenDatabase(error, path_, settings.user, settings.password))
            throw std::runtime_error(error.toStdString());
        return dm;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    sqlite3* db_ = nullptr;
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
