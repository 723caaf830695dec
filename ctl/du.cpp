// du: where the bytes of a file go, bucket by bucket, from the engine's walk of its pages.
#include <algorithm>
#include <cinttypes>

#include "ctl/common.h"
#include "ctl/json.h"
#include "text/size.h"

namespace vornctl {

namespace {

using vorn::Error;
using vorn::SpaceBucket;
using vorn::SpaceWalk;

// Prints how many bytes each bucket takes, as rows of text or as one JSON object. cmdDu measures
// the file inside a read transaction and then finds the index of the starting bucket, where 0 is
// the root. Printer runs after that transaction has ended, so it works only from what SpaceWalk
// collected. Buckets refer to their children by index into the walk's list. Text lists a bucket
// after its children, JSON lists it before them, and both keep stacks of their own.
struct Printer {
    const Args& args;
    const SpaceWalk& walk;
    Output& out;

    const std::vector<SpaceBucket>& all() const { return walk.Buckets(); }

    std::string size(uint64_t n) const {
        return args.human ? text::humanBytes(n) : std::to_string(n);
    }
    void line(uint64_t n, const std::string& what) { out.write(size(n) + "\t" + what + "\n"); }

    // Children of b in the order asked for: key order, or the largest first.
    std::vector<uint32_t> children(const SpaceBucket& b) const {
        // A copy, so sorting leaves the walk's own order untouched.
        std::vector<uint32_t> kids = b.children;
        if (args.sortBySize) {
            // The sort is stable, so buckets of equal size stay in key order: sizes 10, 20, 10
            // come out as the second, the first, the third.
            std::stable_sort(kids.begin(), kids.end(), [&](uint32_t x, uint32_t y) {
                return all()[x].bytes > all()[y].bytes;
            });
        }
        return kids;
    }

    static std::string pairsLabel(const SpaceBucket& b) {
        std::string s = "(";
        s += std::to_string(b.pairs);
        s += b.pairs == 1 ? " pair)" : " pairs)";
        return s;
    }

    // The buckets below b to levels more, the deepest first, as du lists folders. Its own
    // stack: a file may nest buckets ten thousand levels deep.
    void below(const SpaceBucket& b, Names& path, size_t levels) {
        struct Level {
            std::vector<uint32_t> kids;
            // Index of the next child to visit; while a deeper level is open, the child it belongs
            // to is at next - 1.
            size_t next = 0;
        };
        if (levels == 0) return;
        std::vector<Level> stack;
        stack.push_back({children(b)});
        while (!stack.empty()) {
            Level& l = stack.back();
            if (l.next == l.kids.size()) {
                stack.pop_back();
                if (stack.empty()) break;
                // Its children are listed: now the bucket itself.
                const SpaceBucket& done = all()[stack.back().kids[stack.back().next - 1]];
                line(done.bytes, showPath(path, args.hex));
                path.pop_back();
                continue;
            }
            const SpaceBucket& c = all()[l.kids[l.next++]];
            path.push_back(c.name);
            // The stack's size is the depth of c below b. With levels 1 it is already 1 for the
            // direct children, so they are printed at once and not opened.
            if (stack.size() < levels) {
                stack.push_back({children(c)});
                continue;
            }
            line(c.bytes, showPath(path, args.hex));
            path.pop_back();
        }
    }

    // The rows of b that add up to it, then b itself; with depth 0 only the total, as
    // du -s.
    void text(size_t at, Names path, const std::string& total) {
        const SpaceBucket& b = all()[at];
        const vorn::SpaceFile& f = walk.File();
        if (args.depth == 0) {
            // The root's total is the size of the whole file, which also covers pages that belong
            // to no bucket.
            line(at == 0 ? f.fileSize : b.bytes, total);
            return;
        }
        below(b, path, args.depth);
        const std::string prefix = path.empty() ? "" : showPath(path, args.hex) + "/";
        line(b.pairBytes(), prefix + pairsLabel(b));
        // Free, pending and meta pages belong to the file, not to a bucket, so only the root lists
        // them.
        if (at != 0) {
            line(b.bytes, total);
            return;
        }
        line(f.freeBytes, "(free pages)");
        line(f.pendingBytes, "(pending pages)");
        line(f.metaBytes + f.freelistBytes, "(meta and free-list pages)");
        if (f.tailBytes) line(f.tailBytes, "(room past the last page)");
        if (f.unreachableBytes) line(f.unreachableBytes, "(unreachable pages)");
        line(f.fileSize, total);
    }

