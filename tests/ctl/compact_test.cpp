#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ctl/args.h"
#include "ctl/commands.h"
#include "ctl/progress.h"
#include "temp_dir.h"

namespace vornctl {
namespace {

// Every bucket and pair as one line, "path/" for buckets and "path=value" for pairs.
std::vector<std::string> flatten(vorn::DB& db) {
    std::vector<std::string> out;
    std::function<void(vorn::Bucket&, const std::string&)> walk = [&](vorn::Bucket& b,
                                                                      const std::string& at) {
        (void)b.ForEach([&](vorn::Bytes k, vorn::Bytes v) -> vorn::Error {
            std::string here = at + "/" + k.str();
            if (v.isNull()) {
                out.push_back(here + "/");
                walk(*b.SubBucket(k.view()), here);
            } else {
                out.push_back(here + "=" + v.str());
            }
            return {};
        });
    };
    EXPECT_FALSE(db.View([&](vorn::Tx& tx) -> vorn::Error {
        return tx.ForEach([&](vorn::Bytes name, vorn::Bucket* b) -> vorn::Error {
            if (!b) {
                out.push_back(name.str() + "=" + tx.Get(name.view()).str());
                return {};
            }
            out.push_back(name.str() + "/");
            walk(*b, name.str());
            return {};
        });
    }));
    return out;
}

class Compact : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = std::make_unique<testutil::TempDir>("vornctl-compact");
        dir_ = tmp_->path().string();
        src_ = open("src.vorn");
        dst_ = open("dst.vorn");
    }
    void TearDown() override {
        if (src_) (void)src_->Close();
        if (dst_) (void)dst_->Close();
        tmp_.reset();
    }
    std::unique_ptr<vorn::DB> open(const std::string& name) {
        auto r = vorn::Open(dir_ + "/" + name, 0600);
        EXPECT_FALSE(r.err) << r.err.message();
        return std::move(r.value);
    }

    std::unique_ptr<testutil::TempDir> tmp_;  // removed with all it holds
    std::string dir_;
    std::unique_ptr<vorn::DB> src_, dst_;
};

// Root pairs between the buckets, binary names, empty values, empty and inline buckets,
// a value over several pages: the copy reads back as the source,
// passes the check and has no free pages.
TEST_F(Compact, CopiesTheWholeTree) {
    ASSERT_FALSE(src_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto a = tx.CreateBucket("a");
        if (a.err) return a.err;
        auto n = a.value->CreateBucket("n");
        if (n.err) return n.err;
        auto deep = n.value->CreateBucket("deep");
        if (deep.err) return deep.err;
        for (int i = 0; i < 300; ++i) {
            std::string k = "k" + std::to_string(i);
            if (auto e = n.value->Put(k, std::string(50, 'x') + k)) return e;
            if (auto e = deep.value->Put(k, i % 3 ? k : "")) return e;
        }
        if (auto e = a.value->Put("z", "last")) return e;
        if (auto e = tx.CreateBucket("e").err) return e;
        for (int i = 0; i < 100; ++i) {
            if (auto e = tx.Put("c" + std::to_string(i), std::string(40, 'r'))) return e;
        }
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        if (auto e = b.value->Put("small", "inline")) return e;
        auto bin = tx.CreateBucket(std::string("\0\xff", 2));
        if (bin.err) return bin.err;
        return bin.value->Put(std::string("\x01\x80", 2), std::string(50000, 'v'));
    }));
    // Pages freed in the source: the copy leaves them out.
    ASSERT_FALSE(src_->Update([](vorn::Tx& tx) -> vorn::Error {
        for (int i = 0; i < 50; ++i) {
            if (auto e = tx.Delete("c" + std::to_string(i))) return e;
        }
        return {};
    }));

    const std::string out = dir_ + "/out.vorn";
    ASSERT_FALSE(compactFile(*src_, out, 0600, 4 << 10, {}));
    auto copy = open("out.vorn");
    EXPECT_EQ(flatten(*copy), flatten(*src_));
    EXPECT_EQ(flatten(*src_).size(), 3 + 2 * 300 + 1 + 1 + 50 + 1 + 1 + 1 + 1u);

    std::vector<vorn::Error> problems;
    vorn::Stats stats;
    ASSERT_FALSE(copy->View([&](vorn::Tx& tx) -> vorn::Error {
        problems = tx.Check();
        return {};
    }));
    stats = copy->GetStats();
    for (const auto& p : problems) ADD_FAILURE() << p.message();
    EXPECT_EQ(stats.FreePageN, 0);
    (void)copy->Close();
}

