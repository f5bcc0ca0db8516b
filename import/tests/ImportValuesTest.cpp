// Record values turned into bound values: numbers, Booleans, column kinds
// by declared type and the values handed to each kind of column.
#include "ImportValues.h"

#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace quorin::import;

// A value that parses becomes Int when it fits int64 and Real otherwise. The expected real is
// always computed by strtod on the trimmed text, not written out.
TEST(ImportValues, NumbersAreReadAsStrtollAndStrtodReadThem) {
    struct Case {
        const char* text;
        Bound::Kind kind; // Null: refused
        std::int64_t i;
    };
    // Blanks, tabs and CR/LF around the number are trimmed, and a leading plus sign is accepted.
    // One past INT64_MAX falls back to Real. Hex, inner blanks, trailing words, a lone sign and
    // values that are not finite are all refused.
    const Case cases[] = {
        {"0", Bound::Int, 0},
        {" -12 ", Bound::Int, -12},
        {"\t7\r\n", Bound::Int, 7},
        {"+5", Bound::Int, 5},
        {"999999999999999999", Bound::Int, 999999999999999999}, // 18 digits, the quick path
        {"9223372036854775807", Bound::Int, INT64_MAX},         // 19 digits, strtoll
        {"-9223372036854775808", Bound::Int, INT64_MIN},
        {"9223372036854775808", Bound::Real, 0}, // past int64: a real
        {"1.5", Bound::Real, 0},
        {"-0.125", Bound::Real, 0},
        {"1e3", Bound::Real, 0},
        {"", Bound::Null, 0},
        {"   ", Bound::Null, 0},
        {"1.", Bound::Real, 0}, // as strtod reads it
        {"1 2", Bound::Null, 0},
        {"0x10", Bound::Null, 0},
        {"1e999", Bound::Null, 0}, // not finite
        {"inf", Bound::Null, 0},
        {"1 Or 1=1", Bound::Null, 0},
        {"-", Bound::Null, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bound b;
        const bool ok = parseNumber(c.text, b);
        EXPECT_EQ(ok, c.kind != Bound::Null);
        // For a refused value only the false return is checked; b's contents are not looked at.
        if (!ok)
            continue;
        EXPECT_EQ(b.kind, c.kind);
        if (c.kind == Bound::Int) {
            EXPECT_EQ(b.i, c.i);
        } else {
            // Reals are compared exactly, with no tolerance, so the parser must round bit for bit
            // as strtod does. For example, "1." must give the same double as strtod("1.").
            EXPECT_EQ(b.d, std::strtod(std::string(trimmed(c.text)).c_str(), nullptr));
        }
    }
}

// The quick path for short decimals gives exactly what strtod gives.
TEST(ImportValues, ShortDecimalsRoundAsStrtodDoes) {
    // Most of these decimals, such as 0.1, 0.3 and 2.675, have no exact binary form, so matching
    // strtod here tests the rounding itself.
    for (const char* text : {"0.1", "0.3", "123456.789", "-98765.4321", "0.000000000000001", "999999999999.999",
                             "1.7976931348623", "2.675", "1234567890.12345"}) {
        SCOPED_TRACE(text);
        Bound b;
        ASSERT_TRUE(parseNumber(text, b));
        EXPECT_EQ(b.kind, Bound::Real);
        EXPECT_EQ(b.d, std::strtod(text, nullptr));
    }
}

TEST(ImportValues, BooleansAreTrueFalseOrNumbers) {
    struct Case {
        const char* text;
        int expected; // -1: refused
    };
    // "true" and "false" match in any case. Any number counts: nonzero is true, so "-3" and "0.5"
    // are true, while "0" and "0.0" are false. Blanks are trimmed. "yes", empty and "truee" are
    // refused.
    const Case cases[] = {{"True", 1}, {"tRUE", 1}, {"FALSE", 0}, {"1", 1},    {"-3", 1}, {"0.5", 1},
                          {"0", 0},    {"0.0", 0},  {" 1 ", 1},   {"yes", -1}, {"", -1},  {"truee", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool v = false;
        const bool ok = parseBoolean(c.text, v);
        EXPECT_EQ(ok, c.expected >= 0);
        if (ok) {
            EXPECT_EQ(v, c.expected == 1);
        }
    }
}

TEST(ImportValues, ColumnKindFollowsTheDeclaredType) {
    struct Case {
        sql::Dialect dialect;
        const char* declared;
        ColumnKind kind;
    };
    // Integer, real and numeric declarations map to Number. BOOLINT must come out Boolean although
    // it contains INT. An empty declaration and BLOB fall to Text. The PostgreSQL rows use that
    // catalogue's lowercase, multi-word names.
    const Case cases[] = {
        {sql::Dialect::Sqlite, "INTEGER", ColumnKind::Number},
        {sql::Dialect::Sqlite, "int", ColumnKind::Number},
        {sql::Dialect::Sqlite, "VARCHAR(20)", ColumnKind::Text},
        {sql::Dialect::Sqlite, "TEXT", ColumnKind::Text},
        {sql::Dialect::Sqlite, "", ColumnKind::Text},
        {sql::Dialect::Sqlite, "BLOB", ColumnKind::Text},
        {sql::Dialect::Sqlite, "BOOLEAN", ColumnKind::Boolean},
        {sql::Dialect::Sqlite, "BOOLINT", ColumnKind::Boolean},
        {sql::Dialect::Sqlite, "DATETIME", ColumnKind::Temporal},
        {sql::Dialect::Sqlite, "REAL", ColumnKind::Number},
        {sql::Dialect::Sqlite, "NUMERIC(12,2)", ColumnKind::Number},
        {sql::Dialect::Postgres, "boolean", ColumnKind::Boolean},
        {sql::Dialect::Postgres, "bigint", ColumnKind::Number},
        {sql::Dialect::Postgres, "numeric", ColumnKind::Number},
        {sql::Dialect::Postgres, "double precision", ColumnKind::Number},
        {sql::Dialect::Postgres, "timestamp without time zone", ColumnKind::Temporal},
        {sql::Dialect::Postgres, "character varying", ColumnKind::Text},
        {sql::Dialect::Postgres, "text", ColumnKind::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        EXPECT_EQ(columnKind(c.dialect, QString::fromUtf8(c.declared)), c.kind);
    }
}

// A text column takes the value as it is; an empty value leaves any other
// column without a value; a value the column's type refuses names it.
TEST(ImportValues, ColumnValuesByKind) {
    struct Case {
        ColumnKind kind;
        const char* value;
        Bound::Kind bound; // Null with `refused`: an error
        bool refused;
    };
    // An empty value keeps Text as an empty text but is Null for every other kind. Boolean "False"
    // is bound as Int. A Temporal value passes through as text, unchecked.
    const Case cases[] = {
        {ColumnKind::Text, "", Bound::Text, false},
        {ColumnKind::Text, "abc", Bound::Text, false},
        {ColumnKind::Number, "", Bound::Null, false},
        {ColumnKind::Number, "12", Bound::Int, false},
        {ColumnKind::Number, "1.25", Bound::Real, false},
        {ColumnKind::Number, "abc", Bound::Null, true},
        {ColumnKind::Boolean, "", Bound::Null, false},
        {ColumnKind::Boolean, "False", Bound::Int, false},
        {ColumnKind::Boolean, "maybe", Bound::Null, true},
        {ColumnKind::Temporal, "", Bound::Null, false},
        {ColumnKind::Temporal, "2024-01-31", Bound::Text, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " as kind " + std::to_string(int(c.kind)));
        if (c.refused) {
            try {
                // A refused value must throw ImportConversionError. Its text quotes the value and
                // names the field. If the call returns instead, the case fails.
                columnValue(c.kind, c.value, QStringLiteral("SZBM"));
                ADD_FAILURE() << "accepted";
            } catch (const ImportConversionError& e) {
                EXPECT_EQ(e.text(), QStringLiteral("\"%1\"不能转换为字段SZBM的类型").arg(QString::fromUtf8(c.value)));
            }
            continue;
        }
        const Bound b = columnValue(c.kind, c.value, QStringLiteral("SZBM"));
        EXPECT_EQ(b.kind, c.bound);
        if (b.kind == Bound::Text) {
            EXPECT_EQ(b.s, c.value);
        }
    }
    // A Boolean value is bound as Int 1 for true. No field name is needed when the value is
    // accepted.
    EXPECT_EQ(columnValue(ColumnKind::Boolean, "True", QString()).i, 1);
    // A default Bound converts to a null QVariant of type QString. Passing true as the second
    // argument turns an Int 1 into the Boolean true.
    EXPECT_TRUE(toVariant(Bound{}).isNull());
    EXPECT_EQ(toVariant(Bound{}).typeId(), QMetaType::QString);
    EXPECT_EQ(toVariant(Bound{Bound::Int, 1, 0, {}}, true), QVariant(true));
}

// A text key is trimmed as the written value is and points into the text.
TEST(ImportValues, TextKeyIsTrimmedInPlace) {
    const std::string text = " \tA1\r\n";
    // Key type "0" gives Text. "00" is refused, so the type code is compared as text, not as a
    // number.
    const Bound b = keyValue(QStringLiteral("0"), text);
    EXPECT_EQ(b.kind, Bound::Text);
    EXPECT_EQ(b.s, "A1");
    // The trimmed key is a view two characters into text, not a copy, so text must outlive b.
    EXPECT_EQ(b.s.data(), text.data() + 2);
    EXPECT_THROW(keyValue(QStringLiteral("00"), text), ImportConversionError);
}

} // namespace
