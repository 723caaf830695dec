#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ctl/args.h"
#include "ctl/commands.h"
#include "ctl/progress.h"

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
        char dir[] = "/tmp/vornctl-compact-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        src_ = open("src.vorn");
        dst_ = open("dst.vorn");
    }
    void TearDown() override {
        if (src_) (void)src_->Close();
        if (dst_) (void)dst_->Close();
        std::filesystem::remove_all(dir_);
    }
    std::unique_ptr<vorn::DB> open(const std::string& name) {
        auto r = vorn::Open(dir_ + "/" + name, 0600);
        EXPECT_FALSE(r.err) << r.err.message();
        return std::move(r.value);
    }

    std::string dir_;
    std::unique_ptr<vorn::DB> src_, dst_;
};

// With a tiny batch the copy commits every few pairs, also in the middle of nested
// buckets, and must find its place again each time.
TEST_F(Compact, CopiesTheTreeAcrossManyCommits) {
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
        // Pairs at the top level, between the buckets, enough to need commits of their own.
        for (int i = 0; i < 100; ++i) {
            if (auto e = tx.Put("c" + std::to_string(i), std::string(40, 'r'))) return e;
        }
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        return b.value->Put(std::string("\0\xff", 2), std::string(5000, 'v'));
    }));

    ASSERT_FALSE(compactTree(*src_, *dst_, 1024));
    EXPECT_EQ(flatten(*dst_), flatten(*src_));
    EXPECT_EQ(flatten(*src_).size(), 3 + 2 * 300 + 1 + 2 + 1 + 100u);

    uint64_t commits = 0;
    std::vector<vorn::Error> problems;
    ASSERT_FALSE(dst_->View([&](vorn::Tx& tx) -> vorn::Error {
        commits = tx.ID();
        problems = tx.Check();
        return {};
    }));
    EXPECT_GT(commits, 20u);
    EXPECT_TRUE(problems.empty());
}

TEST_F(Compact, OneCommitForASmallTree) {
    ASSERT_FALSE(src_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto a = tx.CreateBucket("a");
        return a.err ? a.err : a.value->Put("k", "v");
    }));
    uint64_t before = 0, after = 0;
    (void)dst_->View([&](vorn::Tx& tx) -> vorn::Error {
        before = tx.ID();
        return {};
    });
    ASSERT_FALSE(compactTree(*src_, *dst_, kCompactBatchBytes));
    (void)dst_->View([&](vorn::Tx& tx) -> vorn::Error {
        after = tx.ID();
        return {};
    });
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(flatten(*dst_), (std::vector<std::string>{"a/", "a/k=v"}));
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

}  // namespace
}  // namespace vornctl