// A load into a new file commits in batches and finds its place again inside nested
// objects; the result is the same as one transaction's.
TEST_F(Compact, LoadInBatchesEqualsLoadInOneTransaction) {
    std::string doc = "{\"top\":\"pair\",\"a\":{\"n\":{";
    for (int i = 0; i < 400; ++i) {
        if (i) doc += ",";
        doc += "\"k" + std::to_string(i) + "\":\"" + std::string(30, 'x') + "\"";
        if (i % 100 == 50) doc += ",\"deep" + std::to_string(i) + "\":{\"d\":{\"e\":\"f\"}}";
    }
    doc += "},\"after\":\"1\"},\"z\":{}}";
    Args args;
    args.quiet = true;
    Progress progress(args, "load");
    ASSERT_EQ(loadDocument(*src_, doc, {}, false, 0, progress), "");
    ASSERT_EQ(loadDocument(*dst_, doc, {}, false, 1024, progress), "");
    EXPECT_EQ(flatten(*dst_), flatten(*src_));
    EXPECT_EQ(flatten(*src_).size(), 1 + 2 + 400 + 4 * 3 + 1 + 1u);
    uint64_t one = 0, many = 0;
    std::vector<vorn::Error> problems;
    (void)src_->View([&](vorn::Tx& tx) -> vorn::Error {
        one = tx.ID();
        return {};
    });
    (void)dst_->View([&](vorn::Tx& tx) -> vorn::Error {
        many = tx.ID();
        problems = tx.Check();
        return {};
    });
    EXPECT_GT(many, one + 10);
    EXPECT_TRUE(problems.empty());

    // Under a target path, the same; a fault is reported whatever was committed before.
    ASSERT_EQ(loadDocument(*dst_, doc, {"under", "here"}, false, 1024, progress), "");
    const std::string bad = doc.substr(0, doc.size() - 1) + ",\"bad\":1}";
    EXPECT_EQ(loadDocument(*dst_, bad, {"x"}, false, 1024, progress),
              "standard input: line 1, column " + std::to_string(doc.size() + 7) +
                  ": expected a string or an object as value");
    // Into an existing bucket tree the one-transaction form changes nothing on a fault.
    auto before = flatten(*src_);
    EXPECT_NE(loadDocument(*src_, "{\"top\":{}}", {}, false, 0, progress), "");
    EXPECT_EQ(flatten(*src_), before);
}

// The file operations of compactFile's destination, each named as it is made; at the
// n-th (counting from 1) the process is killed instead when killAt is n.
struct OpLog {
    std::mutex m;  // writes come from several threads
    std::vector<std::string> calls;
    int killAt = 0;

    void note(std::string what) {
        std::lock_guard<std::mutex> g(m);
        if (static_cast<int>(calls.size()) + 1 == killAt) raise(SIGKILL);
        calls.push_back(std::move(what));
    }
    vorn::Options options() {
        vorn::Options o;
        o.WrapOps = [this](vorn::FileOps& ops) {
            vorn::FileOps real = ops;
            ops.writeAt = [this, real](const char* d, size_t n, int64_t off) {
                note("write");
                return real.writeAt(d, n, off);
            };
            ops.writevAt = [this, real](vorn::WriteParts parts, int64_t off) {
                note("write");
                return real.writevAt(parts, off);
            };
            ops.fdatasync = [this, real] {
                note("sync");
                return real.fdatasync();
            };
            ops.fsync = [this, real] {
                note("sync");
                return real.fsync();
            };
            ops.truncate = [this, real](int64_t size) {
                note("truncate");
                return real.truncate(size);
            };
            ops.rename = [this, real](const std::string& from, const std::string& to,
                                      bool replace) {
                note("rename " + from.substr(from.rfind('/') + 1) + " " +
                     to.substr(to.rfind('/') + 1));
                return real.rename(from, to, replace);
            };
            ops.syncDir = [this, real](const std::string& dir) {
                note("syncdir");
                return real.syncDir(dir);
            };
        };
        return o;
    }
};

