// The property of live reads across processes: a writer process commits a random
// workload and records a digest of every state it committed; live readers in this
// process read and verify again and again; every state they accept is one recorded.
// Shared by the engine's tests (AddressSanitizer) and its concurrency tests
// (ThreadSanitizer).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn::testutil {

inline uint64_t digestOf(const MBucket& tree) {
    uint64_t h = 1469598103934665603ULL;
    for (char c : serialize(tree)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return h;
}

// The writer's life in the child: commits of puts, deletes, nested buckets and big
// values, each followed by the digest of the state it made. Exits 0 when all went well.
[[noreturn]] inline void liveWriter(const std::string& path, const std::string& record, int commits,
                                    uint64_t seed) {
    Options o;
    o.NoSync = true;
    auto r = Open(path, 0600, &o);
    if (r.err) ::_exit(2);
    DB& db = *r.value;
    std::FILE* out = std::fopen(record.c_str(), "a");
    if (!out) ::_exit(3);
    std::mt19937_64 rnd(seed);
    auto pick = [&](uint64_t n) { return rnd() % n; };
    // The committed state, kept beside the file, so that commits follow one another fast.
    MBucket model;
    for (int c = 0; c < commits; ++c) {
        MBucket next = model;
        Error e = db.Update([&](Tx& tx) -> Error {
            const int ops = 1 + static_cast<int>(pick(8));
            for (int i = 0; i < ops; ++i) {
                const std::string top = "t" + std::to_string(pick(3));
                auto tb = tx.CreateBucket(top);
                vorn::Bucket* b = tb.err == ErrBucketExists ? tx.Bucket(top) : tb.value;
                if (!b) return tb.err;
                MBucket* m = &next.subs[top];
                if (pick(3) == 0) {
                    const std::string n = "n" + std::to_string(pick(4));
                    vorn::Bucket* sub = b->SubBucket(n);
                    if (!sub) {
                        auto nb = b->CreateBucket(n);
                        if (nb.err) return nb.err;
                        sub = nb.value;
                    }
                    b = sub;
                    m = &m->subs[n];
                }
                const std::string k = "k" + std::to_string(pick(300));
                switch (pick(6)) {
                    case 0:
                        // A miss beside a nested bucket answers "incompatible value" (left to
                        // the engine's owners); nothing is deleted then.
                        if (Error d = b->Delete(k); d && d != ErrIncompatibleValue) return d;
                        m->pairs.erase(k);
                        break;
                    case 1: {  // big: overflow pages, and the file grows
                        std::string v(2000 + pick(30000), static_cast<char>('A' + pick(26)));
                        if (Error p = b->Put(k, v)) return p;
                        m->pairs[k] = v;
                        break;
                    }
                    default: {
                        std::string v = std::to_string(c) + ":" + std::to_string(rnd());
                        if (Error p = b->Put(k, v)) return p;
                        m->pairs[k] = v;
                    }
                }
            }
            return {};
        });
        if (e) {
            std::fprintf(stderr, "writer: %s\n", std::string(e.message()).c_str());
            ::_exit(4);
        }
        model = std::move(next);
        uint64_t id = 0;
        if (db.View([&](Tx& tx) {
                id = tx.ID();
                return Error();
            }))
            ::_exit(5);
        std::fprintf(out, "%llu %llu\n", static_cast<unsigned long long>(id),
                     static_cast<unsigned long long>(digestOf(model)));
        std::fflush(out);
    }
    std::fclose(out);
    (void)db.Close();
    ::_exit(0);
}

inline void runLiveProperty(int commits, uint64_t seed, int readers) {
    TempDir dir;
    const std::string path = dir.file("live.vorn");
    const std::string record = dir.file("states.txt");
    {
        // The first state, recorded like the others.
        auto r = Open(path, 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        MBucket tree;
        uint64_t id = 0;
        ASSERT_FALSE(r.value->View([&](Tx& tx) {
            id = tx.ID();
            return readTree(tx, tree);
        }));
        std::ofstream(record) << id << " " << digestOf(tree) << "\n";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) liveWriter(path, record, commits, seed);

    Options o;
    o.Live = true;
    auto live = Open(path, 0600, &o);
    ASSERT_FALSE(live.err) << live.err.message();
    std::mutex mu;
    std::multimap<uint64_t, uint64_t> accepted;  // txid -> digest
    std::vector<std::string> failures;
    std::atomic<bool> done{false};
    auto reader = [&] {
        while (!done.load()) {
            MBucket tree;
            uint64_t id = 0;
            // Bucket by bucket, with pauses between: reads that span commits.
            Error e = ViewVerified(*live.value, [&](Tx& tx) {
                tree = MBucket{};
                id = tx.ID();
                return tx.ForEach([&](Bytes name, vorn::Bucket* b) -> Error {
                    if (!b) return errorf("a top-level pair");
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    return readBucket(*b, tree.subs[name.str()]);
                });
            });
            std::lock_guard<std::mutex> g(mu);
            if (!e) {
                accepted.emplace(id, digestOf(tree));
            } else if (e != ErrStateMoved) {
                failures.push_back(std::string(e.message()));
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) threads.emplace_back(reader);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    done = true;
    for (auto& t : threads) t.join();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;

    std::map<uint64_t, uint64_t> recorded;
    std::ifstream in(record);
    for (unsigned long long id, d; in >> id >> d;) recorded[id] = d;
    ASSERT_EQ(recorded.size(), static_cast<size_t>(commits) + 1);
    EXPECT_TRUE(failures.empty()) << failures.size() << " reads failed, first: " << failures[0];
    size_t distinct = 0;
    uint64_t last = ~uint64_t{0};
    for (const auto& [id, d] : accepted) {
        auto it = recorded.find(id);
        ASSERT_TRUE(it != recorded.end()) << "accepted state tx " << id << " was never committed";
        ASSERT_EQ(it->second, d) << "accepted state tx " << id << " is a mix of states";
        if (id != last) ++distinct;
        last = id;
    }
    // Readers saw the file move, not one state only.
    EXPECT_GE(distinct, 2U) << accepted.size() << " states accepted";
    const DB::LiveCounts lc = live.value->GetLiveCounts();
    std::printf(
        "live property: %zu reads accepted of %zu distinct states; %llu of %llu batches "
        "moved\n",
        accepted.size(), distinct, static_cast<unsigned long long>(lc.moved),
        static_cast<unsigned long long>(lc.batches));
}

}  // namespace vorn::testutil
