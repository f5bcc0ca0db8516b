// The selection preview: formats, the lazily filled grid and its footer.
#include "GuiSupport.h"
#include "ModalAnswerer.h"
#include "SelectSPToExport.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace quorin::exporting;
using guitest::child;

namespace {

// Each money case goes through formatMoney, which rounds to two decimals before it groups
// thousands: 999.999 becomes 1,000.00 and 12345.678 becomes 12,345.68. A value that rounds to
// zero, such as -0.001, shows no minus sign.
TEST(PreviewFormats, MoneyAndStatus) {
    const QList<std::pair<double, const char*>> money{
        {0, "0.00"},
        {370.37, "370.37"},
        {1234.5, "1,234.50"},
        {1000000, "1,000,000.00"},
        {999.999, "1,000.00"},
        {-1234.5, "-1,234.50"},
        {-0.001, "0.00"},
        {123456789.12, "123,456,789.12"},
        {100, "100.00"},
        {12345.678, "12,345.68"},
        {-999999.996, "-1,000,000.00"},
    };
    for (const auto& [value, text] : money)
        EXPECT_EQ(formatMoney(value), QLatin1String(text)) << value;

    // The numeric 0 and the text "0" give the same status word, and 1 gives the other word. An
    // unknown code such as 2 is shown as its own digits, and an invalid variant gives an empty
    // string.
    const QList<std::pair<QVariant, QString>> status{
        {QVariant(0), QStringLiteral("正常")},
        {QVariant(1), QStringLiteral("作废")},
        {QVariant(QStringLiteral("0")), QStringLiteral("正常")},
        {QVariant(2), QStringLiteral("2")},
        {QVariant(), QString()},
    };
    for (const auto& [zt, text] : status)
        EXPECT_EQ(statusText(zt), text) << zt.toString().toStdString();
}

// A selection of `rows` synthetic rows with RecordIds 10, 20, 30, ...
class FakeSource : public PreviewSource {
public:
    explicit FakeSource(qint64 rows) : rows_(rows) {}
    qint64 rowCount() const override { return rows_; }
    double dkseSum() const override { return 1234567.891; }
    // The fake maps a RecordId back to a row index, since ids are (i+1)*10. After id 30 (row 2),
    // the page starts at 30/10 = 3, the row with id 40. A negative id starts at row 0.
    QVector<QVariantList> pageAfter(qint64 afterRecordId, int limit) override {
        ++afterCalls;
        return rowsFrom(afterRecordId < 0 ? 0 : afterRecordId / 10, limit);
    }
    // Reads by row offset, with no RecordId to continue from. The counters let a test tell this
    // path from pageAfter.
    QVector<QVariantList> pageAt(qint64 offset, int limit) override {
        ++atCalls;
        return rowsFrom(offset, limit);
    }
    int afterCalls = 0, atCalls = 0;

private:
    // Each row is its RecordId followed by one value per grid column. Even rows have a null amount
    // and status 0; odd rows have 1234.5 and status 1. The loop stops at rows_ or at limit, so a
    // page near the end comes back short or empty.
    QVector<QVariantList> rowsFrom(qint64 first, int limit) const {
        QVector<QVariantList> out;
        for (qint64 i = first; i < rows_ && out.size() < limit; ++i) {
            const qint64 id = (i + 1) * 10;
            out.append({id, QStringLiteral("完税证"), QStringLiteral("字轨"), 1000000 + i, int(i % 4 + 1),
                        QStringLiteral("增值税"), QStringLiteral("商品销售"), QStringLiteral("330106MA2B3C4D5E6F"),
                        QStringLiteral("纳税人%1").arg(i), 20240215, i % 2 ? QVariant(1234.5) : QVariant(),
                        int(i % 2)});
        }
        return out;
    }
    qint64 rows_;
};

// Opening a million-row source must show the full row count and footer at once. Only one page may
// be fetched before anything scrolls; further rows are read only when their cells are asked for.
TEST(Preview, MillionRowsOpenAtOnceAndLoadOnlyWhatIsShown) {
    FakeSource source(1000000);
    TfrmSelectSPToExport preview;
    preview.setWindowTitle(QStringLiteral("税票代开数据导出"));
    preview.setSource(source);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    QTableView* view = preview.grid()->view();
    QAbstractItemModel* model = view->model();

    EXPECT_TRUE(preview.isMaximized());
    EXPECT_EQ(child<QLabel>(&preview, "panelTop")->text(), preview.windowTitle());
    EXPECT_EQ(model->rowCount(), 1000000);
    // Footer column 0 holds the label and column 1 the row count. Column 9, under the amount,
    // shows dkseSum rounded to two decimals: 1234567.891 gives 1,234,567.89.
    EXPECT_EQ(preview.grid()->footerText(0), QStringLiteral("共"));
    EXPECT_EQ(preview.grid()->footerText(1), QStringLiteral("1000000"));
    EXPECT_EQ(preview.grid()->footerText(9), QStringLiteral("1,234,567.89"));
    EXPECT_EQ(source.afterCalls + source.atCalls, 1); // only the first page so far
    guitest::Shot(&preview, "preview_million");

    // Columns: titles, widths, read-only cells, formats.
    const QStringList titles{QStringLiteral("票证名称"),     QStringLiteral("字轨名称"),   QStringLiteral("税票号码"),
                             QStringLiteral("序号"),         QStringLiteral("税种名称"),   QStringLiteral("税目名称"),
                             QStringLiteral("纳税人是别号"), QStringLiteral("纳税人名称"), QStringLiteral("操作日期"),
                             QStringLiteral("代开税额"),     QStringLiteral("状态")};
    // Only the first ten columns have a width checked. The status column is checked for its
    // centred header instead.
    const int widths[] = {142, 112, 71, 49, 123, 104, 110, 107, 98, 83};
    ASSERT_EQ(model->columnCount(), 11);
    for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
        if (c < 10) {
            EXPECT_EQ(view->columnWidth(c), widths[c]) << c;
        }
        EXPECT_FALSE(model->flags(model->index(0, c)) & Qt::ItemIsEditable);
    }
    EXPECT_EQ(model->headerData(10, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::Alignment(Qt::AlignCenter));
    // Row 1 is odd, so its amount is 1234.5 in money format, while row 0's amount is null.
    EXPECT_EQ(model->index(1, 9).data().toString(), QStringLiteral("1,234.50"));
    EXPECT_EQ(model->index(0, 9).data().toString(), QString()); // NULL stays empty
    EXPECT_EQ(model->index(0, 10).data().toString(), QStringLiteral("正常"));
    EXPECT_EQ(model->index(1, 10).data().toString(), QStringLiteral("作废"));
    // Column 2 shows 1000000 plus the row index, so row 1 gives 1000001 and row 999999 gives
    // 1999999.
    EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("1000001"));
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Jumping to the end reads the last page directly.
    view->scrollToBottom();
    // Lets the view handle the scroll before the cells of the last row are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->index(999999, 7).data().toString(), QStringLiteral("纳税人999999"));
    EXPECT_EQ(model->index(999999, 2).data().toString(), QStringLiteral("1999999"));
    // The last row is far from any loaded page, so at least one read must go by offset.
    EXPECT_GE(source.atCalls, 1);
    // Scrolling on from a known page continues by RecordId.
    const int afterBefore = source.afterCalls;
    // Row kPageSize comes right after page 0, whose last RecordId in the fake is kPageSize*10.
    // Continuing from that id makes pageAfter start at index kPageSize, so exactly one more
    // after-call is expected.
    EXPECT_EQ(model->index(PreviewModel::kPageSize, 7).data().toString(),
              QStringLiteral("纳税人%1").arg(PreviewModel::kPageSize));
    EXPECT_EQ(source.afterCalls, afterBefore + 1);
    // Pages are reused, not fetched again.
    const int calls = source.afterCalls + source.atCalls;
    EXPECT_EQ(model->index(PreviewModel::kPageSize + 5, 7).data().toString(),
              QStringLiteral("纳税人%1").arg(PreviewModel::kPageSize + 5));
    EXPECT_EQ(source.afterCalls + source.atCalls, calls);
}

// The zero-delay timer queues the click, which runs only once exec has started its own event loop.
// exec then returns Accepted instead of waiting for a user.
TEST(Preview, OkButtonClosesWithOk) {
    FakeSource source(3);
    TfrmSelectSPToExport preview;
    preview.setSource(source);
    QTimer::singleShot(0, &preview, [&preview] { child<QPushButton>(&preview, "btnOK")->click(); });
    EXPECT_EQ(preview.exec(), QDialog::Accepted);
    // The caption carries the ampersand that marks the O key as the button's mnemonic.
    EXPECT_EQ(child<QPushButton>(&preview, "btnOK")->text(), QStringLiteral("确定(&O)"));
}

} // namespace
