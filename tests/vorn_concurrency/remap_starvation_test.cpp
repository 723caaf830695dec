// Readers that begin a new snapshot the moment they end one always overlap; a writer whose
// commit must remap waits for the readers present when it asked, not for all to come.
// Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RemapStarvation, GrowingWriterProgressesBetweenBusyReaders) {
    testutil::TempDir dir;
    Options o;
    o.NoSync = true;
    auto r = Open(dir.file("grow.vorn"), 0600, &o);
    ASSERT_FALSE(r.err) << r.err.message();
    DB& db = *r.value;
    ASSERT_FALSE(db.Update([](Tx& tx) -> Error {
        auto b = tx.CreateBucket("data");
        return b.err ? b.err : b.value->Put("n", "0");
    }));

    // From the first mapping to 16 MiB: every doubling of the mapping is a remap.
    constexpr int kCommits = 128;
    const std::string big(128 << 10, 'v');
    const auto limit = Clock::now() + std::chrono::seconds(60);
    std::atomic<bool> done{false};
    std::atomic<long> snapshots{0};
    std::atomic<int> faults{0};

    auto reader = [&] {
        while (!done.load() && Clock::now() < limit) {
            Error e = db.View([&](Tx& tx) -> Error {
                vorn::Bucket* b = tx.Bucket("data");
                if (b == nullptr || b->Get("n").isNull()) faults.fetch_add(1);
                // A reader that looks at what it read: the snapshots of the four overlap.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                return Error();
            });
            if (e) faults.fetch_add(1);
            snapshots.fetch_add(1);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);

    int committed = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kCommits && Clock::now() < limit; ++i) {
        const std::string k = "big" + std::to_string(i);
        const std::string n = std::to_string(i + 1);
        Error e = db.Update([&](Tx& tx) -> Error {
            vorn::Bucket* b = tx.Bucket("data");
            if (Error pe = b->Put(k, big)) return pe;
            return b->Put("n", n);
        });
        ASSERT_FALSE(e) << e.message();
        ++committed;
    }
    const auto took = Clock::now() - start;
    done.store(true);
    for (auto& t : readers) t.join();

    EXPECT_EQ(committed, kCommits) << "the writer was kept out by the readers";
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(snapshots.load(), 0);
    int64_t size = 0;
    ASSERT_FALSE(db.View([&](Tx& tx) -> Error {
        size = tx.Size();
        EXPECT_EQ(tx.Bucket("data")->Get("n").str(), std::to_string(kCommits));
        return Error();
    }));
    EXPECT_GT(size, int64_t{16} << 20);
    std::printf(
        "%d commits in %lld ms beside %ld snapshots\n", committed,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        snapshots.load());
    ASSERT_FALSE(db.Close());
}

}  // namespace
}  // namespace vorn
