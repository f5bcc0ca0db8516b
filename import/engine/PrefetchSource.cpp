/*
 * Wraps a RecordSource so that a second thread reads it ahead. produce() calls the wrapped source,
 * copies each step into an Item and queues chunks of up to kChunk items, holding at most
 * kChunksAhead of them. next() hands those items out in order. At a table step the producer
 * flushes its chunk and waits, and the consumer's next call (go on) or skipTable (skip) tells it
 * whether to call skipTable on the wrapped source before reading further. A read exception is
 * captured as an exception_ptr and rethrown at the same position.
 */
#include "PrefetchSource.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin::import {

namespace {

// Records travel in chunks, so that the two threads meet once per chunk.
constexpr size_t kChunk = 256;
// Bounds memory to about 16 queued chunks, plus the one being filled and the one being handed out.
constexpr size_t kChunksAhead = 16;

class PrefetchSource : public RecordSource {
public:
    explicit PrefetchSource(std::unique_ptr<RecordSource> source) : source_(std::move(source)) {
        // The thread starts in the body, after every member is initialised, so produce() never
        // sees an unconstructed mutex or queue.
        thread_ = std::thread([this] { produce(); });
    }

    ~PrefetchSource() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // stop_ is set under the lock so the producer's wait predicates see it; join still
            // waits for any source_->next call already in progress.
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    Step next(RecordBuffer& record) override {
        // Calling next means the table returned last is read on; decide does nothing if no table
        // is pending.
        decide(Decision::Go);
        if (at_ == taken_.size()) {
            // Once End or an error has been returned, every later call returns End or rethrows the
            // same error without touching the queue.
            if (ended_) {
                if (error_)
                    std::rethrow_exception(error_);
                return Step::End;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            // The producer always ends by pushing a chunk holding End or an error, and it pushes a
            // chunk at each table before waiting, so this wait ends.
            changed_.wait(lock, [this] { return !chunks_.empty(); });
            taken_ = std::move(chunks_.front());
            chunks_.pop_front();
            lock.unlock();
            // Wakes the producer if it was waiting for room in the queue.
            changed_.notify_all();
            at_ = 0;
        }
        Item& item = taken_[at_++];
        if (item.error) {
            ended_ = true;
            error_ = item.error;
            std::rethrow_exception(error_);
        }
        switch (item.step) {
        case Step::Table:
            atTable_ = true;
            named_ = item.named;
            name_ = std::move(item.name);
            break;
        case Step::Record:
            // The caller's buffer only grows, and entries beyond count keep stale data; swap moves
            // each value out without copying.
            if (record.attrs.size() < item.attrs.size())
                record.attrs.resize(item.attrs.size());
            for (size_t i = 0; i < item.attrs.size(); ++i) {
                record.attrs[i].first = item.attrs[i].first;
                record.attrs[i].second.swap(item.attrs[i].second);
            }
            record.count = item.attrs.size();
            break;
        case Step::End:
            ended_ = true;
            break;
        }
        return item.step;
    }

    const QString* tableName() const override { return named_ ? &name_ : nullptr; }

    void skipTable() override { decide(Decision::Skip); }

private:
    enum class Decision { None, Go, Skip };

    struct Item {
        Step step = Step::End;
        bool named = false;
        QString name;
        std::vector<std::pair<const xmlChar*, std::string>> attrs;
        std::exception_ptr error;
    };

    // The reading thread: items in order until the end or an error. At a
    // table it waits for the run's word (skip it or read on), as the source
    // itself would be told.
    void produce() {
        // The producer reuses its own buffer for every source_->next call.
        RecordBuffer buffer;
        std::vector<Item> chunk;
        chunk.reserve(kChunk);
        for (;;) {
            Item item;
            try {
                item.step = source_->next(buffer);
                if (item.step == Step::Table) {
                    if (const QString* name = source_->tableName()) {
                        item.named = true;
                        item.name = *name;
                    }
                } else if (item.step == Step::Record) {
                    // Only the first count attributes are valid, so only those are copied.
                    item.attrs.assign(buffer.attrs.begin(), buffer.attrs.begin() + static_cast<long>(buffer.count));
                }
            } catch (...) {
                item.error = std::current_exception();
            }
            const bool last = item.error || item.step == Step::End;
            const bool table = !item.error && item.step == Step::Table;
            chunk.push_back(std::move(item));
            // A table flushes the chunk at once, so the consumer can see it and decide while the
            // producer waits.
            if (chunk.size() < kChunk && !last && !table)
                continue;
            std::unique_lock<std::mutex> lock(mutex_);
            // Backpressure: the producer blocks while 16 chunks are unread.
            changed_.wait(lock, [this] { return stop_ || chunks_.size() < kChunksAhead; });
            if (stop_)
                return;
            chunks_.push_back(std::move(chunk));
            // The moved-from vector is replaced by a new one so the next chunk starts empty with
            // its own capacity.
            chunk = std::vector<Item>();
            chunk.reserve(kChunk);
            changed_.notify_all();
            if (last)
                return;
            if (!table)
                continue;
            // The table is the last item pushed, so the decision arrives only after the consumer
            // has handed it out.
            changed_.wait(lock, [this] { return stop_ || decision_ != Decision::None; });
            if (stop_)
                return;
            const bool skip = decision_ == Decision::Skip;
            // Reset so the next table waits for a new decision.
            decision_ = Decision::None;
            lock.unlock();
            if (skip)
                source_->skipTable();
        }
    }

    // The run's word on the table it was given last.
    void decide(Decision d) {
        // atTable_ is set only when a Table step was returned, so each table gets exactly one
        // decision, and skipTable with no pending table does nothing.
        if (!atTable_)
            return;
        atTable_ = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            decision_ = d;
        }
        changed_.notify_all();
    }

    std::unique_ptr<RecordSource> source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<Item>> chunks_; // under mutex_
    Decision decision_ = Decision::None;   // under mutex_
    bool stop_ = false;                    // under mutex_
    std::thread thread_;

    // The run's side.
    std::vector<Item> taken_;
    size_t at_ = 0;
    bool atTable_ = false;
    bool named_ = false;
    QString name_;
    bool ended_ = false;
    std::exception_ptr error_;
};

} // namespace

std::unique_ptr<RecordSource> readAhead(std::unique_ptr<RecordSource> source) {
    return std::make_unique<PrefetchSource>(std::move(source));
}

} // namespace quorin::import
