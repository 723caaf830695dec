// Letting go of the mapping's pages in the middle of a walk changes nothing it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "vorn/vorn.h"

namespace {

// Walks 3001 pairs with a cursor in one read transaction while the mapped pages are let go again
// and again. Keys and values fetched before a release are compared after it, so a view has to stay
// readable for as long as its transaction is open. The helper builds each value from the index
// alone, which lets the checks work out what they expect.
std::string valueOf(int i) {
    return std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26));
}

TEST(ReleaseMappedPages, ViewsAndCursorsReadOnAsBefore) {
    testutil::TempDir dir;
    auto r = vorn::Open(dir.file("a.db"), 0600, nullptr);
    ASSERT_FALSE(r.err) << r.err.message();
    vorn::DB& db = *r.value;
    ASSERT_FALSE(db.Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("b");
        if (b.err) return b.err;
        for (int i = 0; i < 3000; ++i) {
            if (vorn::Error e = b.value->Put("k" + std::to_string(100000 + i), valueOf(i)))
                return e;
        }
        return b.value->Put("big", std::string(50000, 'B'));
    }));
    ASSERT_FALSE(db.View([](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = tx.Bucket("b");
        EXPECT_NE(b, nullptr);
        if (!b) return {};
        const vorn::Bytes big = b->Get("big");
        vorn::Cursor c = b->Cursor();
        std::vector<std::string> before;
        int n = 0;
        for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next(), ++n) {
            // Views from before the release, read after it.
            const vorn::Bytes k = kv.first, v = kv.second;
            // Fires on the first pair, as 0 % 7 is 0, and then on every seventh.
            if (n % 7 == 0) tx.ReleaseMappedPages();
            before.push_back(k.str() + "=" + v.str());
        }
        EXPECT_EQ(n, 3001);
        EXPECT_EQ(before.front(), "big=" + std::string(50000, 'B'));
        EXPECT_EQ(before[1], "k100000=");
        // 2999 % 300 gives 299 bytes, and 2999 % 26 is 9, the letter 'j'.
        EXPECT_EQ(before.back(), "k102999=" + valueOf(2999));
        tx.ReleaseMappedPages();
        EXPECT_EQ(big.str(), std::string(50000, 'B'));
        return tx.Err();
    }));
    ASSERT_FALSE(db.Close());
}

}  // namespace
