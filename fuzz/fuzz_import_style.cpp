// Fuzzes the reader of the import mapping file (ImportStyle.imp).
#include "FuzzSupport.h"
#include "ImportStyle.h"
#include "MessageBox.h"

using namespace quorin::import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input bytes are written unchanged to a scratch file named ImportStyle.imp, so the loader
    // reads them through its ordinary file path and not from memory.
    const std::string path =
        fuzz::writeScratch("ImportStyle.imp", std::string_view(reinterpret_cast<const char*>(data), size));
    // Declared before the load runs; the checks below count the message boxes it recorded during
    // LoadImportStyle.
    msg::RecordingSink boxes;
    TImportStyle style;
    style.FileName = QString::fromStdString(path);
    // FileName is set before the call and is also passed as the path; the check at the end
    // requires the load and freeStyle to leave it as that path.
    const bool ok = LoadImportStyle(style.FileName, style);

    if (!ok) {
        // One warning, titled as every notice.
        FUZZ_CHECK(boxes.boxes.size() == 1);
        FUZZ_CHECK(boxes.boxes.front().title == msg::kNotice && boxes.boxes.front().icon == msg::Icon::Warning);
        return 0;
    }
    FUZZ_CHECK(boxes.boxes.isEmpty());
    // Seven parallel arrays, one element per entry, and per entry the
    // field and key lists pair up.
    const size_t n = static_cast<size_t>(style.LocalTables.size());
    // A load that reports success must have produced at least one entry.
    FUZZ_CHECK(n >= 1);
    FUZZ_CHECK(static_cast<size_t>(style.ServerTables.size()) == n && style.LocalFields.size() == n &&
               style.ServerFields.size() == n && style.KeyFieldNames.size() == n && style.KeyFieldTypes.size() == n &&
               style.KeyFieldTexts.size() == n);
    for (size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(style.LocalFields[i].size() == style.ServerFields[i].size());
        FUZZ_CHECK(style.KeyFieldNames[i].size() == style.KeyFieldTypes[i].size() &&
                   style.KeyFieldNames[i].size() == style.KeyFieldTexts[i].size());
        // Every key field type must be exactly one of the strings "0", "1" or "2"; any other value
        // accepted by a successful load fails the check.
        for (const QString& t : style.KeyFieldTypes[i])
            FUZZ_CHECK(t == QStringLiteral("0") || t == QStringLiteral("1") || t == QStringLiteral("2"));
    }
    // freeStyle must empty the entry arrays and still keep FileName, as the next two checks
    // require.
    freeStyle(style);
    FUZZ_CHECK(style.LocalTables.isEmpty() && style.LocalFields.empty() && style.KeyFieldTexts.empty());
    FUZZ_CHECK(style.FileName == QString::fromStdString(path));
    return 0;
}
