/*
 * Tests DataModule: opening a database file, running queries into its shared queryCommon, reading
 * QY_ID, finding tables by name in any letter case, and turning driver errors into text for the
 * operator. It also covers loading DbSettings from the settings file and the environment.
 * DataModuleTest makes a fresh temporary folder the working folder, because OpenDatabase looks for
 * the file there. DataModuleDbTest runs on whichever engine testdb selects: before each test it
 * fills the receipts table with three rows and opens the module through the test database.
 */
#include "DataModule.h"
#include "MessageBox.h"
#include "TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlError>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// A database file with the few tables these tests read.
QString makeDb(const QTemporaryDir& dir, const char* extraSql = "") {
    // Creates invoices_B.mdb in the given folder as a SQLite file holding a QY_ID table and a
    // receipts table with SPH values 1, 2 and 0. extraSql is appended to the creation script.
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
    // Each test starts in its own empty working folder. TearDown moves to the program's folder, so
    // the temporary folder is no longer current when dir is destroyed.
    void SetUp() override { QDir::setCurrent(dir.path()); }
    void TearDown() override { QDir::setCurrent(QCoreApplication::applicationDirPath()); }
    QTemporaryDir dir;
    DbSettings settings;
};

} // namespace

TEST_F(DataModuleTest, MissingFileIsAnErrorAndNothingIsCreated) {
    DataModule dm(settings);
    QString error;
    // The file is absent from the working folder, so the open fails. The error must not echo the
    // password, and the attempt must not create a database file.
    EXPECT_FALSE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", "47QTR-mu#"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("47QTR-mu#"));
    EXPECT_FALSE(QFile::exists(dir.filePath("invoices_B.mdb")));
}

TEST_F(DataModuleTest, FileThatIsNoDatabaseIsRefused) {
    QFile f(dir.filePath("invoices_B.mdb"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'Z' carry no database header, so the open must fail with an error.
    f.write(QByteArray(4096, 'Z'));
    f.close();
    DataModule dm(settings);
    QString error;
    EXPECT_FALSE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", ""));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DataModuleTest, DatabaseBesideTheProgramButNotInCurrentDirIsNotFound) {
    QTemporaryDir other;
    // The database is made in another temporary folder, not the working one, so the lookup by bare
    // name must not find it.
    makeDb(other);
    DataModule dm(settings);
    QString error;
    EXPECT_FALSE(dm.OpenDatabase(error, "invoices_B.mdb", "Admin", ""));
}

// The same module on either engine (QUORIN_TEST_DB), on the local schema with
// three receipts of which one has no receipt number.
class DataModuleDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        TESTDB_REQUIRE(db);
        // Rows with SPH 1, 2 and 0 give the counts checked below: two non-zero, three in all.
        for (int sph : {1, 2, 0})
            db.insertRow("VTKD_KJBGB", sampledata::sampleReceipt().set("SPH", sph));
        dm = std::make_unique<DataModule>(db.settings());
        QString error;
        ASSERT_TRUE(db.open(*dm, error)) << error.toStdString();
    }
    QTemporaryDir dir;
    testdb::Database db{dir.path()};
    std::unique_ptr<DataModule> dm;
};

