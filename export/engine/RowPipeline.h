#pragma once
// Hands blocks of rows from the thread that reads them out of the database
// to a thread that formats and writes them, so that both run at once.
// Memory stays bounded: a few blocks circulate between the two threads.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorin::exporting::datafile {

// The values of a run of rows, copied out of the statement.
struct RowBlock {
    enum Kind : uint8_t { Null, Integer, Real, Text };
    struct Cell {
        Kind kind = Null;
        uint32_t length = 0; // Text: bytes in `text`
        union {
            int64_t integer;
            double real;
            uint64_t offset; // Text: where its bytes start in `text`
        };
    };
    std::vector<Cell> cells; // row by row, `columns` cells each
    std::string text;
    size_t rows = 0;

    void clear() {
        cells.clear();
        text.clear();
        rows = 0;
    }
    void addNull() { cells.emplace_back().kind = Null; }
    void addInteger(int64_t v) {
        Cell& c = cells.emplace_back();
        c.kind = Integer;
        c.integer = v;
    }
    void addReal(double v) {
        Cell& c = cells.emplace_back();
        c.kind = Real;
        c.real = v;
    }
    void addText(const char* bytes, size_t length) {
        Cell& c = cells.emplace_back();
        c.kind = Text;
        c.offset = text.size();
        c.length = uint32_t(length);
        if (length)
            text.append(bytes, length);
    }
    std::string_view textOf(const Cell& c) const { return std::string_view(text).substr(c.offset, c.length); }
};

class RowPipeline {
public:
    static constexpr size_t kBlockRows = 2048;

    // Starts the consuming thread; `consume` is called there for each block
    // in the order they were submitted.
    explicit RowPipeline(std::function<void(const RowBlock&)> consume);
    // Stops the thread (blocks not yet consumed are dropped) and waits for it.
    ~RowPipeline();
    RowPipeline(const RowPipeline&) = delete;
    RowPipeline& operator=(const RowPipeline&) = delete;

    // An empty block to fill (waits while all blocks are in use). Rethrows
    // what `consume` threw.
    RowBlock& acquire();
    // Hands the block from acquire() over to the consuming thread.
    void submit();
    // Waits until every submitted block is consumed and ends the thread.
    // Rethrows what `consume` threw.
    void finish();

private:
    void run();
    void stopAndJoin();
    void rethrowFailure();

    static constexpr size_t kBlocks = 4;
    std::function<void(const RowBlock&)> consume_;
    std::vector<std::unique_ptr<RowBlock>> blocks_;
    std::vector<RowBlock*> empty_, filled_; // filled_: oldest first
    RowBlock* current_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ending_ = false, stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace quorin::exporting::datafile
