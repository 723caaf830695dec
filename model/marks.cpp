// Marks and the actions on every marked item at once.
#include "model/marks.h"

#include <vector>

#include "model/paths.h"
#include "text/json.h"
#include "vorn/vorn.h"

namespace {

// An item at the top level has the empty path as its holder, so the top level serves as a key in
// all_ just as a bucket does.
Path holderOf(const Path& p) {
    return p.empty() ? Path{} : Path(p.begin(), p.end() - 1);
}

// The bucket named by the first n names of p; null when one is missing.
vorn::Bucket* open(vorn::Tx& tx, const Path& p, size_t n) {
    // Null is also the answer for n == 0, so a caller whose path may lie at the top level has to
    // tell that case from a missing bucket by the path's size.
    if (n == 0 || p.empty()) return nullptr;
    vorn::Bucket* b = tx.Bucket(p[0]);
    for (size_t i = 1; b && i < n; ++i) b = b->SubBucket(p[i]);
    return b;
}

// One level of the tree: the bucket b, or the top level when b is null.
vorn::Bucket* subOf(vorn::Tx& tx, vorn::Bucket* b, std::string_view name) {
    return b ? b->SubBucket(name) : tx.Bucket(name);
}
vorn::Bytes getOf(vorn::Tx& tx, vorn::Bucket* b, std::string_view name) {
    return b ? b->Get(name) : tx.Get(name);
}
vorn::Cursor cursorOf(vorn::Tx& tx, vorn::Bucket* b) {
    return b ? b->Cursor() : tx.Cursor();
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    text::appendJSONEscaped(out, s);
    out += '"';
}

// Every bucket and pair of b's subtree, b itself among the buckets; a list of levels
// instead of recursion, since a file may nest deeper than the call stack reaches.
vorn::Error countSubtree(vorn::Bucket& top, MarkedCounts& c) {
    std::vector<vorn::Bucket*> todo{&top};
    while (!todo.empty()) {
        vorn::Bucket* b = todo.back();
        todo.pop_back();
        ++c.buckets;
        vorn::BucketCount n;
        // n is fresh for each bucket, so the pairs added and the names pushed are that bucket's
        // own; deeper ones are counted when their turn on the list comes.
        if (vorn::Error e = vorn::CountStep(*b, n, 0)) return e;
        c.pairs += n.pairs;
        for (const auto& name : n.bucketNames) {
            if (vorn::Bucket* s = b->SubBucket(name)) todo.push_back(s);
        }
    }
    return {};
}

// Calls fn with each key of b (a nested bucket with a null value) that is not in except,
// reading on by a seek after each call, so that fn may delete the key it is given.
template <class F>
vorn::Error forMembers(vorn::Tx& tx, vorn::Bucket* b, const std::set<std::string>& except, F&& fn) {
    std::string from;
    for (bool first = true;; first = false) {
        // A new cursor each round, since fn may have changed the tree under the previous one. Only
        // the copied key in from carries the position over: after "ab" the seek starts at "ab"
        // plus a zero byte, the smallest key beyond it, whether or not "ab" is still there.
        vorn::Cursor c = cursorOf(tx, b);
        auto kv = first ? c.First() : c.Seek(from);
        while (!kv.first.isNull() && except.count(kv.first.str())) kv = c.Next();
        // A null key can mean the end or a failed read, so the error is asked for first; otherwise
        // a broken walk would pass for a finished one.
        if (c.Err()) return c.Err();
        if (kv.first.isNull()) return {};
        from = kv.first.str();
        if (vorn::Error e = fn(from, kv.second.isNull())) return e;
        // The next seek must pass the key just handled when fn left it in place.
        from.push_back('\0');
    }
}

}  // namespace

bool Marks::marked(const Path& p) const {
    if (p.empty()) return false;
    if (one_.count(p)) return true;
    // With {"a"} in all_ and "x" as its exception, a/y is marked and a/x is not. Items deeper
    // inside a marked bucket are not reported here; insideMarked answers for those.
    auto it = all_.find(holderOf(p));
    return it != all_.end() && !it->second.count(p.back());
}