TEST_F(DataModuleDbTest, ExecQueryCountsAndReportsFailures) {
    msg::RecordingSink boxes;
    // Names in any letter case reach the same table and columns.
    EXPECT_EQ(dm->ExecQuery(dm->queryCommon, "Select * From vtkd_kjbgb Where SPH <> 0 Order By sph"), 2);
    EXPECT_TRUE(dm->queryCommon.isOpen());
    EXPECT_EQ(dm->queryCommon.field("SPH").toInt(), 1);
    EXPECT_EQ(dm->queryCommon.field("sph").toInt(), 1);

    // A query without rows still leaves queryCommon open and at eof, and it shows no box.
    EXPECT_EQ(dm->ExecQuery(dm->queryCommon, "Select * From VTKD_KJBGB Where SPH = 99"), 0);
    EXPECT_TRUE(dm->queryCommon.isOpen());
    EXPECT_TRUE(dm->queryCommon.eof());
    EXPECT_TRUE(boxes.boxes.isEmpty());

    // A failing statement returns 0, closes the query and shows one warning box. The box text
    // opens with the query-error heading and names the bad column.
    EXPECT_EQ(dm->ExecQuery(dm->queryCommon, "Select NoSuchColumn From VTKD_KJBGB"), 0);
    EXPECT_FALSE(dm->queryCommon.isOpen());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("系统提示:"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("执行查询出错:\r\n")));
    EXPECT_TRUE(boxes.boxes[0].text.contains("NoSuchColumn", Qt::CaseInsensitive));
    EXPECT_EQ(boxes.boxes[0].icon, msg::Icon::Warning);
    // Reading a field of the failed query fails like a missing field.
    EXPECT_THROW(dm->queryCommon.field("MinKPRQ"), DbError);

    // The connection stays usable after a failed statement.
    EXPECT_EQ(dm->ExecQuery(dm->queryCommon, "Select SPH From VTKD_KJBGB"), 3);
}

