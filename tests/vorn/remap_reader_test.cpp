// A commit that must map the file again while its own thread holds a read transaction
// fails instead of waiting for that reader for ever.
#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"
#include "vorn/vorn.h"

namespace {

// Enough pairs to grow a fresh file well past its first mapping.
vorn::Error grow(vorn::DB& db, const std::string& tag) {
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("grow" + tag);
        if (b.err) return b.err;
        for (int i = 0; i < 4000; ++i) {
            if (vorn::Error e =
                    b.value->Put("k" + std::to_string(100000 + i), std::string(400, 'v')))
                return e;
        }
        return {};
    });
}

TEST(RemapWithOwnReader, FailsWhileTheThreadReadsAndWorksOnceTheReaderEnds) {
    testutil::TempDir dir;
    auto a = vorn::Open(dir.file("a.db"), 0600, nullptr);
    ASSERT_FALSE(a.err);
    auto other = vorn::Open(dir.file("b.db"), 0600, nullptr);
    ASSERT_FALSE(other.err);

    {
        auto reader = a.value->Begin(false);
        ASSERT_FALSE(reader.err);
        const vorn::Error e = grow(*a.value, "1");
        ASSERT_TRUE(e);
        EXPECT_NE(std::string(e.message()).find("read transaction"), std::string::npos)
            << e.message();
        // Nothing of the failed commit is in the file.
        EXPECT_EQ(reader.value->Bucket("grow1"), nullptr);
        ASSERT_FALSE(reader.value->Rollback());
    }
    EXPECT_FALSE(a.value->View([](vorn::Tx& tx) -> vorn::Error {
        EXPECT_EQ(tx.Bucket("grow1"), nullptr);
        return {};
    }));

    // A reader of another file does not stand in the way, nor does an ended one.
    {
        auto reader = other.value->Begin(false);
        ASSERT_FALSE(reader.err);
        EXPECT_FALSE(grow(*a.value, "2"));
        ASSERT_FALSE(reader.value->Rollback());
    }
    EXPECT_FALSE(grow(*a.value, "3"));
    EXPECT_FALSE(a.value->View([](vorn::Tx& tx) -> vorn::Error {
        EXPECT_NE(tx.Bucket("grow2"), nullptr);
        EXPECT_NE(tx.Bucket("grow3"), nullptr);
        return {};
    }));
    EXPECT_FALSE(a.value->Close());
    EXPECT_FALSE(other.value->Close());
}

}  // namespace
