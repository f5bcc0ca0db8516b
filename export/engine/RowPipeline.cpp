/*
 * Four blocks circulate between empty_ and filled_ under one mutex and one condition variable. The
 * reading thread takes an empty block with acquire, fills it and hands it over with submit, while
 * run on the worker thread consumes filled blocks oldest first and returns them to empty_. finish
 * waits until all four are back, then stops the thread. A failure in consume is stored and
 * rethrown to the reader at its next acquire or at finish.
 */
#include "RowPipeline.h"

namespace quorin::exporting::datafile {

RowPipeline::RowPipeline(std::function<void(const RowBlock&)> consume) : consume_(std::move(consume)) {
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks_.push_back(std::make_unique<RowBlock>());
        // Room for 32 cells per row of a full block, so filling a block rarely reallocates.
        blocks_.back()->cells.reserve(kBlockRows * 32);
        empty_.push_back(blocks_.back().get());
    }
    thread_ = std::thread([this] { run(); });
}

RowPipeline::~RowPipeline() { stopAndJoin(); }

void RowPipeline::stopAndJoin() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void RowPipeline::rethrowFailure() {
    if (failure_)
        std::rethrow_exception(failure_);
}

RowBlock& RowPipeline::acquire() {
    std::unique_lock lock(mutex_);
    // The wait also ends on a failure, so a reader waiting for a block is not left blocked once
    // the worker has stopped.
    changed_.wait(lock, [this] { return !empty_.empty() || failure_; });
    rethrowFailure();
    current_ = empty_.back();
    empty_.pop_back();
    current_->clear();
    return *current_;
}

void RowPipeline::submit() {
    {
        std::lock_guard lock(mutex_);
        filled_.push_back(current_);
        current_ = nullptr;
    }
    changed_.notify_all();
}

void RowPipeline::finish() {
    {
        std::unique_lock lock(mutex_);
        ending_ = true;
        changed_.notify_all();
        // Done means all four blocks are back in empty_, so the caller must have submitted every
        // block it acquired; a block still held keeps the count below four.
        changed_.wait(lock, [this] { return (filled_.empty() && empty_.size() == kBlocks) || failure_; });
    }
    stopAndJoin();
    rethrowFailure();
}

void RowPipeline::run() {
    for (;;) {
        RowBlock* block = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !filled_.empty() || stopping_ || ending_; });
            // stopping_ drops any filled blocks; with ending_ alone the thread drains filled_
            // before it returns.
            if (stopping_ || filled_.empty())
                return;
            block = filled_.front();
            filled_.erase(filled_.begin());
        }
        try {
            consume_(*block);
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            // The failed block goes back to empty_, so finish's count of four can still be
            // reached.
            empty_.push_back(block);
            changed_.notify_all();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            empty_.push_back(block);
        }
        changed_.notify_all();
    }
}

} // namespace quorin::exporting::datafile