void Marks::toggle(const Path& p) {
    if (p.empty()) return;
    // Under a holder marked as a whole, only the exceptions change. An item goes into one_ only
    // when its holder is not in all_, so no item is held in both, which count relies on.
    if (auto it = all_.find(holderOf(p)); it != all_.end()) {
        // Erasing an exception marks the item again; when there was none to erase, the item was
        // marked and becomes an exception.
        if (!it->second.erase(p.back())) it->second.insert(p.back());
        return;
    }
    if (!one_.erase(p)) one_.insert(p);
}

bool Marks::toggleAll(const Path& holder) {
    // Only a holder without exceptions is unmarked. One with exceptions loses them instead, so the
    // first call marks everything and the next one clears it.
    if (auto it = all_.find(holder); it != all_.end() && it->second.empty()) {
        all_.erase(it);
        return false;
    }
    all_[holder].clear();
    // The holder's single marks are now covered by its entry in all_; left in one_, they would be
    // counted twice and would outlast unmarking the whole.
    for (auto it = one_.begin(); it != one_.end();) {
        it = holderOf(*it) == holder ? one_.erase(it) : std::next(it);
    }
    return true;
}

void Marks::clear() {
    one_.clear();
    all_.clear();
}

uint64_t Marks::count(const std::function<uint64_t(const Path&)>& members) const {
    uint64_t n = one_.size();
    for (const auto& [holder, except] : all_) {
        // Exceptions may name items that are gone, so the unsigned difference is guarded: 5
        // members with 2 exceptions add 3, while 1 member with 2 exceptions adds 0 instead of
        // wrapping round.
        const uint64_t m = members(holder);
        n += m > except.size() ? m - except.size() : 0;
    }
    return n;
}

bool Marks::insideMarked(const Path& p) const {
    // Only the buckets above p are tried, not p itself: for a/b/c these are a and a/b.
    for (size_t n = 1; n < p.size(); ++n) {
        if (marked(Path(p.begin(), p.begin() + static_cast<long>(n)))) return true;
    }
    return false;
}

void Marks::forEach(
    const std::function<void(const Path&)>& one,
    const std::function<void(const Path&, const std::set<std::string>&)>& all) const {
    for (const Path& p : one_) {
        // A marked bucket stands for all it holds, so marks beneath it are passed over and nothing
        // is handled twice. count does not do this: with a and a/x both marked it gives 2, while
        // only a is visited here.
        if (!insideMarked(p)) one(p);
    }
    for (const auto& [holder, except] : all_) {
        if (!holder.empty() && (marked(holder) || insideMarked(holder))) continue;
        all(holder, except);
    }
}

vorn::Result<MarkedCounts> countMarked(vorn::DB& db, const Marks& marks) {
    vorn::Result<MarkedCounts> out;
    out.err = db.View([&](vorn::Tx& tx) -> vorn::Error {
        MarkedCounts& c = out.value;
        vorn::Error err;
        auto item = [&](vorn::Bucket* holder, const std::string& name, bool knownBucket) {
            // forEach cannot be stopped from a callback, so after the first error the remaining
            // calls return without doing anything.
            if (err) return;
            vorn::Bucket* sub = subOf(tx, holder, name);
            if (sub) {
                ++c.items;
                err = countSubtree(*sub, c);
            } else if (!knownBucket && !getOf(tx, holder, name).isNull()) {
                ++c.items;
                ++c.pairs;
            }
        };
        marks.forEach(
            [&](const Path& p) {
                // The size is at least 1, because toggle turns the empty path away. For a single
                // name h is null and means the top level; for a longer path null means the holder
                // is missing and the mark is skipped.
                vorn::Bucket* h = open(tx, p, p.size() - 1);
                if (h || p.size() == 1) item(h, p.back(), false);
            },
            [&](const Path& h, const std::set<std::string>& except) {
                if (h.empty()) {
                    // The top level is not counted ahead: walked, key by key.
                    if (err) return;
                    err = forMembers(tx, nullptr, except, [&](const std::string& k, bool bucket) {
                        if (bucket) {
                            item(nullptr, k, true);
                        } else {
                            ++c.items;
                            ++c.pairs;
                        }
                        // item reports through err, so handing it back ends the walk at the first
                        // failure.
                        return err;
                    });
                    return;
                }
                vorn::Bucket* b = open(tx, h, h.size());
                if (!b || err) return;
                vorn::BucketCount n;
                if ((err = vorn::CountStep(*b, n, 0))) return;
                uint64_t pairs = n.pairs;
                // n.pairs covers every pair of the bucket, so excepted ones come off again, but
                // only those still found: 5 pairs with one excepted pair and one vanished name
                // leave 4. Excepted buckets are left out in the loop below.
                for (const auto& e : except) {
                    if (!b->Get(e).isNull()) --pairs;
                }
                c.pairs += pairs;
                c.items += pairs;
                for (const auto& name : n.bucketNames) {
                    if (!except.count(name)) item(b, name, true);
                }
            });
        if (err) return err;
        return tx.Err();
    });
    return out;
}

