// A writer killed at a random moment. A forked child commits a seeded workload and reports
// each commit through a pipe as soon as Commit returns; the parent kills it with SIGKILL,
// replays the same workload on its model and checks that the file holds the last reported
// state or the one after it, and passes the full check. The next round goes on from the
// file as the kill left it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash_util.h"

namespace crash {
namespace {

// Far more than a child can make before its kill, in any build: the kill, not the end of
// the work, stops it.
constexpr int kCommitsPerChild = 1000000;

// The child: commits from the state `start` (the file's, as the parent read it) and writes
// the number of each commit done; never returns.
[[noreturn]] void child(const std::string& path, uint64_t seed, MBucket start, int fd) {
    vorn::Options opt;
    opt.Timeout = std::chrono::seconds(10);
    auto r = vorn::Open(path, 0600, &opt);
    if (r.err) _exit(3);
    Workload wl(seed);
    Profile prof;
    prof.maxOps = 8;
    for (int32_t i = 1; i <= kCommitsPerChild; ++i) {
        auto ops = wl.next(start, prof);
        if (r.value->Update([&](vorn::Tx& tx) { return applyOps(tx, ops); })) _exit(4);
        if (write(fd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(5);
    }
    _exit(0);
}

struct Found {
    std::string fault;
    MBucket tree;
    uint64_t txid = 0;
};

Found readBack(const std::string& path) {
    Found f;
    vorn::Options opt;
    opt.Timeout = std::chrono::seconds(10);
    auto r = vorn::Open(path, 0600, &opt);
    if (r.err) {
        f.fault = "open: " + std::string(r.err.message());
        return f;
    }
    vorn::Error e = r.value->View([&](vorn::Tx& tx) -> vorn::Error {
        f.txid = tx.ID();
        if (vorn::Error re = vorn::testutil::readTree(tx, f.tree)) return re;
        if (auto problems = tx.Check(); !problems.empty()) {
            f.fault = "Check: " + vorn::testutil::joinErrors(problems);
        }
        return vorn::Error();
    });
    if (e && f.fault.empty()) f.fault = "reading: " + std::string(e.message());
    (void)r.value->Close();
    return f;
}

TEST(Kill, WriterKilledAtRandomLeavesTheLastReportedStateOrTheNext) {
    const int kills = 120 * soakFactor();
    ScratchDir dir;
    const std::string path = dir.file("kill.db");
    std::mt19937_64 rng(20240611);
    Found cur = readBack(path);  // creates the file
    ASSERT_EQ(cur.fault, "");

    int midRun = 0, inFlightFound = 0;
    int64_t reported = 0;
    for (int k = 0; k < kills; ++k) {
        const uint64_t seed = 1000 + static_cast<uint64_t>(k);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
        if (pid == 0) {
            close(fds[0]);
            child(path, seed, cur.tree, fds[1]);
        }
        close(fds[1]);
        // Most kills land in the middle of the run, a few during the child's start.
        const auto delay = std::uniform_int_distribution<int>(0, 60000)(rng);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        int32_t last = 0, n = 0;
        while (read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) last = n;
        close(fds[0]);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed (kill " << k << ")";
        } else if (last > 0) {
            ++midRun;
        }
        reported += last;

        // The same workload on the model: the states after `last` and `last + 1` commits.
        Workload wl(seed);
        Profile prof;
        prof.maxOps = 8;
        MBucket want = cur.tree;
        for (int i = 0; i < last; ++i) wl.next(want, prof);
        MBucket after = want;
        wl.next(after, prof);

        Found got = readBack(path);
        ASSERT_EQ(got.fault, "") << "kill " << k << " (seed " << seed << ") after " << last
                                 << " reported commits";
        const uint64_t wantTx = cur.txid + static_cast<uint64_t>(last);
        if (got.txid == wantTx + 1 && last < kCommitsPerChild) {
            ASSERT_EQ(vorn::testutil::firstDifference(after, got.tree), "")
                << "kill " << k << " (seed " << seed << "): the commit in flight, txid "
                << got.txid;
            ++inFlightFound;
        } else {
            ASSERT_EQ(got.txid, wantTx) << "kill " << k << " (seed " << seed << ")";
            ASSERT_EQ(vorn::testutil::firstDifference(want, got.tree), "")
                << "kill " << k << " (seed " << seed << ") after " << last << " commits";
        }
        cur = std::move(got);
    }
    std::printf("kills: %d (%d mid-run), %lld commits reported, %d in-flight commits found\n",
                kills, midRun, static_cast<long long>(reported), inFlightFound);
    // The kills must mostly land after the child's first commit, not during its start.
    EXPECT_GT(midRun, kills / 2);
    EXPECT_GT(reported, kills);
}

}  // namespace
}  // namespace crash
