#pragma once
// The RecordIds of the rows a data file holds, in writing order, kept
// compactly (a few bytes per id however many rows there are).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorin::exporting::datafile {

class IdList {
public:
    void append(int64_t id);
    size_t size() const { return count_; }
    // Calls `f` for every id in order.
    void forEach(const std::function<void(int64_t)>& f) const;
    void clear();

private:
    std::vector<uint8_t> bytes_; // zig-zag varint deltas
    int64_t last_ = 0;
    size_t count_ = 0;
};

} // namespace quorin::exporting::datafile
