// Reader threads check consistent snapshots while one writer commits and the file grows
// past several mapping sizes (every growth remaps, which waits for the readers to end
// their transactions). Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorn/db_peer.h"
#include "vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGenerations = 120;
constexpr int kKeysPerGeneration = 8;
constexpr int kHotKeys = 40;

std::string key(const char* prefix, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%06d", prefix, i);
    return buf;
}

// Values carry the generation that wrote them in their first bytes; big ones make the
// file outgrow its mapping again and again.
std::string value(int gen, int i) {
    std::string v = std::to_string(gen) + ":";
    v.resize(500 + static_cast<size_t>((gen * 7 + i * 13) % 6000), static_cast<char>('a' + i % 26));
    return v;
}

int genOf(Bytes v) {
    std::string s = v.str();
    return std::atoi(s.substr(0, s.find(':')).c_str());
}

// What one snapshot must hold, given the generation stored in it: every hot key written
// by that generation, and exactly gen * kKeysPerGeneration data keys, each written by an
// earlier or the same generation (the writer deletes none).
std::string checkSnapshot(Tx& tx, int& genOut) {
    vorn::Bucket* b = tx.Bucket("data");
    if (b == nullptr) return "bucket data missing";
    Bytes g = b->Get("gen");
    if (g.isNull()) return "gen missing";
    const int gen = std::atoi(g.str().c_str());
    genOut = gen;
    for (int h = 0; h < kHotKeys; ++h) {
        Bytes v = b->Get(key("hot", h));
        if (v.isNull()) return "hot key missing in generation " + std::to_string(gen);
        if (genOf(v) != gen) {
            return "hot key " + std::to_string(h) + " from generation " + std::to_string(genOf(v)) +
                   " in a snapshot of generation " + std::to_string(gen);
        }
    }
    int count = 0;
    std::string fault;
    Error e = b->ForEach([&](Bytes k, Bytes v) -> Error {
        if (v.isNull() || k.view().substr(0, 1) != "k") return Error();
        ++count;
        if (genOf(v) > gen) fault = "a data key from a later generation";
        return Error();
    });
    if (e) return "ForEach: " + std::string(e.message());
    if (!fault.empty()) return fault;
    if (count != gen * kKeysPerGeneration) {
        return std::to_string(count) + " data keys in generation " + std::to_string(gen);
    }
    return "";
}

// synced: the commits sync, and write their pages in small batches while they make the
// rest.
void readersAndWriter(bool synced) {
    testutil::TempDir dir;
    Options o;
    o.NoSync = !synced;
    auto r = Open(dir.file("rw.vorn"), 0600, &o);
    ASSERT_FALSE(r.err) << r.err.message();
    DB& db = *r.value;
    if (synced) TestPeer::setEarlyChunk(db, 4096);

    ASSERT_FALSE(db.Update([](Tx& tx) -> Error {
        auto b = tx.CreateBucket("data");
        if (b.err) return b.err;
        if (Error e = b.value->Put("gen", "0")) return e;
        for (int h = 0; h < kHotKeys; ++h) {
            if (Error e = b.value->Put(key("hot", h), "0:")) return e;
        }
        return Error();
    }));

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::atomic<bool> writerDone{false};
    std::atomic<int> snapshots{0};
    std::mutex faultsMu;
    std::vector<std::string> faults;
    auto report = [&](std::string f) {
        std::lock_guard<std::mutex> lock(faultsMu);
        faults.push_back(std::move(f));
    };

    auto reader = [&](int id) {
        int lastGen = 0;
        int round = 0;
        while (!writerDone.load() && Clock::now() < deadline) {
            ++round;
            std::string fault;
            int gen = 0;
            Error e = db.View([&](Tx& tx) -> Error {
                fault = checkSnapshot(tx, gen);
                // Now and then hold the snapshot a little and read it again: commits
                // that need no remap go on meanwhile and must not show through.
                if (fault.empty() && round % 8 == id) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    int again = 0;
                    fault = checkSnapshot(tx, again);
                    if (fault.empty() && again != gen) fault = "the snapshot changed";
                }
                if (fault.empty() && round % 50 == 0) {
                    auto problems = tx.Check();
                    if (!problems.empty()) fault = "Check: " + testutil::joinErrors(problems);
                }
                return Error();
            });
            if (e) fault = "View: " + std::string(e.message());
            if (fault.empty() && gen < lastGen) fault = "a snapshot older than the one before";
            if (!fault.empty()) {
                report("reader " + std::to_string(id) + ": " + fault);
                return;
            }
            lastGen = gen;
            snapshots.fetch_add(1);
            // A short pause so that the writer's remap gets its turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };

    auto writer = [&] {
        std::deque<std::string> arena;
        for (int gen = 1; gen <= kGenerations && Clock::now() < deadline; ++gen) {
            Error e = db.Update([&](Tx& tx) -> Error {
                vorn::Bucket* b = tx.Bucket("data");
                if (b == nullptr) return errorf("bucket data missing");
                arena.push_back(std::to_string(gen));
                if (Error pe = b->Put("gen", arena.back())) return pe;
                for (int h = 0; h < kHotKeys; ++h) {
                    arena.push_back(value(gen, h).substr(0, 16));
                    if (Error pe = b->Put(key("hot", h), arena.back())) return pe;
                }
                for (int i = 0; i < kKeysPerGeneration; ++i) {
                    int n = (gen - 1) * kKeysPerGeneration + i;
                    arena.push_back(key("k", n));
                    std::string_view k = arena.back();
                    arena.push_back(value(gen, n));
                    if (Error pe = b->Put(k, arena.back())) return pe;
                }
                return Error();
            });
            arena.clear();
            if (e) {
                report("writer, generation " + std::to_string(gen) + ": " +
                       std::string(e.message()));
                break;
            }
        }
        writerDone.store(true);
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(reader, i);
    threads.emplace_back(writer);
    for (auto& t : threads) t.join();

    EXPECT_LT(Clock::now(), deadline) << "the writer did not finish in time: starved by readers?";
    for (const auto& f : faults) ADD_FAILURE() << f;
    EXPECT_GT(snapshots.load(), 20);
    std::printf("%d snapshots checked\n", snapshots.load());

    // The file went past several mapping sizes: about 28 KiB of values per generation,
    // from a 32 KiB mapping up.
    int64_t size = 0;
    int last = 0;
    ASSERT_FALSE(db.View([&](Tx& tx) -> Error {
        size = tx.Size();
        return checkSnapshot(tx, last).empty() ? Error() : errorf("final snapshot");
    }));
    EXPECT_EQ(last, kGenerations);
    EXPECT_GT(size, int64_t{1} << 20);
    if (synced) {
        EXPECT_GT(db.GetStats().TxStats.PageEarly, kGenerations);
    }
    ASSERT_FALSE(db.Close());
}

TEST(ReadersWriter, ReadersSeeConsistentSnapshotsWhileTheFileIsRemapped) {
    readersAndWriter(false);
}

TEST(ReadersWriter, SyncedCommitsWritingTheirPagesWhileMakingThem) {
    readersAndWriter(true);
}

}  // namespace
}  // namespace vorn
