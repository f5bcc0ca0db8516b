// The source read ahead gives what the source it reads gives: the same
// sequence, table names, skipped tables and the read error in its place.
#include "PrefetchSource.h"
#include "ImportValues.h"

#include <gtest/gtest.h>
#include <optional>

using namespace quorin::import;

namespace {

// A scripted source: tables of numbered records, the last one optionally
// followed by a read error instead of the end. Records of a table it is told
// to skip are passed over unread; it notes which tables those were.
class ScriptedSource : public RecordSource {
public:
    struct Table {
        std::optional<QString> name;
        int records = 0;
    };
    ScriptedSource(std::vector<Table> tables, bool failAtEnd, std::vector<int>* skipped)
        : tables_(std::move(tables)), failAtEnd_(failAtEnd), skipped_(skipped) {}

    Step next(RecordBuffer& record) override {
        if (table_ >= 0 && !skip_ && record_ < tables_[size_t(table_)].records) {
            ++record_;
            record.count = 2;
            if (record.attrs.size() < 2)
                record.attrs.resize(2);
            record.attrs[0] = {name(), std::to_string(table_)};
            record.attrs[1] = {name(), std::to_string(record_)};
            return Step::Record;
        }
        if (size_t(table_ + 1) < tables_.size()) {
            ++table_;
            record_ = 0;
            skip_ = false;
            return Step::Table;
        }
        if (failAtEnd_)
            throw ImportConversionError(QStringLiteral("数据文件在导入时被改变"));
        return Step::End;
    }
    const QString* tableName() const override {
        const auto& n = tables_[size_t(table_)].name;
        return n ? &*n : nullptr;
    }
    void skipTable() override {
        skip_ = true;
        skipped_->push_back(table_);
    }

private:
    static const xmlChar* name() { return reinterpret_cast<const xmlChar*>("V"); }
    std::vector<Table> tables_;
    bool failAtEnd_;
    std::vector<int>* skipped_;
    int table_ = -1;
    int record_ = 0;
    bool skip_ = false;
};

// The walk of a run that skips the tables named "skip": one line per step.
QStringList walk(RecordSource& source, QString* error = nullptr) {
    QStringList steps;
    RecordBuffer record;
    try {
        for (;;) {
            const RecordSource::Step step = source.next(record);
            if (step == RecordSource::Step::End)
                break;
            if (step == RecordSource::Step::Table) {
                const QString* name = source.tableName();
                steps << (name ? QStringLiteral("table ") + *name : QStringLiteral("table without name"));
                if (name && *name == QLatin1String("skip"))
                    source.skipTable();
                continue;
            }
            QString line = QStringLiteral("record");
            for (size_t i = 0; i < record.count; ++i)
                line += QLatin1Char(' ') + QString::fromStdString(record.attrs[i].second);
            steps << line;
        }
    } catch (const ImportConversionError& e) {
        if (error)
            *error = e.text();
    }
    return steps;
}

} // namespace

TEST(PrefetchSource, GivesTheSourcesSequenceSkipsAndErrorInPlace) {
    // Tables of more records than travel together, an empty one, one without
    // a name and skipped ones (the first and one in the middle).
    const std::vector<ScriptedSource::Table> tables{{QStringLiteral("skip"), 700}, {QStringLiteral("A"), 1000},
                                                    {QStringLiteral("B"), 0},      {std::nullopt, 3},
                                                    {QStringLiteral("skip"), 600}, {QStringLiteral("C"), 257}};
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "ending in a read error" : "ending well");
        std::vector<int> skippedDirect, skippedAhead;
        ScriptedSource direct(tables, fail, &skippedDirect);
        QString errorDirect, errorAhead;
        const QStringList expected = walk(direct, &errorDirect);
        const auto ahead = readAhead(std::make_unique<ScriptedSource>(tables, fail, &skippedAhead));
        EXPECT_EQ(walk(*ahead, &errorAhead), expected);
        EXPECT_EQ(errorAhead, errorDirect);
        EXPECT_EQ(skippedAhead, (std::vector<int>{0, 4}));
        EXPECT_EQ(skippedAhead, skippedDirect);
        EXPECT_EQ(expected.size(), 1 + 1 + 1000 + 1 + 1 + 3 + 1 + 1 + 257);
        // Asked again after the end or the error, it says the same.
        RecordBuffer record;
        if (fail)
            EXPECT_THROW(ahead->next(record), ImportConversionError);
        else
            EXPECT_EQ(ahead->next(record), RecordSource::Step::End);
    }
}

TEST(PrefetchSource, LeftInTheMiddleEndsItsReading) {
    // The run stops early (a failure, a cancel): the source is dropped while
    // the reading thread waits for room or for the word on a table.
    for (const int taken : {0, 1, 5000}) {
        std::vector<int> skipped;
        auto ahead = readAhead(std::make_unique<ScriptedSource>(
            std::vector<ScriptedSource::Table>{{QStringLiteral("A"), 100000}, {QStringLiteral("B"), 5}}, false,
            &skipped));
        RecordBuffer record;
        for (int i = 0; i < taken; ++i)
            ahead->next(record);
        ahead.reset(); // returns: the reading thread ended
        SUCCEED();
    }
}
