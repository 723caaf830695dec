// Reach into the engine's internals for tests of its inner rules (free list, nodes,
// allocation, growth), and small helpers shared by the engine's own tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "image_builder.h"
#include "vorn/db.h"
#include "vorn/engine_test_util.h"
#include "vorn/internal/bufarena.h"
#include "vorn/internal/freelist.h"
#include "vorn/internal/node.h"
#include "vorn/internal/pageidmap.h"
#include "vorn/vorn.h"

namespace vorn {

struct TestPeer {
    static freelist& fl(DB& db) { return *db.freelist_; }
    static meta& txMeta(Tx& tx) { return tx.meta_; }
    static vorn::Bucket& root(Tx& tx) { return *tx.root_; }
    static node* newNode(Tx& tx, vorn::Bucket& b, bool leaf) {
        node* n = tx.newNode();
        n->bucket = &b;
        n->isLeaf = leaf;
        return n;
    }
    static Result<char*> allocate(Tx& tx, int count) { return tx.allocate(count); }
    static Error grow(DB& db, int64_t sz) { return db.grow(sz); }
    static int64_t datasz(DB& db) { return db.datasz_; }
    static int64_t filesz(DB& db) { return db.filesz_; }
    static Error mmap(DB& db, int64_t minsz) { return db.mmap(minsz); }
    static node* rootNode(vorn::Bucket& b) { return b.rootNode_; }
    static size_t nodeCount(vorn::Bucket& b) { return b.nodes_ ? b.nodes_->size() : 0; }
    static bucketRec record(vorn::Bucket& b) { return b.bucket_; }
    static bool isInline(vorn::Bucket& b) { return b.bucket_.root == 0; }
    static Error spill(vorn::Bucket& b) { return b.spill(); }
    static void rebalance(vorn::Bucket& b) { b.rebalance(); }
    // Elements past which a transaction splits a node before its commit.
    static void setLargeNode(DB& db, size_t n) { db.largeNode_ = n; }
    static void setEarlyChunk(DB& db, size_t n) { db.earlyChunk_ = n; }
    // Page buffers from shared regions, as outside the address checker, where they are
    // reused from one transaction to the next; only between transactions.
    static void useRegions(DB& db) { db.pagePool_ = std::make_unique<BufArena>(true); }
};

namespace testing_helpers {

// A database in a fresh folder, closed at the end; StrictMode on unless strict is false.
struct TestDB {
    testutil::TempDir dir;
    std::string path = dir.file("test.vorn");
    std::unique_ptr<DB> db;

    explicit TestDB(const Options* o = nullptr, bool strict = true) { open(o, strict); }
    void open(const Options* o = nullptr, bool strict = true) {
        Options opts = o ? *o : Options{};
        opts.StrictMode = strict;
        auto r = Open(path, 0600, &opts);
        if (r.err) {
            ADD_FAILURE() << "open: " << r.err.message();
            return;
        }
        db = std::move(r.value);
    }
    void reopen() {
        close();
        open();
    }
    void close() {
        if (db) {
            EXPECT_FALSE(db->Close());
        }
        db.reset();
    }
    ~TestDB() { close(); }
    DB* operator->() { return db.get(); }
    std::string image() const { return ::testutil::readFile(path); }
};

inline std::string msg(const Error& e) {
    return std::string(e.message());
}

}  // namespace testing_helpers
}  // namespace vorn
