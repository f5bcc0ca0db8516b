#include "DataModule.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// A database file with the few tables these tests read.
QString makeDb(const QTemporaryDir& dir, const char* extraSql = "") {
    const QString path = dir.filePath("invoices_B.mdb");
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    const std::string script = std::string("create table VTKD_DJ_DZDW(QY_ID text);"
                                           "create table VTKD_KJBGB(RecordId integer primary key, SPH integer);"
                                           "insert into VTKD_KJBGB(SPH) values (1),(2),(0);") +
                               extraSql;
    sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override { QDir::setCurrent(dir.path()); }
    void TearDown() override { QDir::setCurrent(QCoreApplication::applicationDirPath()); }
    QTemporaryDir dir;
    DbSettings settings;
};

} // namespace

TEST_F(DataModuleTest, MissingFileIsAnErrorAndNothingIsCreated) {
    DataModule dm(settings);
    QString error;
    EXPECT_FALSE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", "47QTR-mu#"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("47QTR-mu#"));
    EXPECT_FALSE(QFile::exists(dir.filePath("invoices_B.mdb")));
}

TEST_F(DataModuleTest, FileThatIsNoDatabaseIsRefused) {
    QFile f(dir.filePath("invoices_B.mdb"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'Z'));
    f.close();
    DataModule dm(settings);
    QString error;
    EXPECT_FALSE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", ""));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DataModuleTest, DatabaseBesideTheProgramButNotInCurrentDirIsNotFound) {
    QTemporaryDir other;
    makeDb(other);
    DataModule dm(settings);
    QString error;
    EXPECT_FALSE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", ""));
}

TEST_F(DataModuleTest, ExecQueryCountsAndReportsFailures) {
    makeDb(dir, "insert into VTKD_DJ_DZDW values ('33010001');");
    DataModule dm(settings);
    QString error;
    ASSERT_TRUE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", "")) << error.toStdString();

    msg::RecordingSink boxes;
    EXPECT_EQ(dm.ExecQuery(dm.queryCommon, "Select * From vtkd_kjbgb Where SPH <> 0"), 2);
    EXPECT_TRUE(dm.queryCommon.isOpen());
    EXPECT_EQ(dm.queryCommon.field("sph").toInt(), 1);

    EXPECT_EQ(dm.ExecQuery(dm.queryCommon, "Select * From VTKD_KJBGB Where SPH = 99"), 0);
    EXPECT_TRUE(dm.queryCommon.isOpen());
    EXPECT_TRUE(dm.queryCommon.eof());
    EXPECT_TRUE(boxes.boxes.isEmpty());

    EXPECT_EQ(dm.ExecQuery(dm.queryCommon, "Select NoSuchColumn From VTKD_KJBGB"), 0);
    EXPECT_FALSE(dm.queryCommon.isOpen());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("系统提示:"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("执行查询出错:\r\n")));
    EXPECT_TRUE(boxes.boxes[0].text.contains("NoSuchColumn"));
    EXPECT_EQ(boxes.boxes[0].icon, msg::Icon::Warning);
    // Reading a field of the failed query fails like a missing field.
    EXPECT_THROW(dm.queryCommon.field("MinKPRQ"), DbError);
}

TEST_F(DataModuleTest, ReadQyIdAndTableLookup) {
    makeDb(dir);
    DataModule dm(settings);
    QString error;
    ASSERT_TRUE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", ""));
    EXPECT_EQ(dm.ReadQyId(), "");
    dm.database().exec("insert into VTKD_DJ_DZDW values (NULL)");
    EXPECT_EQ(dm.ReadQyId(), "");
    QSqlQuery del = dm.database().exec("delete from VTKD_DJ_DZDW");
    ASSERT_FALSE(del.lastError().isValid()) << del.lastError().text().toStdString();
    dm.database().exec("insert into VTKD_DJ_DZDW values ('Q1')");
    EXPECT_EQ(dm.ReadQyId(), "Q1");
    EXPECT_FALSE(dm.queryCommon.isOpen());

    EXPECT_EQ(dm.FindTable("vtkd_KJBGB"), "VTKD_KJBGB");
    EXPECT_FALSE(dm.TableExists("VTKD_NONE"));
    dm.database().exec("drop table VTKD_DJ_DZDW");
    EXPECT_THROW(dm.ReadQyId(), DbError);
}

TEST_F(DataModuleTest, DestroyingWithOpenQueriesClosesThem) {
    makeDb(dir);
    auto dm = std::make_unique<DataModule>(settings);
    QString error;
    ASSERT_TRUE(dm->OpenDatabase(error, "invoices_B.mdb", "Admin", ""));
    dm->ExecQuery(dm->queryCommon, "Select * From VTKD_KJBGB");
    ASSERT_TRUE(dm->queryCommon.isOpen());
    dm.reset(); // must not warn or crash about a connection still in use
    SUCCEED();
}
