#include "model/search.h"

#include <algorithm>
#include <cstring>

#include "vorn/vorn.h"

namespace {

// ASCII letters only, whatever the locale; bytes of multibyte characters pass through unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Phases of a bucket's frame, in the order a forward walk takes them.
constexpr int phaseRow = 0;
constexpr int phaseBuckets = 1;
constexpr int phasePairs = 2;
// A backward walk gets here once the nested buckets are through, with only the bucket's own row
// left.
constexpr int phaseDone = 3;

}  // namespace

std::optional<SearchQuery> SearchQuery::parse(std::string_view typed) {
    SearchQuery q;
    if (typed.substr(0, 2) == "v:") {
        q.values = true;
        typed.remove_prefix(2);
    }
    if (typed.empty()) return std::nullopt;
    // The escapes of a name in a path, and its whole-text hex form, matched exactly.
    std::optional<std::string> needle = parseTypedName(typed, false);
    if (!needle || needle->empty()) return std::nullopt;
    const bool hex = typed.substr(0, 2) == "0x" && typed.size() > 2 && *needle != typed;
    q.needle = std::move(*needle);
    q.ignoreCase = !hex && std::none_of(q.needle.begin(), q.needle.end(),
                                        [](char c) { return c >= 'A' && c <= 'Z'; });
    return q;
}

