/*
 * Stores ids as zig-zag varints of the step from the previous id. append encodes each id against
 * last_, forEach rebuilds the ids by summing steps from zero, and clear resets both sides, so
 * appending after clear starts from zero again.
 */
#include "IdList.h"

namespace quorin::exporting::datafile {

void IdList::append(int64_t id) {
    const uint64_t delta = uint64_t(id) - uint64_t(last_);
    // zig-zag, so small steps either way stay short
    uint64_t z = (delta << 1) ^ uint64_t(int64_t(delta) >> 63);
    // Each byte carries seven bits, low bits first, with the high bit set while more follow: a
    // step of 300 zig-zags to 600 and is stored as 0xD8, 0x04.
    while (z >= 0x80) {
        bytes_.push_back(uint8_t(z | 0x80));
        z >>= 7;
    }
    bytes_.push_back(uint8_t(z));
    last_ = id;
    ++count_;
}

void IdList::forEach(const std::function<void(int64_t)>& f) const {
    int64_t value = 0;
    size_t i = 0;
    while (i < bytes_.size()) {
        uint64_t z = 0;
        int shift = 0;
        uint8_t b;
        do {
            b = bytes_[i++];
            z |= uint64_t(b & 0x7F) << shift;
            shift += 7;
        } while (b & 0x80);
        // Undoes the zig-zag: ~(z & 1) + 1 is all ones for an odd z, so z = 3 gives 1 XOR all
        // ones, a step of -2.
        const uint64_t delta = (z >> 1) ^ (~(z & 1) + 1);
        value = int64_t(uint64_t(value) + delta);
        f(value);
    }
}

void IdList::clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    last_ = 0;
    count_ = 0;
}

} // namespace quorin::exporting::datafile