// A copy in many writes; the destination's name appears once, at the end, after every
// page of it is synced, and the folder is synced after that.
TEST_F(Compact, TheCopyTakesItsNameOnlyWhenWholeAndSynced) {
    ASSERT_FALSE(src_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto a = tx.CreateBucket("a");
        if (a.err) return a.err;
        auto n = a.value->CreateBucket("n");
        if (n.err) return n.err;
        for (int i = 0; i < 800; ++i) {
            std::string k = "k" + std::to_string(i);
            if (auto e = (i % 2 ? a : n).value->Put(k, std::string(100, 'v') + k)) return e;
        }
        return {};
    }));
    const std::string out = dir_ + "/out.vorn";
    OpLog log;
    ASSERT_FALSE(compactFile(*src_, out, 0600, 4 << 10, log.options()));
    auto copy = open("out.vorn");
    EXPECT_EQ(flatten(*copy), flatten(*src_));
    (void)copy->Close();

    std::vector<size_t> renames;
    size_t lastWrite = 0, lastSyncBefore = 0;
    for (size_t i = 0; i < log.calls.size(); ++i) {
        const std::string& c = log.calls[i];
        if (c.rfind("rename ", 0) == 0 && c.substr(c.rfind(' ') + 1) == "out.vorn") {
            renames.push_back(i);
        }
        if (!renames.empty()) continue;
        if (c == "write") lastWrite = i;
        if (c == "sync") lastSyncBefore = i;
    }
    ASSERT_EQ(renames.size(), 1u);
    const size_t mv = renames[0];
    EXPECT_EQ(log.calls[mv].find("rename .out.vorn."), 0u) << log.calls[mv];
    EXPECT_GT(std::count(log.calls.begin(), log.calls.end(), "write"), 20);
    EXPECT_GT(lastSyncBefore, lastWrite) << "renamed before its last pages were synced";
    ASSERT_EQ(mv + 2, log.calls.size());
    EXPECT_EQ(log.calls[mv + 1], "syncdir");
    // Nothing but the two files is left.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dst.vorn", "out.vorn", "src.vorn"}));

    // A second compact to the same name is refused and leaves the copy as it was.
    const std::string before = flatten(*open("out.vorn")).back();
    OpLog again;
    vorn::Error e = compactFile(*src_, out, 0600, 4 << 10, again.options());
    EXPECT_EQ(e.message(), "already exists; compact writes a new file only");
    EXPECT_EQ(flatten(*open("out.vorn")).back(), before);
}

// Killed at every file operation of a compact: afterwards the destination is absent or
// holds the whole tree, never a part of it. The tree has root pairs, nested, empty and
// inline buckets and a value that runs over several pages.
TEST_F(Compact, KilledAnywhereLeavesNoDestinationOrAWholeOne) {
    ASSERT_FALSE(src_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto a = tx.CreateBucket("a");
        if (a.err) return a.err;
        for (int i = 0; i < 300; ++i) {
            std::string k = "k" + std::to_string(i);
            if (auto e = a.value->Put(k, std::string(100, 'v') + k)) return e;
        }
        auto n = a.value->CreateBucket("n");
        if (n.err) return n.err;
        if (auto e = n.value->Put("small", "inline")) return e;
        if (auto e = n.value->CreateBucket("empty").err) return e;
        if (auto e = tx.Put("root", "pair")) return e;
        auto big = tx.CreateBucket("big");
        if (big.err) return big.err;
        return big.value->Put("blob", std::string(50000, 'b'));
    }));
    const std::vector<std::string> want = flatten(*src_);
    const std::string out = dir_ + "/out.vorn";
    OpLog count;
    ASSERT_FALSE(compactFile(*src_, out, 0600, 4 << 10, count.options()));
    const int calls = static_cast<int>(count.calls.size());
    ASSERT_GT(calls, 20);
    int absent = 0, whole = 0;
    for (int k = 1; k <= calls + 1; ++k) {
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (n != "src.vorn" && n != "dst.vorn") std::filesystem::remove(e.path());
        }
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            OpLog log;
            log.killAt = k;
            vorn::Error e = compactFile(*src_, out, 0600, 4 << 10, log.options());
            _exit(e ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (k <= calls) {
            EXPECT_TRUE(WIFSIGNALED(status)) << "call " << k;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (!std::filesystem::exists(out)) {
            ++absent;
            continue;
        }
        ++whole;
        auto r = vorn::Open(out, 0600);
        ASSERT_FALSE(r.err) << "call " << k << ": " << r.err.message();
        EXPECT_EQ(flatten(*r.value), want) << "call " << k;
        std::vector<vorn::Error> problems;
        (void)r.value->View([&](vorn::Tx& tx) -> vorn::Error {
            problems = tx.Check();
            return {};
        });
        EXPECT_TRUE(problems.empty()) << "call " << k;
        (void)r.value->Close();
    }
    // Killed before the rename: absent; at the folder sync or after it: whole.
    EXPECT_EQ(absent, calls - 1);
    EXPECT_EQ(whole, 2);
}

}  // namespace
}  // namespace vornctl
