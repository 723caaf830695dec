// Writes the batches of final pages a commit hands it while the commit goes on making
// the rest, so that the device works through the commit's pages from early on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "vorn/errors.h"
#include "vorn/internal/page.h"

namespace vorn {

struct EarlyWriter {
    using Batch = std::vector<std::pair<pgid, PageBuf>>;
    // Writes one batch, adding the writes made to the count.
    using WriteFn = std::function<Error(const Batch&, int64_t&)>;

    explicit EarlyWriter(WriteFn write) : write_(std::move(write)), thread_([this] { run(); }) {}
    ~EarlyWriter() { (void)finish(); }
    EarlyWriter(const EarlyWriter&) = delete;
    EarlyWriter& operator=(const EarlyWriter&) = delete;

    void send(Batch b) {
        {
            std::lock_guard<std::mutex> g(lock_);
            queue_.push_back(std::move(b));
        }
        ready_.notify_one();
    }
    // Waits for every batch sent to be written: the first error met, if any.
    Error finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> g(lock_);
                done_ = true;
            }
            ready_.notify_one();
            thread_.join();
        }
        return err_;
    }
    // Writes made; read after finish.
    int64_t writes() const { return writes_; }

  private:
    void run() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            ready_.wait(g, [this] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Batch b = std::move(queue_.front());
            queue_.pop_front();
            // After a failed write the rest are left: the commit fails anyway.
            if (err_) continue;
            g.unlock();
            int64_t n = 0;
            Error e = write_(b, n);
            g.lock();
            writes_ += n;
            if (e && !err_) err_ = std::move(e);
        }
    }

    WriteFn write_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Batch> queue_;
    bool done_ = false;
    Error err_;
    int64_t writes_ = 0;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace vorn
