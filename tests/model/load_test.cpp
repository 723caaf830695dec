// Reading the file into the model, and carrying expanded flags over a reload.
#include "db_fixture.h"

namespace {

using Load = DbFixture;

TEST_F(Load, EmptyFileGivesEmptyModel) {
    LoadResult r = refreshDatabase(*db_);
    ASSERT_NE(r.model, nullptr);
    EXPECT_TRUE(r.model->buckets.empty());
    EXPECT_EQ(r.problem, "");
}

TEST_F(Load, TellsPairsFromNestedBucketsByNullValue) {
    fill({"a/k=v", "a/e=", "a/nb/", "a/nb/deep/", "b/"});
    reopen();
    LoadResult r = refreshDatabase(*db_);
    EXPECT_EQ(r.problem, "");
    VornDB& m = *r.model;
    ASSERT_EQ(m.buckets.size(), 2u);
    VornBucket& a = m.buckets[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.parent, nullptr);
    EXPECT_FALSE(a.expanded());
    ASSERT_EQ(a.pairs.size(), 2u);
    EXPECT_EQ(a.pairs[0].key, "e");
    EXPECT_EQ(a.pairs[0].val, "");
    EXPECT_EQ(a.pairs[1].val, "v");
    ASSERT_EQ(a.buckets.size(), 1u);
    EXPECT_EQ(a.buckets[0].name, "nb");
    EXPECT_TRUE(a.buckets[0].pairs.empty());
    ASSERT_EQ(a.buckets[0].buckets.size(), 1u);
    EXPECT_EQ(a.buckets[0].buckets[0].GetPath(), (Path{"a", "nb", "deep"}));
    EXPECT_TRUE(m.buckets[1].pairs.empty() && m.buckets[1].buckets.empty());
}

TEST_F(Load, NestsTwentyDeepWithParentsToTheTop) {
    std::string p;
    Path want;
    for (int i = 0; i < 20; ++i) {
        p += "b" + std::to_string(i) + "/";
        want.push_back("b" + std::to_string(i));
    }
    fill({p, p + "leaf=x", "b0/side=y"});
    LoadResult r = refreshDatabase(*db_);
    VornBucket* b = &r.model->buckets.at(0);
    while (!b->buckets.empty()) b = &b->buckets[0];
    ASSERT_EQ(b->pairs.size(), 1u);
    want.push_back("leaf");
    EXPECT_EQ(b->pairs[0].GetPath(), want);
    EXPECT_EQ(r.model->getPairFromPath(want).value, &b->pairs[0]);
    EXPECT_EQ(r.model->getPairFromPath({"b0", "side"}).value->val, "y");
}

TEST_F(Load, NestingIsReadToAnyDepth) {
    // 600 levels, past what a walk on the call stack once allowed: all are read, and the
    // pair at the bottom with them.
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto r = tx.CreateBucket("n0");
        if (r.err) return r.err;
        vorn::Bucket* b = r.value;
        for (int i = 1; i < 600; ++i) {
            if (i % 100 == 0) {
                if (vorn::Error e = b->Put("side" + std::to_string(i), "s")) return e;
            }
            auto c = b->CreateBucket("n" + std::to_string(i));
            if (c.err) return c.err;
            b = c.value;
        }
        return b->Put("k", "v");
    }));
    LoadResult r = refreshDatabase(*db_);
    EXPECT_EQ(r.problem, "");
    int depth = 1;
    const VornBucket* b = &r.model->buckets.at(0);
    while (!b->buckets.empty()) {
        ASSERT_EQ(b->buckets.size(), 1u);
        EXPECT_EQ(b->pairs.size(), depth % 100 == 0 ? 1u : 0u) << "level " << depth;
        b = &b->buckets[0];
        ++depth;
    }
    EXPECT_EQ(depth, 600);
    ASSERT_EQ(b->pairs.size(), 1u);
    EXPECT_EQ(b->pairs[0].key, "k");
}

TEST_F(Load, CarriesExpandedStateOverByPath) {
    fill({"a/x/", "a/x/k=v", "a/y/", "gone/inner/", "keep/"});
    LoadResult first = refreshDatabase(*db_);
    VornDB& old = *first.model;
    for (const Path& p : {Path{"a"}, Path{"a", "x"}, Path{"gone"}, Path{"gone", "inner"}}) {
        ASSERT_FALSE(old.toggleOpenBucket(p));
    }
    // x is deleted and made again, gone loses its parent, fresh is new.
    ASSERT_FALSE(deleteKey(*db_, {"a", "x"}));
    ASSERT_FALSE(insertBucket(*db_, {"a"}, "x"));
    ASSERT_FALSE(deleteKey(*db_, {"gone"}));
    ASSERT_FALSE(insertBucket(*db_, {}, "inner"));
    ASSERT_FALSE(insertBucket(*db_, {"a"}, "fresh"));
    LoadResult next = refreshDatabase(*db_, &old);
    VornDB& m = *next.model;
    EXPECT_TRUE(m.getBucketFromPath({"a"}).value->expanded());
    EXPECT_TRUE(m.getBucketFromPath({"a", "x"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"a", "fresh"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"a", "y"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"inner"}).value->expanded());
    EXPECT_FALSE(m.getBucketFromPath({"keep"}).value->expanded());
    EXPECT_EQ(m.visibleCount(), 6u);  // a, fresh, x, y, inner, keep
}