vorn::Error deleteMarked(vorn::DB& db, const Marks& marks) {
    return db.Update([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Error err;
        marks.forEach(
            [&](const Path& p) {
                if (err) return;
                if (p.size() == 1) {
                    // What the name stands for is looked up at the moment of deletion, and a name
                    // no longer there is passed over without an error.
                    if (tx.Bucket(p[0])) {
                        err = tx.DeleteBucket(p[0]);
                    } else if (!tx.Get(p[0]).isNull()) {
                        err = tx.Delete(p[0]);
                    }
                    return;
                }
                vorn::Bucket* h = open(tx, p, p.size() - 1);
                if (!h) return;  // gone already, with what held it
                if (h->SubBucket(p.back())) {
                    err = h->DeleteBucket(p.back());
                } else if (!h->Get(p.back()).isNull()) {
                    err = h->Delete(p.back());
                }
            },
            [&](const Path& h, const std::set<std::string>& except) {
                if (err) return;
                if (h.empty()) {
                    err = forMembers(tx, nullptr, except, [&](const std::string& k, bool bucket) {
                        return bucket ? tx.DeleteBucket(k) : tx.Delete(k);
                    });
                    return;
                }
                vorn::Bucket* b = open(tx, h, h.size());
                if (!b) return;
                // Only the members go; the holder stays, even when nothing is left in it. Deleting
                // during the walk works because forMembers seeks afresh after each key.
                err = forMembers(tx, b, except, [&](const std::string& k, bool bucket) {
                    return bucket ? b->DeleteBucket(k) : b->Delete(k);
                });
            });
        if (err) return err;
        return tx.Err();
    });
}

namespace {

// The marks as a tree of names, for the nested JSON object.
struct MarkNode {
    // A node with neither flag set is only a step on the way to marks deeper down.
    std::map<std::string, MarkNode> kids;
    bool whole = false;  // the item itself is marked
    bool all = false;    // every member is marked but those in except
    std::set<std::string> except;
};

// Writes the marked items as one JSON object nested like the buckets. object recurses only along
// the MarkNode tree, so its depth follows the marked paths; a bucket marked whole goes to
// genJSONString.
class JsonWriter {
  public:
    explicit JsonWriter(vorn::Tx& tx) : tx_(tx) {}

