// A read-only transaction's tree as a build source: what compact copies.
#include "vorn/bucket.h"
#include "vorn/build.h"
#include "vorn/cursor.h"
#include "vorn/internal/page.h"
#include "vorn/limits.h"
#include "vorn/tx.h"

namespace vorn {

struct TxSource::Level {
    vorn::Cursor c;
    bool started = false;
};

TxSource::TxSource(Tx& tx) : tx_(tx) {
    levels_.push_back(Level{tx.Cursor()});
}

TxSource::~TxSource() = default;

uint64_t TxSource::rootSequence() {
    return tx_.root_ ? tx_.root_->Sequence() : 0;
}

void TxSource::given(uint64_t pairs, uint64_t bytes) {
    if (onPairs) onPairs(pairs, bytes);
    // The build reads the pages it is given a little later; ones let go by then come
    // back from the page cache.
    if ((since_ += bytes + 16 * pairs) < kReleaseEvery) return;
    since_ = 0;
    tx_.ReleaseMappedPages();
}

Error TxSource::next(BuildItem& it) {
    using Kind = BuildItem::Kind;
    Level& l = levels_.back();
    auto [k, v] = l.started ? l.c.Next() : l.c.First();
    l.started = true;
    if (k.isNull()) {
        if (Error e = l.c.Err()) return e;
        if (Error e = tx_.Err()) return e;
        it.kind = levels_.size() == 1 ? Kind::Done : Kind::End;
        if (levels_.size() > 1) levels_.pop_back();
        return {};
    }
    Cursor& c = l.c;
    const Cursor::elemRef& top = c.stack_[c.depth_ - 1];
    if (top.index == 0 && !top.node && top.leaf && pageOverflow(top.page) == 0) {
        // At the start of a leaf of the file: the whole page, when it holds no bucket;
        // the build checks the rest of it.
        bool plain = true;
        uint64_t bytes = 0;
        for (int i = 0; plain && i < top.count; ++i) {
            uint32_t flags = 0;
            std::string_view ek, ev;
            plain =
                leafElement(top.page, top.ext, static_cast<size_t>(i), flags, ek, ev) && flags == 0;
            bytes += ek.size() + ev.size();
        }
        if (plain) {
            c.stack_[c.depth_ - 1].index = top.count - 1;
            given(static_cast<uint64_t>(top.count), bytes);
            it.kind = Kind::Leaf;
            it.key = k.view();
            it.value = std::string_view(top.page, top.ext);
            it.page = top.id;
            return {};
        }
    }
    if (!v.isNull()) {
        given(1, k.size() + v.size());
        it.kind = Kind::Pair;
        it.key = k.view();
        it.value = v.view();
        return {};
    }
    // A damaged file can make a bucket its own ancestor; the bound stops the walk.
    if (levels_.size() > MaxBucketNesting)
        return errorf("buckets nested deeper than %zu levels", MaxBucketNesting);
    vorn::Bucket* sub =
        levels_.size() == 1 ? tx_.Bucket(k.view()) : c.bucket()->SubBucket(k.view());
    if (!sub) {
        if (Error e = tx_.Err()) return e;
        return errorf("a nested bucket cannot be read");
    }
    it.kind = Kind::Begin;
    it.key = k.view();
    it.sequence = sub->Sequence();
    levels_.push_back(Level{sub->Cursor()});
    return {};
}

}  // namespace vorn
