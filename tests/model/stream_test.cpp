// Exports and renames of large buckets go through cursors, tell their progress and can be
// cancelled: an export then leaves no partial file, a rename leaves the file as it was.
#include <unistd.h>

#include <string>

#include "db_fixture.h"
#include "model/window.h"

namespace {

class Streamed : public DbFixture {
  protected:
    // A bucket of some thousand pairs with a nested bucket in the middle of its keys.
    void fillLarge() {
        ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
            auto b = tx.CreateBucket("big");
            if (b.err) return b.err;
            for (int i = 0; i < 9000; ++i) {
                if (vorn::Error e =
                        b.value->Put("k" + std::to_string(10000 + i), "v\"" + std::to_string(i)))
                    return e;
            }
            auto n = b.value->CreateBucket("k15000x");
            if (n.err) return n.err;
            return n.value->Put("inner", "1");
        }));
    }
    std::string genJSON(const Path& p) {
        std::string out;
        EXPECT_FALSE(db_->View([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* b = tx.Bucket(p[0]);
            for (size_t i = 1; i < p.size(); ++i) b = b->SubBucket(p[i]);
            out = genJSONString(*b);
            return {};
        }));
        return out;
    }
};

TEST_F(Streamed, ExportWritesWhatTheWholeTextWouldAndTellsProgress) {
    fillLarge();
    const std::string file = dir_ + "/out.json";
    std::vector<uint64_t> told;
    ASSERT_FALSE(exportJSON(*db_, {"big"}, file, [&](uint64_t n) {
        told.push_back(n);
        return true;
    }));
    EXPECT_EQ(readFile(file), genJSON({"big"}));
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_LE(told.back(), 9002u);
    // The nested bucket alone, and a pair, as before.
    ASSERT_FALSE(exportJSON(*db_, {"big", "k15000x"}, file, Progress{}));
    EXPECT_EQ(readFile(file), "{\"inner\":\"1\"}");
    ASSERT_FALSE(exportJSON(*db_, {"big", "k10001"}, file, Progress{}));
    EXPECT_EQ(readFile(file), "{\"k10001\":\"v\\\"1\"}");
}

TEST_F(Streamed, CancelledExportLeavesNoPartialFile) {
    fillLarge();
    const std::string file = dir_ + "/out.json";
    int calls = 0;
    const vorn::Error err = exportJSON(*db_, {"big"}, file, [&](uint64_t) { return ++calls < 2; });
    EXPECT_EQ(err, errCancelled());
    EXPECT_EQ(calls, 2);
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

TEST_F(Streamed, RenameCopiesThroughCursorsAndACancelChangesNothing) {
    fillLarge();
    const std::string before = dump();
    int calls = 0;
    EXPECT_EQ(renameBucket(*db_, {"big"}, "moved", [&](uint64_t) { return ++calls < 2; }),
              errCancelled());
    EXPECT_EQ(dump(), before);

    uint64_t last = 0;
    ASSERT_FALSE(renameBucket(*db_, {"big"}, "moved", [&](uint64_t n) {
        last = n;
        return true;
    }));
    EXPECT_GE(last, 8192u);
    std::string expected = before;
    for (size_t at = 0; (at = expected.find("big/", at)) != std::string::npos; at += 6) {
        expected.replace(at, 4, "moved/");
    }
    EXPECT_EQ(dump(), expected);
}

}  // namespace

namespace {

// The check before the first write tells its progress through the edit that pays it, and
// stopping it stops the edit; the next edit checks again and goes through.
TEST_F(Streamed, StoppedCheckBeforeTheFirstWriteStopsTheEdit) {
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        for (int i = 0; i < 5000; ++i) {  // a page each: more pages than a progress step
            if (vorn::Error e =
                    b.value->Put("k" + std::to_string(10000 + i), std::string(3000, 'v')))
                return e;
        }
        return {};
    }));
    reopen();
    const std::string before = dump();
    TreeWindow w(*db_);
    w.reload();
    uint64_t told = 0;
    auto edit = [&](bool stop) {
        return w.edit(
            {"b"}, {"k10001"},
            [&] {
                return updatePairValue(*db_, {"b", "k10001"}, "x");
            },
            [&](uint64_t n) {
                told = n;
                return !stop;
            });
    };
    EXPECT_EQ(edit(true), errCancelled());
    EXPECT_EQ(told, 4096u);
    EXPECT_EQ(dump(), before);
    told = 0;
    ASSERT_FALSE(edit(false));
    EXPECT_GE(told, 4096u);
    EXPECT_EQ(w.item({"b", "k10001"}).value, "x");
    told = 0;
    ASSERT_FALSE(edit(false));  // checked once per handle
    EXPECT_EQ(told, 0u);
}

}  // namespace
