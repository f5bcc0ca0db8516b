#pragma once
// A small issuing-point database in a temporary folder, opened through the
// export tool's data module, with message boxes recorded.
#include "ExportDataModule.h"
#include "ExportSql.h"
#include "MessageBox.h"
#include "SampleData.h"
#include "TestDb.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sqlite3.h>
#include <string>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Records every box like RecordingSink and checks, at the moment each is
// shown, that nothing holds the database: `probe` (set by the fixture) tries
// to take the locks a write needs through a connection that never waits.
// `whenShown` then acts as another program would while the operator reads
// the box.
class LockCheckingSink : public msg::RecordingSink {
public:
    msg::Answer show(const QString& title, const QString& text, msg::Icon icon, msg::Buttons buttons) override {
        if (probe) {
            const QString held = probe();
            if (!held.isEmpty())
                ADD_FAILURE() << "box shown while the database is held (" << held.toStdString()
                              << "): " << text.toStdString();
        }
        if (whenShown)
            whenShown(text);
        return RecordingSink::show(title, text, icon, buttons);
    }
    // Empty when another program could write now, else why it cannot.
    std::function<QString()> probe;
    std::function<void(const QString& text)> whenShown;
};

// The database comes from the test run's engine (tests/support/TestDb.h):
// a SQLite file, or a fresh schema on the PostgreSQL server in the
// PostgreSQL pass.
class ExportDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        TESTDB_REQUIRE(db);
        dbPath = db.openName();
        db.insertRow("VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
        db.insertRow("VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer().set("NSRSBH", kDeqyTaxpayer).set("DEQY", 1));
        db.exec("Insert Into VTKD_DJ_DZDW (QY_ID) Values ('33010001')");
        if (!db.isPostgres()) {
            ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &raw), SQLITE_OK);
            sqlite3_busy_timeout(raw, 2000);
            sqlite3_exec(raw, "pragma synchronous=off", nullptr, nullptr, nullptr);
        }
        dm = std::make_unique<quorin::exporting::ExportDataModule>(db.settings());
        QString error;
        ASSERT_TRUE(db.open(*dm, error)) << error.toStdString();
        DbSettings impatient = db.settings();
        impatient.busyTimeoutMs = 0;
        other = std::make_unique<DataModule>(impatient);
        ASSERT_TRUE(db.open(*other, error)) << error.toStdString();
        boxes.probe = [this] { return writeBlocked(); };
    }
    void TearDown() override {
        boxes.probe = nullptr;
        boxes.whenShown = nullptr;
        other.reset();
        dm.reset();
        if (raw)
            sqlite3_close(raw);
    }

    // A receipt that the export selection picks as it stands.
    static sampledata::Row receipt() { return sampledata::sampleReceipt(); }
    int64_t add(const sampledata::Row& row) { return db.insertRow("VTKD_KJBGB", row); }
    // Empty when another program could write to the database at once, else
    // the reason it cannot. The locks a write needs are taken without
    // waiting and given back unused (SQLite: Begin Exclusive with no busy
    // timeout; PostgreSQL: the receipt and taxpayer tables locked
    // exclusively, Nowait, which any row lock or write of the run blocks).
    // Writing real rows would prove the same but change the database, and
    // with it what the run does next.
    QString writeBlocked() {
        QSqlQuery q(other->database());
        const QStringList steps =
            db.isPostgres()
                ? QStringList{QStringLiteral("Begin"),
                              QStringLiteral("Lock Table VTKD_KJBGB, VTKD_DJ_SWDJZB In Exclusive Mode Nowait")}
                : QStringList{QStringLiteral("Begin Exclusive")};
        QString why;
        for (const QString& step : steps)
            if (!q.exec(step)) {
                why = q.lastError().text();
                break;
            }
        QSqlQuery(other->database()).exec(QStringLiteral("Rollback"));
        return why;
    }
    // Runs statements (";"-separated; on SQLite any script).
    void run(const std::string& statement) {
        if (raw) {
            char* err = nullptr;
            ASSERT_EQ(sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
            return;
        }
        ASSERT_NO_THROW(testdb::runScript(db.connection(), QString::fromStdString(statement))) << statement;
    }
    int64_t scalar(const std::string& statement) {
        const QVariant v = db.scalar(QString::fromStdString(statement));
        return v.isValid() && !v.isNull() ? v.toLongLong() : -1;
    }
    int64_t isExport(int64_t id) {
        return scalar("select isExport from VTKD_KJBGB where RecordId=" + std::to_string(id));
    }
    QString folder(const QString& name = QStringLiteral("out")) const { return dir.filePath(name); }
    // The receipt date (KPRQ for DEQY 1, else CZRQ) in the database's dialect.
    QString receiptDate() const { return sql::receiptDateExpr(db.dialect()); }

    static constexpr const char* kDeqyTaxpayer = "330106199001011234";
    QTemporaryDir dir;
    testdb::Database db{dir.path()};
    QString dbPath;
    sqlite3* raw = nullptr; // SQLite only: a second connection, as another program
    std::unique_ptr<quorin::exporting::ExportDataModule> dm;
    std::unique_ptr<DataModule> other; // another program's connection (writeBlocked)
    LockCheckingSink boxes;
};
