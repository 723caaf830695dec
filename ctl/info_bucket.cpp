// info BUCKET... and info --buckets: the figures of buckets, read through the engine.
#include <cinttypes>

#include "ctl/common.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

// Holds one bucket's own figures when walkTree fills it; oneBucket also uses one as the sum over a
// subtree.
struct Figures {
    uint64_t pairs = 0;
    uint64_t buckets = 0;
    uint64_t keyBytes = 0;  // keys of pairs and names of nested buckets
    uint64_t valueBytes = 0;
    vorn::Bucket::PageFigures pages;  // of the bucket's own tree
    bool inlined = false;
};

// One bucket still to be read. The pointer is not owned and is used only inside the transaction
// that gave it.
struct Visit {
    vorn::Bucket* bucket;
    Names path;
    size_t depth;  // levels below the bucket the walk started at
};

// Walks b and everything below it in key order, parents before children, with its own
// stack: fn(path, depth, figures of that bucket alone).
Error walkTree(vorn::Bucket& b, const Names& path,
               const std::function<void(const Names&, size_t, const Figures&)>& fn) {
    std::vector<Visit> todo{{&b, path, 0}};
    while (!todo.empty()) {
        Visit v = std::move(todo.back());
        todo.pop_back();
        Figures f;
        std::vector<Visit> children;
        Error e = v.bucket->ForEach([&](Bytes k, Bytes val) -> Error {
            // Counted before the kind of item is known, so a nested bucket's name adds to the key
            // bytes of the bucket that holds it.
            f.keyBytes += k.size();
            if (!val.isNull()) {
                ++f.pairs;
                f.valueBytes += val.size();
                return {};
            }
            ++f.buckets;
            vorn::Bucket* sub = v.bucket->SubBucket(k.view());
            if (!sub)
                return Error::make("nested bucket " + showName(k.view(), false) + " unreadable");
            Names p = v.path;
            p.push_back(k.str());
            children.push_back({sub, std::move(p), v.depth + 1});
            return {};
        });
        // Errors return before fn is called, so fn never gets the figures of a half-read bucket.
        if (e) return e;
        auto pages = v.bucket->Pages();
        if (pages.err) return pages.err;
        f.pages = pages.value;
        // A depth of 0 means the bucket has no tree pages of its own and lies inline in its
        // parent's page.
        f.inlined = pages.value.depth == 0;
        fn(v.path, v.depth, f);
        // Pushed in reverse so that the first child is popped first. If the start holds a and b,
        // and a holds x, the order is start, a, x, b.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            todo.push_back(std::move(*it));
    }
    return {};
}

// Gathers all figures inside the View and prints after it, so a failed walk returns its message
// without any rows written.
std::string oneBucket(Context& c) {
    const bool hex = c.args.hex;
    // direct is the starting bucket alone, all is that bucket plus everything below it. The tree
    // depth and inline flag are not summed into all; they are read from direct.
    Figures direct, all;
    size_t depth = 0;
    uint64_t inlined = 0;
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        BucketWalk w = walk(c, tx, c.operands, false);
        if (!w.bucket) return Error::make(w.error);
        Error e = walkTree(*w.bucket, c.operands, [&](const Names&, size_t d, const Figures& f) {
            if (d == 0) direct = f;
            all.pairs += f.pairs;
            all.buckets += f.buckets;
            all.keyBytes += f.keyBytes;
            all.valueBytes += f.valueBytes;
            all.pages.branch += f.pages.branch;
            all.pages.leaf += f.pages.leaf;
            all.pages.overflow += f.pages.overflow;
            all.pages.usedBytes += f.pages.usedBytes;
            all.pages.pagedBytes += f.pages.pagedBytes;
            // Adds 0 or 1 for each bucket, the starting one included.
            inlined += f.inlined;
            depth = std::max(depth, d);
        });
        return firstError(e, tx);
    });
    if (err) return message(err);
    Output out(c.out);
    auto row = [&](const char* name, const std::string& value) {
        // The padded label takes 19 characters plus the terminator as long as it has at most 18;
        // the value is appended outside the buffer, so its length is free.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%-18s ", name);
        out.write(std::string(buf) + value + "\n");
    };
    auto num = [](uint64_t v) { return std::to_string(v); };
    row("bucket", showPath(c.operands, hex));
    row("pairs", num(all.pairs) + " (" + num(direct.pairs) + " in the bucket itself)");
    // Each bucket counts its children, so the starting one is not in the total. If it holds b and
    // c, and b holds d, this shows 3 nested, 2 in the bucket itself, and the nesting depth is 2.
    row("buckets", num(all.buckets) + " nested (" + num(direct.buckets) + " in the bucket itself)");
    row("nesting depth", num(depth));
    row("key bytes", num(all.keyBytes));
    row("value bytes", num(all.valueBytes));
    // Pages of the bucket's own tree, then of the whole subtree.
    auto pages = [&](const vorn::Bucket::PageFigures& p) {
        return num(p.branch) + " branch, " + num(p.leaf) + " leaf, " + num(p.overflow) +
               " overflow";
    };
    row("tree depth", direct.inlined ? "inline (in its parent's page)" : num(direct.pages.depth));
    row("pages", pages(direct.pages) + " (subtree: " + pages(all.pages) + ", " + num(inlined) +
                     " inline buckets)");
    row("page bytes", num(all.pages.pagedBytes) + " (" + num(all.pages.usedBytes) + " in use)");
    // When every bucket is inline there are no paged bytes, and the row is left out rather than
    // dividing by zero. With 3072 of 4096 bytes in use it shows 75.0%.
    if (all.pages.pagedBytes > 0) {
        char fill[16];
        std::snprintf(fill, sizeof fill, "%.1f%%",
                      100.0 * static_cast<double>(all.pages.usedBytes) /
                          static_cast<double>(all.pages.pagedBytes));
        row("fill", fill);
    }
    return out.finish();
}

// Prints one row for each bucket at any level, with that bucket's own figures, not those of its
// subtree. Rows are written during the walk, so no list of them is kept.
std::string allBuckets(Context& c) {
    const bool hex = c.args.hex;
    Output out(c.out);
    out.write("     pairs   buckets     key bytes   value bytes  bucket\n");
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        Error e = tx.ForEach([&](Bytes name, vorn::Bucket* b) -> Error {
            if (!b) return {};  // a pair at the top level
            return walkTree(*b, Names{name.str()}, [&](const Names& p, size_t, const Figures& f) {
                // The minimum widths and gaps add up to 50 characters, which is where the word
                // bucket starts in the header; change the two together.
                char buf[64];
                std::snprintf(buf, sizeof buf,
                              "%10" PRIu64 " %9" PRIu64 " %13" PRIu64 " %13" PRIu64 "  ", f.pairs,
                              f.buckets, f.keyBytes, f.valueBytes);
                out.write(buf + showPath(p, hex) + "\n");
            });
        });
        // An error from walkTree ends the ForEach and arrives here as e, to be weighed with the
        // transaction's own.
        return firstError(e, tx);
    });
    if (err) return message(err);
    return out.finish();
}

}  // namespace

// The buckets flag is tested first, so operands given along with it are not looked at here.
std::string cmdInfoAny(Context& c) {
    if (c.args.buckets) return allBuckets(c);
    if (!c.operands.empty()) return oneBucket(c);
    return cmdInfo(c);
}

}  // namespace vornctl