TEST_F(Load, CarriesStateOverARenameMadeInPlace) {
    // The screen renames the old record just before the reload, breaking its order.
    fill({"a/", "m/", "m/k=v", "z/"});
    LoadResult first = refreshDatabase(*db_);
    ASSERT_FALSE(first.model->toggleOpenBucket({"m"}));
    ASSERT_FALSE(renameBucket(*db_, {"m"}, "zz"));
    first.model->getBucket("m").value->name = "zz";
    LoadResult next = refreshDatabase(*db_, first.model.get());
    EXPECT_TRUE(next.model->getBucketFromPath({"zz"}).value->expanded());
    EXPECT_EQ(next.model->getNextVisiblePath({"zz"}), (Path{"zz", "k"}));
}

TEST_F(Load, ReadBucketCopiesASubtree) {
    fill({"a/b/c=d", "a/e=f"});
    ASSERT_FALSE(db_->View([&](vorn::Tx& tx) -> vorn::Error {
        auto r = readBucket(*tx.Bucket("a"));
        EXPECT_FALSE(r.err);
        EXPECT_EQ(r.value->name, "");
        EXPECT_EQ(r.value->buckets.at(0).pairs.at(0).parent, &r.value->buckets[0]);
        EXPECT_EQ(r.value->pairs.at(0).val, "f");
        return {};
    }));
}

}  // namespace

namespace {

// Byte surgery on a closed file: the pages of its newest meta.
struct FileImage {
    std::string bytes;
    uint32_t pageSize = 0;
    uint64_t rootPage = 0;

    explicit FileImage(const std::string& path) : bytes(DbFixture::readFile(path)) {
        uint64_t best = 0;
        for (size_t m = 0; m < 2; ++m) {
            const size_t off = m == 0 ? 0 : vorn::ld32(bytes.data() + 16 + 8);
            const char* meta = bytes.data() + off + 16;
            const uint64_t tx = vorn::ld64(meta + 48);
            if (m == 0 || tx > best) {
                best = tx;
                pageSize = vorn::ld32(meta + 8);
                rootPage = vorn::ld64(meta + 16);
            }
        }
    }
    char* page(uint64_t id) { return bytes.data() + id * pageSize; }
    size_t pages() const { return bytes.size() / pageSize; }
    void save(const std::string& path) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // The key of leaf element i of page p.
    static std::string_view leafKey(const char* p, size_t i) {
        const char* e = p + vorn::pageHeaderSize + i * vorn::leafPageElementSize;
        return {e + vorn::ld32(e + 4), vorn::ld32(e + 8)};
    }
};

}  // namespace

TEST_F(Load, TopLevelPairsAreLeftOutAndReported) {
    fill({"a/k=v", "pair1/", "pair2/", "z/"});
    ASSERT_FALSE(db_->Close());
    db_.reset();
    FileImage img(path_);
    char* root = img.page(img.rootPage);
    ASSERT_EQ(vorn::pageFlags(root), vorn::leafPageFlag);
    // Turn the entries of two buckets into plain pairs, as a foreign file may hold.
    for (size_t i = 0; i < vorn::pageCount(root); ++i) {
        const std::string_view k = FileImage::leafKey(root, i);
        if (k.substr(0, 4) == "pair") {
            vorn::st32(root + vorn::pageHeaderSize + i * vorn::leafPageElementSize, 0);
        }
    }
    img.save(path_);
    open();
    LoadResult r = refreshDatabase(*db_);
    ASSERT_EQ(r.model->buckets.size(), 2u);
    EXPECT_EQ(r.model->buckets[0].pairs.at(0).val, "v");
    EXPECT_EQ(r.model->buckets[1].name, "z");
    EXPECT_EQ(r.problem, "File holds 2 top-level pairs, not shown");
}

TEST_F(Load, DamagedPageKeepsWhatWasReadAndSaysSo) {
    ASSERT_FALSE(db_->Update([&](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("big");
        if (b.err) return b.err;
        for (int i = 0; i < 3000; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "k%06d", i);
            if (vorn::Error e = b.value->Put(k, std::string(100, 'v'))) return e;
        }
        return tx.CreateBucket("next").err;
    }));
    ASSERT_FALSE(db_->Close());
    db_.reset();
    FileImage img(path_);
    // The leaf pages of the big bucket, in key order of their first keys.
    std::vector<std::pair<std::string, uint64_t>> leaves;
    for (uint64_t id = 2; id < img.pages(); ++id) {
        const char* p = img.page(id);
        if (vorn::pageId(p) == id && vorn::pageFlags(p) == vorn::leafPageFlag &&
            vorn::pageCount(p) > 0 && FileImage::leafKey(p, 0).substr(0, 1) == "k") {
            leaves.emplace_back(std::string(FileImage::leafKey(p, 0)), id);
        }
    }
    ASSERT_GT(leaves.size(), 4u);
    std::sort(leaves.begin(), leaves.end());
    vorn::st16(img.page(leaves[leaves.size() / 2].second) + 10, 0xFFFF);  // element count
    img.save(path_);
    open();

    LoadResult r = refreshDatabase(*db_);
    ASSERT_GE(r.model->buckets.size(), 1u);
    const size_t read = r.model->buckets[0].pairs.size();
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, 3000u);
    EXPECT_EQ(r.problem.rfind("File is damaged, tree may be incomplete: ", 0), 0u) << r.problem;
    EXPECT_NE(r.problem.find("page "), std::string::npos) << r.problem;  // the engine's text
}
