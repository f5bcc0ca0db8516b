/*
 * Reads a statement's rows from a PostgreSQL server as a text-format COPY stream and turns each
 * field into a typed value in a RowBlock. copyRows first runs the columns-only form of the
 * statement to learn each value column's type and map it to a CopyKind. It then starts COPY OUT
 * and splits every line into the leading RecordId and the value fields, which addCopyField
 * decodes. The CopySink supplies a block before each row's values and hears of the row afterwards,
 * so the caller decides how rows are grouped into blocks. On any failure the rest of the stream is
 * read off before rethrowing, so the transaction can still be rolled back.
 */
#include "CopyRows.h"

#include "ExportSql.h"
#include "PgHandle.h"

#include <QString>
#include <charconv>
#include <libpq-fe.h>
#include <memory>
#include <stdexcept>

namespace quorin::exporting::datafile {

namespace {

// Lets unique_ptr free a libpq result with PQclear on every exit path, throws included.
struct ResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// Owns the buffer PQgetCopyData allocates for a row; release frees it before the next call, and
// the destructor frees the last one when the loop breaks or throws.
struct CopyBuffer {
    char* bytes = nullptr;
    ~CopyBuffer() { release(); }
    void release() {
        if (bytes)
            PQfreemem(bytes);
        bytes = nullptr;
    }
};

// Uses the result's message, or the connection's when there is no result or the result's message
// is empty; a lost connection gets connectionLostText, so the text names the server.
[[noreturn]] void fail(PGconn* conn, const PGresult* r) {
    QString why = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn)).trimmed();
    if (why.isEmpty())
        why = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    if (pg::connectionLost(conn))
        why = pg::connectionLostText(conn, why);
    throw std::runtime_error(why.toStdString());
}

// Reads every remaining result of the connection; throws on the first error.
void drainResults(PGconn* conn) {
    while (PGresult* raw = PQgetResult(conn)) {
        Result r(raw);
        const ExecStatusType s = PQresultStatus(raw);
        // On an error status the remaining results are cleared first, so the connection is idle
        // before the throw.
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            while (PGresult* rest = PQgetResult(conn))
                PQclear(rest);
            fail(conn, raw);
        }
    }
    // A lost connection can end the results without any error result, so it is checked on its own.
    if (pg::connectionLost(conn))
        fail(conn, nullptr);
}

// A return of -1 marks a character that is not hex, which ends a \x digit run.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The field's bytes with COPY's backslash escapes undone.
std::string_view unescape(std::string_view field, std::string& out) {
    // Without a backslash the field itself is returned and `out` is not touched; otherwise the
    // returned view points into `out` and stays valid only until `out` is used again.
    if (field.find('\\') == std::string_view::npos)
        return field;
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // A lone backslash at the very end is kept as it is.
        if (c != '\\' || i + 1 == field.size()) {
            out.push_back(c);
            continue;
        }
        const char e = field[++i];
        switch (e) {
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        // Takes one or two hex digits: "\x41" gives 4*16+1 = 65; "\xz" has no digit, so it yields
        // a plain 'x' and the 'z' is read as the next character.
        case 'x': {
            int v = 0, digits = 0, h;
            while (digits < 2 && i + 1 < field.size() && (h = hexValue(field[i + 1])) >= 0) {
                v = v * 16 + h;
                ++i;
                ++digits;
            }
            if (digits == 0)
                out.push_back('x');
            else
                out.push_back(char(v));
            break;
        }
        default:
            // Takes up to three octal digits: "\101" gives 1*64+0*8+1 = 65; a fourth digit is left
            // as an ordinary character.
            if (e >= '0' && e <= '7') {
                int v = e - '0', digits = 1;
                while (digits < 3 && i + 1 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
                    v = v * 8 + (field[++i] - '0');
                    ++digits;
                }
                out.push_back(char(v));
            } else {
                out.push_back(e); // "\\" and any other character stand for themselves
            }
        }
    }
    return out;
}

// copyRows passes at most the first 40 characters of a line here, so the message stays short.
[[noreturn]] void badValue(std::string_view field) {
    throw std::runtime_error("unreadable value in the row stream: " + std::string(field));
}

} // namespace

// Any type not listed, dates and text included, is read as Text, so its COPY text is passed on
// with only the escapes undone.
CopyKind copyKindOf(Oid type) {
    switch (type) {
    case 20: // int8
    case 21: // int2
    case 23: // int4
    case 26: // oid
        return CopyKind::Integer;
    case 16: // bool
        return CopyKind::Boolean;
    case 700:  // float4
    case 701:  // float8
    case 1700: // numeric
        return CopyKind::Real;
    default:
        return CopyKind::Text;
    }
}

