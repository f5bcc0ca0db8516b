/*
 * Tests the small helpers in pub: file-name stems, trailing separators, SQL quoting, the masked
 * connection string, and the previous-month dates, which read a clock that the DateHelpers fixture
 * replaces.
 */
#include "Public.h"

#include <gtest/gtest.h>

using namespace pub;

TEST(Public, NameBeforeFirstDot) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"VTKD_1_20240101_20240131.xml", "VTKD_1_20240101_20240131"},
        {"a.b.xml", "a"},
        {"noextension", "noextension"},
        {"", ""},
        {"   ", "   "},
        {".hidden", ""},
    };
    // The name is cut at the first dot, not the last: "a.b.xml" gives "a", and ".hidden" gives an
    // empty name.
    for (const auto& c : cases)
        EXPECT_EQ(NameBeforeFirstDot(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Public, AppendIfMissing) {
    EXPECT_EQ(AppendIfMissing("/tmp", '/'), "/tmp/");
    EXPECT_EQ(AppendIfMissing("/tmp/", '/'), "/tmp/");
    EXPECT_EQ(AppendIfMissing("/", '/'), "/");
    // An empty path stays empty instead of becoming the separator alone.
    EXPECT_EQ(AppendIfMissing("", '/'), "");
}

TEST(Public, QuoteSqlDoublesQuotes) {
    EXPECT_EQ(QuoteSQL("O'Brien"), "'O''Brien'");
    EXPECT_EQ(QuoteSQL(""), "''");
}

TEST(Public, ConnectionStringKeepsArgumentsInOrderAndMasksThePassword) {
    // The nine-character password appears as six asterisks, so the mask's length does not follow
    // the password's. An empty password leaves the field empty.
    EXPECT_EQ(BuildConnectionString("invoices_B.mdb", "Admin", "47QTR-mu#"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=invoices_B.mdb;Persist Security Info=True;"
              "User ID=Admin;Jet OLEDB:Database Password=******");
    EXPECT_EQ(BuildConnectionString("invoices_B.mdb", "Admin", ""),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=invoices_B.mdb;Persist Security Info=True;"
              "User ID=Admin;Jet OLEDB:Database Password=");
}

class DateHelpers : public ::testing::Test {
protected:
    void at(QDate d) {
        // Fixes the clock at 10:30 on the given day. TearDown passes an empty function to restore
        // the normal clock.
        setClock([d] { return QDateTime(d, QTime(10, 30)); });
    }
    void TearDown() override { setClock({}); }
};

TEST_F(DateHelpers, MidMarchGivesFebruary) {
    at(QDate(2024, 3, 15));
    EXPECT_EQ(FirstDayOfPreviousMonth(), QDateTime(QDate(2024, 2, 1), QTime(0, 0)));
    // 2024 is a leap year, so February ends on the 29th. EndOfPreviousMonth is that day's last
    // millisecond.
    EXPECT_EQ(LastDayOfPreviousMonth(), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
    EXPECT_EQ(EndOfPreviousMonth(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)));
}

TEST_F(DateHelpers, JanuaryGivesDecemberOfPreviousYear) {
    // Days 1, 17 and 31 of January all map to December of the year before.
    for (int day : {1, 17, 31}) {
        at(QDate(2025, 1, day));
        EXPECT_EQ(FirstDayOfPreviousMonth().date(), QDate(2024, 12, 1));
        EXPECT_EQ(LastDayOfPreviousMonth().date(), QDate(2024, 12, 31));
    }
}
