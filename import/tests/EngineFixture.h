#pragma once
// Small fixtures for the mapping and engine tests: a temporary folder with
// a database of the local schema plus a test table, mapping files written
// from text, and server data files with their manifests.
#include "DataModule.h"
#include "ImportStyle.h"
#include "MessageBox.h"
#include "SampleData.h"
#include "TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace fixture {

inline QString writeText(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    f.write(bytes);
    return path;
}

// A mapping document in UTF-8 around the given <Tables> content.
inline QByteArray styleXml(const QByteArray& tables) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KXTransfer>\n  <Tables>\n" + tables +
           "  </Tables>\n</KXTransfer>\n";
}

// The test table t_item(K text key, N integer, B Boolean, V text, R real);
// on PostgreSQL with a column rowid that numbers the rows in insertion order,
// as SQLite's rowid does.
inline const char* kItemTable = "CREATE TABLE t_item (K TEXT, N INTEGER, B BOOLEAN, V TEXT, R REAL)";
inline const char* kItemTablePg = "CREATE TABLE t_item (rowid BIGINT GENERATED ALWAYS AS IDENTITY, K TEXT, N INTEGER, "
                                  "B BOOLEAN, V TEXT, R REAL)";

// Entry for server table ITEM onto t_item with one key of the given code.
inline QByteArray itemEntry(const QByteArray& server = "ITEM", const QByteArray& keyCode = "0",
                            const QByteArray& keyColumn = "K", const QByteArray& local = "t_item") {
    return "    <Table LocalTable=\"" + local + "\" ServerTable=\"" + server +
           "\">\n"
           "      <Fields><Field LocalField=\"k\" ServerField=\"K\"/><Field LocalField=\"n\" ServerField=\"N\"/>"
           "<Field LocalField=\"b\" ServerField=\"B\"/><Field LocalField=\"v\" ServerField=\"V\"/></Fields>\n"
           "      <LocalKeyField><Field FieldName=\"" +
           keyColumn + "\" FieldType=\"" + keyCode + "\">" +
           (keyCode == "2"   ? "B"
            : keyCode == "1" ? "N"
                             : "K") +
           "</Field></LocalKeyField>\n    </Table>\n";
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

inline sampledata::ServerTable table(std::optional<std::string> name, std::vector<Attrs> records) {
    sampledata::ServerTable t;
    t.tableName = std::move(name);
    for (auto& r : records)
        t.records.push_back({std::move(r)});
    return t;
}

class EngineBase {
protected:
    // The database comes from the test run's engine (testdb: SQLite, or a
    // PostgreSQL server in the PostgreSQL pass).
    EngineBase() {
        if (!db.skipReason().isEmpty()) {
            testdb::skipCurrentTest(db.skipReason());
            return;
        }
        if (!db.ok()) {
            ADD_FAILURE() << db.error().toStdString();
            return;
        }
        db.exec(db.isPostgres() ? kItemTablePg : kItemTable);
        dbPath = db.openName();
        QString error;
        if (!db.open(dm, error))
            ADD_FAILURE() << error.toStdString();
        // Durability is not under test; keep the suite quick.
        if (!db.isPostgres())
            QSqlQuery(dm.database()).exec(QStringLiteral("PRAGMA synchronous = OFF"));
    }

    // Reads a mapping written from `tables`; fails the test when it is refused.
    void loadStyle(const QByteArray& tables) {
        msg::RecordingSink sink;
        const QString path = writeText(dir.filePath("ImportStyle.imp"), styleXml(tables));
        ASSERT_TRUE(quorin::import::LoadImportStyle(path, style))
            << (sink.boxes.isEmpty() ? "" : sink.boxes.last().text.toStdString());
    }

    QString dataFile(const std::vector<sampledata::ServerTable>& tables, const std::string& crcFile = {},
                     const std::string& encoding = "GBK") {
        const std::string path = dir.filePath("ServerData.xml").toStdString();
        return QString::fromStdString(sampledata::writeServerFile(path, tables, crcFile, encoding).dataPath);
    }

    void exec(const QString& statement) {
        QSqlQuery q(dm.database());
        ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
    }
    // The first column of every row of a selection, as text ("<null>" for NULL).
    QStringList column(const QString& statement) {
        QSqlQuery q(dm.database());
        QStringList out;
        if (!q.exec(statement)) {
            ADD_FAILURE() << statement.toStdString();
            return out;
        }
        while (q.next())
            out << (q.value(0).isNull() ? QStringLiteral("<null>") : q.value(0).toString());
        return out;
    }

    QTemporaryDir dir;
    testdb::Database db{dir.path()};
    QString dbPath;
    DataModule dm{db.settings()};
    quorin::import::TImportStyle style;
};

} // namespace fixture

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