void addCopyField(RowBlock& block, CopyKind kind, std::string_view field, std::string& scratch) {
    // COPY writes NULL as "\N" for every type, so this is checked before the kind; a text value
    // that is a backslash followed by N arrives as "\\N" and does not match.
    if (field == "\\N") {
        block.addNull();
        return;
    }
    switch (kind) {
    case CopyKind::Integer: {
        int64_t v = 0;
        const auto r = std::from_chars(field.data(), field.data() + field.size(), v);
        // The whole field must be consumed: "12a" or an empty field throws instead of yielding a
        // partial number.
        if (r.ec != std::errc() || r.ptr != field.data() + field.size())
            badValue(field);
        block.addInteger(v);
        return;
    }
    case CopyKind::Boolean:
        // COPY writes booleans as "t" or "f"; anything other than "t" is stored as 0.
        block.addInteger(field == "t" ? 1 : 0);
        return;
    case CopyKind::Real: {
        double v = 0;
        const auto r = std::from_chars(field.data(), field.data() + field.size(), v);
        if (r.ec != std::errc() || r.ptr != field.data() + field.size())
            badValue(field);
        block.addReal(v);
        return;
    }
    case CopyKind::Text: {
        const std::string_view text = unescape(field, scratch);
        block.addText(text.data(), text.size());
        return;
    }
    }
}

int64_t copyRows(PGconn* conn, const QString& statement, size_t valueColumns, const CopySink& sink) {
    // The columns' types first (no rows are read).
    std::vector<CopyKind> kinds;
    {
        // Must report RecordId plus `valueColumns` columns; with any other count nothing is
        // streamed.
        const QByteArray text = sql::columnsOf(statement).toUtf8();
        Result r(PQexec(conn, text.constData()));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            fail(conn, r.get());
        if (size_t(PQnfields(r.get())) != valueColumns + 1)
            throw std::runtime_error("unexpected column count");
        // Column 0 is the RecordId, so kinds[k] describes value column k+1.
        for (int i = 1; i < PQnfields(r.get()); ++i)
            kinds.push_back(copyKindOf(PQftype(r.get(), i)));
    }
    const QByteArray text = sql::copyOut(statement).toUtf8();
    {
        Result r(PQexec(conn, text.constData()));
        // Only PGRES_COPY_OUT means the server is now streaming rows; a statement error shows up
        // here as another status.
        if (PQresultStatus(r.get()) != PGRES_COPY_OUT)
            fail(conn, r.get());
    }
    int64_t rows = 0;
    std::string scratch;
    CopyBuffer buffer;
    try {
        for (;;) {
            buffer.release();
            // With async 0 the call blocks until a row arrives. It returns -1 when the stream has
            // ended and -2 on an error.
            const int length = PQgetCopyData(conn, &buffer.bytes, 0);
            if (length == -1)
                break;
            if (length < 0)
                fail(conn, nullptr);
            // One row per call: fields split by tabs, ending in a newline
            // (tabs and newlines inside values come escaped).
            std::string_view line(buffer.bytes, size_t(length));
            if (!line.empty() && line.back() == '\n')
                line.remove_suffix(1);
            // The RecordId is the digits before the first tab; a line with no tab, or with
            // anything but an integer there, throws.
            const size_t tab = line.find('\t');
            int64_t recordId = 0;
            if (tab == std::string_view::npos ||
                std::from_chars(line.data(), line.data() + tab, recordId).ptr != line.data() + tab)
                badValue(line.substr(0, 40));
            RowBlock& block = sink.block();
            size_t start = tab + 1;
            for (size_t col = 0; col < kinds.size(); ++col) {
                size_t end = line.find('\t', start);
                const bool last = col + 1 == kinds.size();
                // Every value but the last must end at a tab and the last must not: with two value
                // columns "7\ta\tb" reads a and b, while "7\ta\tb\tc" throws at b.
                if (last != (end == std::string_view::npos))
                    throw std::runtime_error("unexpected column count in the row stream");
                if (last)
                    end = line.size();
                addCopyField(block, kinds[col], line.substr(start, end - start), scratch);
                start = end + 1;
            }
            // Counted only after all of the row's values were added, just before rowDone.
            ++rows;
            sink.rowDone(recordId);
        }
    } catch (...) {
        // The connection must be usable for the rollback: the stream is
        // read to its end (or the connection is gone).
        if (!pg::connectionLost(conn)) {
            // PQgetCopyData returns -1 or -2 once the stream ends, which ends this loop; the
            // results that follow are then cleared.
            char* rest = nullptr;
            while (PQgetCopyData(conn, &rest, 0) >= 0)
                PQfreemem(rest), rest = nullptr;
            while (PGresult* r = PQgetResult(conn))
                PQclear(r);
        }
        throw;
    }
    // The COPY command's final result is read here to learn whether the server finished it without
    // error and to free the connection for the next statement.
    drainResults(conn);
    return rows;
}

} // namespace quorin::exporting::datafile
