#pragma once
// The data file's rows from a PostgreSQL server as one COPY stream (text
// format) on the connection's own libpq handle, in the run's transaction.
// Each value becomes what the QtSql row path would have handed on: integers
// and booleans as integers, floating and numeric values as doubles, the rest
// as text, NULL as NULL; so the file's bytes do not depend on the path.
#include "RowPipeline.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

typedef struct pg_conn PGconn;
typedef unsigned int Oid;

namespace quorin::exporting::datafile {

// How a column's values are read, by its type.
enum class CopyKind { Integer, Boolean, Real, Text };
CopyKind copyKindOf(Oid type);

// Decodes one COPY text field (without its tab) into `block`: "\N" is NULL,
// backslash escapes are undone. Throws std::runtime_error for a value that
// does not read as its kind.
void addCopyField(RowBlock& block, CopyKind kind, std::string_view field, std::string& scratch);

// Runs `statement` (RecordId first, then the values) as COPY ... TO STDOUT
// and hands each row to `row` as: its RecordId, and the block to which its
// values were added (the block is from `nextBlock`, rows counted by the
// caller). Throws std::runtime_error with the server's message; when the
// connection was lost, the message names the server.
struct CopySink {
    std::function<RowBlock&()> block;              // the block for the next row
    std::function<void(int64_t recordId)> rowDone; // after its values were added
};
int64_t copyRows(PGconn* conn, const QString& statement, size_t valueColumns, const CopySink& sink);

} // namespace quorin::exporting::datafile