    std::string name(std::string_view s) const {
        std::string q = "\"";
        if (args.hex) {
            q += hexEncode(s);
        } else if (validUtf8(s) && (s.empty() || s[0] != '\0')) {
            appendEscaped(q, s);
        } else {
            q += "\\u0000" + hexEncode(s);
        }
        return q + "\"";
    }

    void json(size_t at, Names path) {
        const vorn::SpaceFile& f = walk.File();
        auto num = [](uint64_t v) { return std::to_string(v); };
        // These figures describe the whole file, even when the listing starts at a bucket.
        out.write("{\"fileSize\":" + num(f.fileSize) + ",\"pageSize\":" + num(f.pageSize) +
                  ",\"tree\":" + num(f.treeBytes) + ",\"free\":" + num(f.freeBytes) +
                  ",\"pending\":" + num(f.pendingBytes) + ",\"meta\":" + num(f.metaBytes) +
                  ",\"freelist\":" + num(f.freelistBytes) + ",\"tail\":" + num(f.tailBytes) +
                  ",\"unreachable\":" + num(f.unreachableBytes) + ",\"buckets\":[");
        bool first = true;
        struct Item {
            size_t at;
            size_t depth;
        };
        std::vector<Item> todo{{at, 0}};
        std::vector<Names> paths{path};
        while (!todo.empty()) {
            const Item it = todo.back();
            todo.pop_back();
            Names p = std::move(paths.back());
            paths.pop_back();
            const SpaceBucket& b = all()[it.at];
            std::string row = first ? "{" : ",{";
            first = false;
            row += "\"path\":[";
            for (size_t i = 0; i < p.size(); ++i) {
                if (i) row += ',';
                row += name(p[i]);
            }
            row += "],\"depth\":" + num(it.depth) + ",\"bytes\":" + num(b.bytes) +
                   ",\"pairBytes\":" + num(b.pairBytes()) + ",\"pairs\":" + num(b.pairs) +
                   ",\"allPairs\":" + num(b.allPairs) + ",\"buckets\":" + num(b.allBuckets) +
                   ",\"inline\":" + (b.inlined ? "true" : "false") + "}";
            out.write(row);
            // Depth counts from the starting bucket, so a depth of 0 writes that one row alone.
            if (it.depth >= args.depth) continue;
            const std::vector<uint32_t> kids = children(b);
            // Pushed in reverse because the last one in is taken first: children a, b go in as b,
            // a, then a and all below it are written before b.
            for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
                todo.push_back({*k, it.depth + 1});
                Names cp = p;
                cp.push_back(all()[*k].name);
                paths.push_back(std::move(cp));
            }
        }
        out.write("]}\n");
    }
};

}  // namespace

std::string cmdDu(Context& c) {
    // Declared outside the transaction because the printing below still needs the figures after
    // View returns.
    std::unique_ptr<SpaceWalk> sizes;
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        if (!c.operands.empty()) {
            // Checks that the bucket exists first, so a wrong path fails with the walk's message
            // before the file is measured.
            BucketWalk w = walk(c, tx, c.operands, false);
            if (!w.bucket) return Error::make(w.error);
        }
        sizes = std::make_unique<SpaceWalk>(tx);
        return firstError(sizes->Step(tx, 0), tx);
    });
    if (err) return message(err);
    const size_t at = c.operands.empty() ? 0 : sizes->Find(c.operands);
    if (at == SpaceWalk::npos)
        return "the bucket " + showPath(c.operands, c.args.hex) + " was not sized";
    Output out(c.out);
    Printer p{c.args, *sizes, out};
    if (c.args.json) {
        p.json(at, c.operands);
    } else {
        p.text(at, c.operands,
               c.operands.empty() ? showFile(c.args.file) : showPath(c.operands, c.args.hex));
    }
    return out.finish();
}

}  // namespace vornctl