    vorn::Error object(vorn::Bucket* b, const MarkNode& n) {
        out += '{';
        bool first = true;
        auto entry = [&](const std::string& k, const MarkNode* partial) -> vorn::Error {
            vorn::Bucket* sub = subOf(tx_, b, k);
            // A partial entry needs a bucket: passing a null sub on to object would make it read
            // the top level instead. Leaving before the comma is written keeps the list well
            // formed when an item is missing.
            if (!sub && (partial || getOf(tx_, b, k).isNull())) return {};
            if (!first) out += ',';
            first = false;
            appendQuoted(out, k);
            out += ':';
            if (partial) return object(sub, *partial);
            if (sub) {
                out += genJSONString(*sub);
            } else {
                appendQuoted(out, getOf(tx_, b, k).view());
            }
            return {};
        };
        auto member = [&](const std::string& k) -> vorn::Error {
            // An excepted name is written only if marks lie beneath it. With all of a marked but
            // x, and a/x/y marked singly, a's other members come out whole and x as an object
            // holding just y.
            if (!n.except.count(k)) return entry(k, nullptr);
            auto it = n.kids.find(k);
            return it == n.kids.end() ? vorn::Error() : entry(k, &it->second);
        };
        if (n.all) {
            std::vector<std::string> keys;
            vorn::Cursor c = cursorOf(tx_, b);
            for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next())
                keys.push_back(kv.first.str());
            if (c.Err()) return c.Err();
            for (const auto& k : keys) {
                if (vorn::Error e = member(k)) return e;
            }
        } else {
            for (const auto& [k, kid] : n.kids) {
                if (vorn::Error e = entry(k, kid.whole ? nullptr : &kid)) return e;
            }
        }
        out += '}';
        return {};
    }

    std::string out;

  private:
    vorn::Tx& tx_;
};

}  // namespace

vorn::Result<std::string> markedJSON(vorn::DB& db, const Marks& marks) {
    MarkNode root;
    auto node = [&](const Path& p) -> MarkNode& {
        MarkNode* n = &root;
        // Names on the way are created as needed, so marks that share a bucket meet in the same
        // node.
        for (const auto& name : p) n = &n->kids[name];
        return *n;
    };
    marks.forEach([&](const Path& p) { node(p).whole = true; },
                  [&](const Path& h, const std::set<std::string>& except) {
                      MarkNode& n = node(h);
                      n.all = true;
                      n.except = except;
                  });
    vorn::Result<std::string> out;
    out.err = db.View([&](vorn::Tx& tx) -> vorn::Error {
        JsonWriter w(tx);
        if (vorn::Error e = w.object(nullptr, root)) return e;
        // Text is handed over only after object succeeds, so a failure midway leaves no
        // half-written JSON in the result.
        out.value = std::move(w.out);
        return tx.Err();
    });
    return out;
}

std::vector<Path> markedTouched(vorn::DB& db, const Marks& marks) {
    std::vector<Path> out;
    (void)db.View([&](vorn::Tx& tx) -> vorn::Error {
        marks.forEach([&](const Path& p) { out.push_back(p); },
                      [&](const Path& h, const std::set<std::string>& except) {
                          // A holder's path stands for its members, whatever its exceptions. The
                          // top level has no path to give, so its members are listed one by one.
                          if (!h.empty()) {
                              out.push_back(h);
                              return;
                          }
                          vorn::Cursor c = tx.Cursor();
                          for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next()) {
                              if (!except.count(kv.first.str())) out.push_back({kv.first.str()});
                          }
                      });
        return {};
    });
    return out;
}

bool markedPaths(vorn::DB& db, const Marks& marks, size_t limit, std::string& out) {
    out.clear();
    bool fits = true;
    auto add = [&](const Path& p) {
        if (!fits) return;
        out += typedPath(p);
        out += '\n';
        // Checked after the line is added, so on false out already exceeds the limit by part or
        // all of its last line: with limit 10 and lines of 6 bytes, it stops at 12.
        fits = out.size() <= limit;
    };
    (void)db.View([&](vorn::Tx& tx) -> vorn::Error {
        marks.forEach(add, [&](const Path& h, const std::set<std::string>& except) {
            Path p = h;
            // An empty last name is the slot that each key is written into in turn.
            p.emplace_back();
            vorn::Bucket* b = h.empty() ? nullptr : open(tx, h, h.size());
            // Null is right for the top level, but for any other holder it means the bucket is
            // missing, and going on would list the top level in its place.
            if (!b && !h.empty()) return;
            vorn::Cursor c = cursorOf(tx, b);
            for (auto kv = c.First(); fits && !kv.first.isNull(); kv = c.Next()) {
                if (except.count(kv.first.str())) continue;
                p.back() = kv.first.str();
                add(p);
            }
        });
        return {};
    });
    return fits;
}
