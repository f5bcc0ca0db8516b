#pragma once
// A small issuing-point database in a temporary folder, opened through the
// export tool's data module, with message boxes recorded.
#include "ExportDataModule.h"
#include "MessageBox.h"
#include "SampleData.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <ostream>
#include <string>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class ExportDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dbPath = dir.filePath(QStringLiteral("invoices_B.mdb"));
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_busy_timeout(raw, 2000);
        sqlite3_exec(raw, "pragma synchronous=off", nullptr, nullptr, nullptr);
        sampledata::createSchema(raw);
        sampledata::insertRow(raw, "VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
        sampledata::insertRow(raw, "VTKD_DJ_SWDJZB",
                              sampledata::sampleTaxpayer().set("NSRSBH", kDeqyTaxpayer).set("DEQY", 1));
        sampledata::setIssuingUnit(raw, "33010001");
        dm = std::make_unique<ExportDataModule>(DbSettings{});
        QString error;
        ASSERT_TRUE(dm->OpenDatabase(error, dbPath, QString(), QString())) << error.toStdString();
    }
    void TearDown() override {
        dm.reset();
        sqlite3_close(raw);
    }

    // A receipt that the export selection picks as it stands.
    static sampledata::Row receipt() { return sampledata::sampleReceipt(); }
    int64_t add(const sampledata::Row& row) { return sampledata::insertRow(raw, "VTKD_KJBGB", row); }
    void run(const std::string& statement) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }
    int64_t scalar(const std::string& statement) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, statement.c_str(), -1, &s, nullptr);
        int64_t v = -1;
        if (s && sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }
    int64_t isExport(int64_t id) {
        return scalar("select isExport from VTKD_KJBGB where RecordId=" + std::to_string(id));
    }
    QString folder(const QString& name = QStringLiteral("out")) const { return dir.filePath(name); }

    static constexpr const char* kDeqyTaxpayer = "330106199001011234";
    QTemporaryDir dir;
    QString dbPath;
    sqlite3* raw = nullptr;
    std::unique_ptr<ExportDataModule> dm;
    msg::RecordingSink boxes;
};
