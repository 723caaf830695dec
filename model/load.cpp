// Reading the whole database into a new model, and carrying expanded flags over.
#include <algorithm>
#include <deque>
#include <string>
#include <tuple>
#include <unordered_map>

#include "model/model.h"
#include "vorn/vorn.h"

namespace {

// Copies a bucket's subtree; remembers the first damage met and reads on elsewhere, so
// as much of the tree as can be read is shown.
struct Reader {
    // Deeper levels than the engine lets a writer make are left out (and said so) rather
    // than trusting the stack with whatever a foreign file holds.
    static constexpr int maxNesting = static_cast<int>(vorn::MaxBucketNesting);

    std::pmr::memory_resource* mem = std::pmr::get_default_resource();
    vorn::Error damage;
    size_t tooDeep = 0;  // buckets at the limit whose contents were left out

    void note(const vorn::Error& e) {
        if (e && !damage) damage = e;
    }

    // Reads eb, at level depth, into out. The levels being read are on a stack of their
    // own, so a deep file costs no call depth.
    void read(vorn::Bucket& eb, VornBucket& out, int depth) {
        struct Level {
            vorn::Bucket* eb;
            VornBucket* out;  // stays put: only the innermost level's list grows
            vorn::Cursor c;
            bool started = false;
        };
        std::deque<Level> levels;
        auto enter = [&](vorn::Bucket& b, VornBucket& o, int d) {
            if (d > maxNesting) {
                ++tooDeep;
                return;
            }
            // A cursor rather than ForEach: no call through std::function per item.
            levels.push_back(Level{&b, &o, b.Cursor()});
        };
        enter(eb, out, depth);
        while (!levels.empty()) {
            Level& l = levels.back();
            auto [k, v] = l.started ? l.c.Next() : l.c.First();
            l.started = true;
            if (k.isNull()) {
                note(l.c.Err());
                levels.pop_back();
                continue;
            }
            if (!v.isNull()) {
                l.out->pairs.emplace_back(nullptr, k.view(), v.view());
                continue;
            }
            VornBucket& child = l.out->buckets.emplace_back(k.str(), mem);
            if (vorn::Bucket* sub = l.eb->SubBucket(k.view())) {
                enter(*sub, child, depth + static_cast<int>(levels.size()));
            } else {
                note(vorn::corruptf("nested bucket %.*s cannot be opened",
                                    static_cast<int>(std::min<size_t>(k.size(), 64)), k.data()));
            }
        }
    }
};

bool byteOrdered(const std::vector<VornBucket>& v) {
    return std::is_sorted(v.begin(), v.end(),
                          [](const VornBucket& a, const VornBucket& b) { return a.name < b.name; });
}

// Matches one level's buckets by name, handing each matched pair to next.
template <typename Next>
void matchLevel(std::vector<VornBucket>& mine, const std::vector<VornBucket>& shadow, Next next) {
    if (mine.empty() || shadow.empty()) return;
    // Both lists come in byte order from the engine; the previous model may have had a
    // name changed in place just before this reload, hence the map when order is broken.
    if (byteOrdered(mine) && byteOrdered(shadow)) {
        size_t j = 0;
        for (auto& b : mine) {
            while (j < shadow.size() && shadow[j].name < b.name) ++j;
            if (j == shadow.size()) break;
            if (shadow[j].name == b.name) next(b, shadow[j]);
        }
        return;
    }
    std::unordered_map<std::string_view, const VornBucket*> byName;
    for (const auto& s : shadow) byName.emplace(s.name, &s);
    for (auto& b : mine) {
        if (auto it = byName.find(b.name); it != byName.end()) next(b, *it->second);
    }
}

// The expanded flags of shadow's buckets onto mine, level by level on a list: as deep as
// the file nests.
void syncLevel(std::vector<VornBucket>& mine, const std::vector<VornBucket>& shadow) {
    std::vector<std::pair<VornBucket*, const VornBucket*>> todo;
    auto push = [&todo](VornBucket& b, const VornBucket& s) { todo.emplace_back(&b, &s); };
    matchLevel(mine, shadow, push);
    while (!todo.empty()) {
        auto [b, s] = todo.back();
        todo.pop_back();
        b->setExpanded(s->expanded());
        matchLevel(b->buckets, s->buckets, push);
    }
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

vorn::Result<std::unique_ptr<VornBucket>> readBucket(vorn::Bucket& b) {
    auto out = std::make_unique<VornBucket>();
    Reader rd;
    rd.read(b, *out, 1);
    out->fixParents();
    return {std::move(out), rd.damage};
}

LoadResult refreshDatabase(vorn::DB& db, const VornDB* previous) {
    LoadResult r{std::make_unique<VornDB>(), {}};
    Reader rd;
    rd.mem = r.model->memory();
    size_t topPairs = 0;
    vorn::Error err = db.View([&](vorn::Tx& tx) -> vorn::Error {
        rd.note(tx.ForEach([&](vorn::Bytes name, vorn::Bucket* b) -> vorn::Error {
            if (!b) {
                ++topPairs;  // a foreign file: pairs in the root have no place in the tree
                return {};
            }
            VornBucket top(name.str(), rd.mem);
            rd.read(*b, top, 1);
            r.model->buckets.push_back(std::move(top));
            return {};
        }));
        return rd.damage;
    });
    for (auto& b : r.model->buckets) b.fixParents();

    std::vector<std::string> problems;
    if (err == vorn::ErrCorrupt) {
        problems.push_back("File is damaged, tree may be incomplete: " +
                           std::string(err.message()));
    } else if (err) {
        problems.push_back("Cannot read file: " + std::string(err.message()));
    }
    // A free list that holds pages in use is damage no read meets, but every edit is
    // refused for it: say so now, not at the first edit. The engine checks once per handle.
    if (!err) {
        auto w = db.Begin(true);
        if (w.err == vorn::ErrCorrupt) {
            problems.push_back("File is damaged: " + std::string(w.err.message()));
        } else if (!w.err) {
            (void)w.value->Rollback();
        }
    }
    if (rd.tooDeep) {
        problems.push_back("Buckets nested deeper than " + std::to_string(Reader::maxNesting) +
                           " levels are not shown");
    }
    if (topPairs) {
        problems.push_back("File holds " + plural(topPairs, "top-level pair", "top-level pairs") +
                           ", not shown");
    }
    for (size_t i = 0; i < problems.size(); ++i) {
        if (i) r.problem += "; ";
        r.problem += problems[i];
    }
    if (previous) syncOpenBuckets(*r.model, *previous);
    return r;
}

void syncOpenBuckets(VornDB& model, const VornDB& shadow) {
    syncLevel(model.buckets, shadow.buckets);
}

void syncOpenBuckets(VornBucket& bucket, const VornBucket& shadow) {
    bucket.setExpanded(shadow.expanded());
    syncLevel(bucket.buckets, shadow.buckets);
}