// What the operator reads of a failed statement: the provider's message
// alone (the driver's wrapper dropped), after one plain sentence when another
// program holds the database or it cannot be written.
TEST(DbErrorTextTest, ProviderMessageAfterAPlainSentenceForLocksAndReadOnly) {
    // Both sentences end in \r, so the provider's message follows on its own line.
    const QString busy = QStringLiteral("数据库正被其他程序使用，请关闭其他程序后重试。\r");
    const QString readOnly = QStringLiteral("数据库文件是只读的，请检查文件权限后重试。\r");
    // PostgreSQL provider texts keep their "ERROR:" prefix and SQLSTATE line, and only the
    // sentence is added in front of them.
    const QString lockTimeout = QStringLiteral("ERROR:  canceling statement due to lock timeout\n(55P03)");
    const QString readOnlyTxn = QStringLiteral("ERROR:  cannot execute UPDATE in a read-only transaction\n(25006)");
    const QString noTable = QStringLiteral("ERROR:  relation \"x\" does not exist\n(42P01)");
    using sql::Dialect;
    // SQLite codes 5, 6 and 517 get the busy sentence, and 8 and 1032 get the read-only one. For
    // PostgreSQL, 55P03 and 25006 get them. SQLite code 1 only has its spaces trimmed, and "5"
    // under PostgreSQL gets no sentence.
    const struct {
        Dialect dialect;
        const char* code;
        QString provider, expected;
    } cases[] = {
        {Dialect::Sqlite, "5", QStringLiteral("database is locked"), busy + QStringLiteral("database is locked")},
        {Dialect::Sqlite, "6", QStringLiteral("database table is locked"),
         busy + QStringLiteral("database table is locked")},
        {Dialect::Sqlite, "517", QStringLiteral("database is locked"), busy + QStringLiteral("database is locked")},
        {Dialect::Sqlite, "8", QStringLiteral("attempt to write a readonly database"),
         readOnly + QStringLiteral("attempt to write a readonly database")},
        {Dialect::Sqlite, "1032", QStringLiteral("attempt to write a readonly database"),
         readOnly + QStringLiteral("attempt to write a readonly database")},
        {Dialect::Sqlite, "1", QStringLiteral(" no such table: x "), QStringLiteral("no such table: x")},
        {Dialect::Postgres, "55P03", lockTimeout, busy + lockTimeout},
        {Dialect::Postgres, "25006", readOnlyTxn, readOnly + readOnlyTxn},
        {Dialect::Postgres, "42P01", noTable, noTable},
        {Dialect::Postgres, "5", QStringLiteral("x"), QStringLiteral("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Every case carries the driver text "Unable to fetch row", and no expected result
        // contains it.
        const QSqlError e(QStringLiteral("Unable to fetch row"), c.provider, QSqlError::StatementError,
                          QString::fromLatin1(c.code));
        EXPECT_EQ(database::errorText(e, c.dialect), c.expected);
    }
    // sqliteErrorText takes the numeric code directly and applies the same sentences.
    EXPECT_EQ(database::sqliteErrorText(5, QStringLiteral("database is locked")),
              busy + QStringLiteral("database is locked"));
    EXPECT_EQ(database::sqliteErrorText(1, QStringLiteral("no such column: x")), QStringLiteral("no such column: x"));
    // Without the provider's text the driver's stands in; without either, a fixed text.
    EXPECT_EQ(database::errorText(QSqlError(QStringLiteral("Unable to connect"), QString(), QSqlError::ConnectionError),
                                  Dialect::Postgres),
              QStringLiteral("Unable to connect"));
    EXPECT_EQ(database::errorText(QSqlError(), Dialect::Sqlite), QStringLiteral("未知的数据库错误"));
}

TEST_F(DataModuleDbTest, ReadQyId) {
    // An empty table and a NULL both yield an empty string, text comes back unchanged including
    // Chinese, and every read leaves queryCommon closed.
    struct Case {
        const char* what;
        const char* insert; // into VTKD_DJ_DZDW, after emptying it
        QString expected;
    };
    const Case cases[] = {
        {"empty table", nullptr, ""},
        {"null", "Insert Into VTKD_DJ_DZDW (QY_ID) Values (NULL)", ""},
        {"value", "Insert Into VTKD_DJ_DZDW (QY_ID) Values ('Q1')", "Q1"},
        {"Chinese text", "Insert Into VTKD_DJ_DZDW (QY_ID) Values ('杭州01')", QStringLiteral("杭州01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.exec("Delete From VTKD_DJ_DZDW");
        if (c.insert)
            db.exec(c.insert);
        EXPECT_EQ(dm->ReadQyId(), c.expected);
        EXPECT_FALSE(dm->queryCommon.isOpen());
    }
    // Once the table is gone, ReadQyId throws DbError and still leaves queryCommon closed.
    db.exec("Drop Table VTKD_DJ_DZDW");
    EXPECT_THROW(dm->ReadQyId(), DbError);
    EXPECT_FALSE(dm->queryCommon.isOpen());
}

TEST_F(DataModuleDbTest, TableLookupIgnoresLetterCaseAndGivesTheCatalogueSpelling) {
    // t_Mixed is created unquoted, so its stored spelling depends on the engine, and catalogueName
    // reports what the catalogue actually holds.
    db.exec("Create Table t_Mixed (x integer)");
    // The catalogue keeps what the schema wrote (PostgreSQL folds unquoted names).
    const QString receipts = db.catalogueName("VTKD_KJBGB");
    const QString mixed = db.catalogueName("t_Mixed");
    struct Case {
        const char* name;
        QString expected;
    };
    // Lookups ignore letter case yet return the catalogue's spelling. A prefix of a real name, the
    // % wildcard and a quote-and-comment suffix all find nothing, and TableExists agrees with
    // whether findTable found a name.
    const Case cases[] = {
        {"VTKD_KJBGB", receipts},
        {"vtkd_KJBGB", receipts},
        {"vtkd_kjbgb", receipts},
        {"T_MIXED", mixed},
        {"VTKD_NONE", ""},
        {"VTKD_KJBG", ""},
        {"%", ""},
        {"VTKD_KJBGB'--", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dm->findTable(c.name), c.expected);
        EXPECT_EQ(dm->TableExists(c.name), !c.expected.isEmpty());
    }
}

TEST_F(DataModuleDbTest, DestroyingWithOpenQueriesClosesThem) {
    // The module is destroyed with queryCommon still open, which is the case under test. The
    // update afterwards needs the database to be free.
    dm->ExecQuery(dm->queryCommon, "Select * From VTKD_KJBGB");
    ASSERT_TRUE(dm->queryCommon.isOpen());
    dm.reset(); // must not warn or crash about a connection still in use
    // The database is free for others afterwards.
    db.exec("Update VTKD_KJBGB Set isExport = 1");
}

TEST(DataModulePostgresTest, ConnectionErrorNamesNoPassword) {
    // Runs only against a configured PostgreSQL server. Host, port and user come from the
    // QUORIN_PG_* variables, and the named database is not meant to exist.
    if (testdb::engine() != testdb::Engine::Postgres || !testdb::serverConfigured())
        GTEST_SKIP() << "PostgreSQL run only";
    DbSettings s;
    s.driver = "QPSQL";
    s.host = qEnvironmentVariable("QUORIN_PG_HOST");
    s.port = qEnvironmentVariableIntValue("QUORIN_PG_PORT");
    s.databaseName = "no_such_database";
    DataModule dm(s);
    QString error;
    // The open must fail, keep the password out of the error, and leave the module disconnected.
    EXPECT_FALSE(dm.OpenDatabase(error, "invoices_B.mdb", qEnvironmentVariable("QUORIN_PG_USER"), "Secret-pw-123"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("Secret-pw-123"));
    EXPECT_FALSE(dm.isConnected());
}

TEST(DbSettingsTest, SchemaFromTheSettingsFileAndTheEnvironment) {
    QTemporaryDir dir;
    {
        // The scope destroys QSettings, which writes its values to the file before load reads it.
        QSettings ini(dir.filePath("ReceiptTools.ini"), QSettings::IniFormat);
        ini.setValue("Database/Driver", "QPSQL");
        ini.setValue("Database/Host", "db.local");
        ini.setValue("Database/Port", 5433);
        ini.setValue("Database/Name", "invoices");
        ini.setValue("Database/Schema", "office1");
    }
    // The two variables that override the file are saved and cleared, then restored at the end.
    // The other override variables must already be unset, or the file's values would not be the
    // ones read.
    const QByteArray savedSettings = qgetenv("QUORIN_SETTINGS");
    const QByteArray savedSchema = qgetenv("QUORIN_DB_SCHEMA");
    const bool hadSchema = qEnvironmentVariableIsSet("QUORIN_DB_SCHEMA");
    qunsetenv("QUORIN_SETTINGS");
    qunsetenv("QUORIN_DB_SCHEMA");
    for (const char* var :
         {"QUORIN_DB_DRIVER", "QUORIN_DB_HOST", "QUORIN_DB_PORT", "QUORIN_DB_NAME", "QUORIN_DB_PASSWORD"})
        ASSERT_FALSE(qEnvironmentVariableIsSet(var)) << var;
    // Driver QPSQL makes isPostgres true, and host, port and schema are taken from the file.
    DbSettings s = DbSettings::load(dir.path());
    EXPECT_TRUE(s.isPostgres());
    EXPECT_EQ(s.host, "db.local");
    EXPECT_EQ(s.port, 5433);
    EXPECT_EQ(s.schema, "office1");
    // No built-in password goes to a server: libpq then reads ~/.pgpass.
    EXPECT_TRUE(s.password.isEmpty());
    {
        QSettings ini(dir.filePath("ReceiptTools.ini"), QSettings::IniFormat);
        ini.setValue("Database/Password", "from-settings");
    }
    EXPECT_EQ(DbSettings::load(dir.path()).password, "from-settings");
    // A schema set in the environment overrides the one in the file.
    qputenv("QUORIN_DB_SCHEMA", "office2");
    EXPECT_EQ(DbSettings::load(dir.path()).schema, "office2");
    // Puts the schema variable back as it was. QUORIN_SETTINGS is restored only if it held a
    // non-empty value.
    if (hadSchema)
        qputenv("QUORIN_DB_SCHEMA", savedSchema);
    else
        qunsetenv("QUORIN_DB_SCHEMA");
    if (!savedSettings.isEmpty())
        qputenv("QUORIN_SETTINGS", savedSettings);
}