// When case is ignored the needle must be non-empty and already lower case; parse ensures the
// first and, together with the constructor, the second. The length check up front also keeps the
// scan within s.
bool SearchQuery::matches(std::string_view s) const {
    if (needle.size() > s.size()) return false;
    if (!ignoreCase) return memmem(s.data(), s.size(), needle.data(), needle.size()) != nullptr;
    const char first = needle[0];
    // Both forms of the first byte are worked out once, so most positions are rejected without
    // calling lower.
    const char firstUpper =
        first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
        if (s[i] != first && s[i] != firstUpper) continue;
        size_t j = 1;
        while (j < needle.size() && lower(s[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

Searcher::Searcher(vorn::DB& db, SearchQuery q, Path from, bool forward)
    : db_(db), q_(std::move(q)), from_(std::move(from)), forward_(forward) {
    for (char& c : q_.needle) {
        if (q_.ignoreCase) c = lower(c);
    }
}

void Searcher::restart() {
    stack_.clear();
    // The root's own frame: its buckets, and the pairs beside them in key order.
    stack_.push_back(Frame{{}, phaseBuckets, std::nullopt});
}

// Sizes are compared first, so std::equal cannot run past the end of from_.
bool Searcher::isFrom(const Path& parent, std::string_view name) const {
    return from_.size() == parent.size() + 1 && from_.back() == name &&
           std::equal(parent.begin(), parent.end(), from_.begin());
}

// Looks at one item; true when it matches.
bool Searcher::visit(const Path& parent, std::string_view name, std::string_view value,
                     bool isBucket) {
    // The item is still tested after done_ is set, so the starting item can itself be the last
    // match.
    ++items_;
    // Round the whole tree: from itself is the last to look at.
    if (wrapped_ && isFrom(parent, name)) done_ = true;
    if (q_.matches(name) || (q_.values && !isBucket && q_.matches(value))) {
        match_ = parent;
        match_.emplace_back(name);
        return true;
    }
    return false;
}

Searcher::Status Searcher::step(uint64_t budget) {
    if (finished_) return Status::NotFound;
    Status st = Status::Failed;
    auto once = [&] {
        return db_.View([&](vorn::Tx& tx) -> vorn::Error {
            st = run(tx, budget);
            return {};
        });
    };
    vorn::Error err;
    if (!db_.Live()) {
        err = once();
    } else {
        // A step that met a commit is undone and taken again from the newest state.
        const std::vector<Frame> stack = stack_;
        const bool started = started_, wrapped = wrapped_, done = done_;
        const Path match = match_;
        const uint64_t buckets = buckets_, items = items_;
        for (int i = 0; i < vorn::LiveTries; ++i) {
            err = once();
            if (err != vorn::ErrStateMoved) break;
            stack_ = stack;
            started_ = started;
            wrapped_ = wrapped;
            done_ = done;
            match_ = match;
            buckets_ = buckets;
            items_ = items;
        }
    }
    if (err && !err_) err_ = err;
    if (err_) return Status::Failed;
    if (st == Status::NotFound) finished_ = true;
    return st;
}

// Places the walk right after (before) from: each frame on the way waits after the name
// that leads on.
void Searcher::start(vorn::Tx& tx) {
    // For from = a/b/c with all three buckets, the frames end up as root waiting after a, a after
    // b, and a/b after c. Going forward, one more frame for a/b/c is put on top.
    restart();
    vorn::Bucket* b = nullptr;
    for (size_t i = 0; i < from_.size(); ++i) {
        const std::string& name = from_[i];
        vorn::Bucket* child = i == 0 ? tx.Bucket(name) : b->SubBucket(name);
        Frame& top = stack_.back();
        top.last = name;
        if (child == nullptr) {
            // A pair, or a name gone: on among the pairs (at the root, among its names).
            top.phase = i == 0 ? phaseBuckets : phasePairs;
            return;
        }
        top.phase = phaseBuckets;
        if (i + 1 == from_.size()) {
            // A bucket: forward goes into it; backward goes on before its row.
            if (forward_) stack_.push_back(Frame{from_, phaseBuckets, std::nullopt});
            // Going backward, the contents of from are left for after the wrap, because they come
            // later than its row in display order.
            return;
        }
        stack_.push_back(Frame{Path(from_.begin(), from_.begin() + static_cast<long>(i) + 1),
                               phaseBuckets, std::nullopt});
        b = child;
    }
}

template <class C>
Searcher::Walk Searcher::walk(C& cursor, uint64_t& spent, uint64_t budget) {
    Frame& f = stack_.back();
    const bool wantBuckets = f.phase == phaseBuckets;
    // The top level shows its pairs among its buckets, in key order.
    const bool pairsToo = f.path.empty();
    std::pair<vorn::Bytes, vorn::Bytes> kv;
    if (!f.last) {
        kv = forward_ ? cursor.First() : cursor.Last();
    } else {
        kv = cursor.Seek(*f.last);
        if (!forward_) {
            kv = cursor.Prev();
        } else if (!kv.first.isNull() && kv.first.view() == *f.last) {
            kv = cursor.Next();
        }
    }
    for (; !kv.first.isNull(); kv = forward_ ? cursor.Next() : cursor.Prev()) {
        ++spent;
        const bool nested = kv.second.isNull();
        if (nested == wantBuckets || (pairsToo && !nested)) {
            if (nested) {
                // Into the nested bucket; this frame goes on after it later.
                f.last = kv.first.str();
                Path child = f.path;
                child.push_back(*f.last);
                stack_.push_back(Frame{std::move(child), phaseRow, std::nullopt});
                return Walk::Moved;
            }
            if (visit(f.path, kv.first.view(), kv.second.view(), false)) {
                f.last = kv.first.str();
                return Walk::Found;
            }
            if (done_) return Walk::Moved;
        }
        if (spent >= budget) {
            f.last = kv.first.str();
            return Walk::Moved;
        }
    }
    if (vorn::Error e = cursor.Err()) {
        err_ = e;
        return Walk::Moved;
    }
    // This part of the bucket is over: on to the next part, or the frame is done.
    const bool isRoot = f.path.empty();
    f.last.reset();
    if (forward_) {
        if (f.phase == phaseBuckets && !isRoot) {
            f.phase = phasePairs;
        } else {
            stack_.pop_back();
        }
    } else if (f.phase == phasePairs) {
        f.phase = phaseBuckets;
    } else if (isRoot) {
        stack_.pop_back();
    } else {
        f.phase = phaseDone;
    }
    return Walk::Moved;
}

Searcher::Status Searcher::run(vorn::Tx& tx, uint64_t budget) {
    if (!started_) {
        started_ = true;
        start(tx);
    }
    uint64_t spent = 0;
    while (spent < budget) {
        if (done_) return Status::NotFound;
        if (stack_.empty()) {
            if (wrapped_ || from_.empty()) return Status::NotFound;
            wrapped_ = true;
            restart();
            continue;
        }
        Frame& f = stack_.back();
        const bool isRoot = f.path.empty();
        // The own row: first going forward, last going backward.
        if (f.phase == (forward_ ? phaseRow : phaseDone)) {
            ++spent;
            ++buckets_;
            Frame row = std::move(f);
            if (forward_) {
                f = Frame{row.path, phaseBuckets, std::nullopt};
            } else {
                stack_.pop_back();
            }
            Path parent(row.path.begin(), row.path.end() - 1);
            if (visit(parent, row.path.back(), {}, true)) return Status::Found;
            continue;
        }
        // Backward, a bucket begins with its pairs.
        if (!forward_ && f.phase == phaseRow) f.phase = phasePairs;
        Walk w;
        if (isRoot) {
            vorn::Cursor c = tx.Cursor();
            w = walk(c, spent, budget);
        } else {
            vorn::Bucket* b = tx.Bucket(f.path[0]);
            for (size_t i = 1; b != nullptr && i < f.path.size(); ++i) b = b->SubBucket(f.path[i]);
            if (b == nullptr) {
                if (tx.Err()) {
                    err_ = tx.Err();
                    return Status::Failed;
                }
                stack_.pop_back();  // gone since the last step
                continue;
            }
            vorn::Cursor c = b->Cursor();
            w = walk(c, spent, budget);
        }
        if (err_) return Status::Failed;
        if (w == Walk::Found) return Status::Found;
    }
    return done_ ? Status::NotFound : Status::Running;
}

JumpTarget resolveJump(vorn::DB& db, const Path& path) {
    JumpTarget t;
    if (path.empty()) return t;
    vorn::Error err = vorn::ViewVerified(db, [&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = nullptr;
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            b = i == 0 ? tx.Bucket(path[0]) : b->SubBucket(path[i]);
            if (b == nullptr) {
                return tx.Err() ? tx.Err() : vorn::Error::make("Bucket Not Found");
            }
        }
        // A top-level name: the first top-level item (bucket or pair) from it on.
        vorn::Cursor c = path.size() == 1 ? tx.Cursor() : b->Cursor();
        auto kv = c.Seek(path.back());
        if (c.Err()) return c.Err();
        if (kv.first.isNull()) return {};
        t.path.assign(path.begin(), path.end() - 1);
        t.path.push_back(kv.first.str());
        t.exact = kv.first.view() == path.back();
        return {};
    });
    t.err = err;
    return t;
}
