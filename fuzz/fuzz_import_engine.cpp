// Fuzzes the import run over a server data file: scan, manifest check and
// the node-by-node pass that binds record attributes into a local table.
// Each input is the data file; its manifest is written for it, so inputs get
// past the checksum check and reach the pass. The mapping sends server table
// ITEM (text key) and ITEM2 (numeric and Boolean keys) to t_item.
#include "CrcManifest.h"
#include "DataModule.h"
#include "FuzzSupport.h"
#include "ImportEngine.h"
#include "ImportStyle.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <sqlite3.h>

namespace {

using namespace quorin::import;

const char kStyle[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KXTransfer><Tables>\n"
    "<Table LocalTable=\"t_item\" ServerTable=\"ITEM\"><Fields>"
    "<Field LocalField=\"K\" ServerField=\"K\"/><Field LocalField=\"N\" ServerField=\"N\"/>"
    "<Field LocalField=\"B\" ServerField=\"B\"/><Field LocalField=\"V\" ServerField=\"V\"/>"
    "<Field LocalField=\"R\" ServerField=\"R\"/></Fields>"
    "<LocalKeyField><Field FieldName=\"K\" FieldType=\"0\">K</Field></LocalKeyField></Table>\n"
    "<Table LocalTable=\"t_item\" ServerTable=\"ITEM2\"><Fields>"
    "<Field LocalField=\"K\" ServerField=\"K\"/><Field LocalField=\"N\" ServerField=\"N\"/>"
    "<Field LocalField=\"B\" ServerField=\"B\"/></Fields>"
    "<LocalKeyField><Field FieldName=\"N\" FieldType=\"1\">N</Field>"
    "<Field FieldName=\"B\" FieldType=\"2\">B</Field></LocalKeyField></Table>\n"
    "</Tables></KXTransfer>\n";

struct World {
    TImportStyle style;
    DataModule* dm = nullptr;
    sqlite3* side = nullptr;  // a second connection to empty the table between inputs
};

World& world()
{
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    World& w = world();
    const std::string db = fuzz::writeScratch("invoices_B.mdb", "");
    FUZZ_CHECK(sqlite3_open(db.c_str(), &w.side) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(w.side, "CREATE TABLE t_item (K TEXT, N INTEGER, B BOOLEAN, V TEXT, R REAL);", nullptr,
                            nullptr, nullptr) == SQLITE_OK);
    msg::RecordingSink boxes;
    const std::string style = fuzz::writeScratch("ImportStyle.imp", kStyle);
    FUZZ_CHECK(LoadImportStyle(QString::fromStdString(style), w.style));
    w.dm = new DataModule(DbSettings{});
    QString error;
    FUZZ_CHECK(w.dm->OpenDatabase(error, QString::fromStdString(db), QString(), QString()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    FUZZ_CHECK(sqlite3_exec(w.side, "DELETE FROM t_item;", nullptr, nullptr, nullptr) == SQLITE_OK);
    const std::string dataPath =
        fuzz::writeScratch("data.xml", std::string_view(reinterpret_cast<const char*>(data), size));
    QString error;
    FUZZ_CHECK(manifest::WriteCRCFile(QString::fromStdString(dataPath),
                                      QString::fromStdString(fuzz::scratchDir() + "/dataCRC.xml"), &error));

    msg::RecordingSink boxes;
    // Questions get Yes and No in turn, so both answers are taken.
    for (int i = 0; i < 8; ++i)
        boxes.answers.append(((size + static_cast<size_t>(i)) & 1) ? msg::Answer::Yes : msg::Answer::No);
    NullImportProgress progress;
    const ImportOutcome out =
        runImport(*w.dm, {QString::fromStdString(dataPath), &w.style, (size & 2) != 0, false}, progress, boxes);

    FUZZ_CHECK(progress.importEnabled);
    FUZZ_CHECK(out.written >= 0);
    if (out.kind == ImportOutcome::Completed) {
        FUZZ_CHECK(!boxes.boxes.isEmpty());
        FUZZ_CHECK(boxes.boxes.last().text == QStringLiteral("数据导入完毕，共%1条！").arg(out.written));
    } else if (out.kind == ImportOutcome::Failed) {
        FUZZ_CHECK(!boxes.boxes.isEmpty() &&
                   boxes.boxes.last().text.startsWith(QStringLiteral("数据导入遇到错误：\r")));
    }
    // What the run says it wrote is in the table (replacements delete first,
    // so there are never more rows than records written).
    sqlite3_stmt* st = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(w.side, "SELECT count(*) FROM t_item", -1, &st, nullptr) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_step(st) == SQLITE_ROW);
    const std::int64_t rows = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    FUZZ_CHECK(rows <= out.written);
    return 0;
}
