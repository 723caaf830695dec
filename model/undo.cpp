/*
 * Captures items as byte snapshots, puts them back, and moves edits between the done and undone
 * lists. takeSnapshot copies a pair's value or flattens a bucket through encodeBucket; putSnapshot
 * writes such a state again, with decodeInto rebuilding a bucket. apply drives both inside one
 * write transaction: it compares the touched items with the state expected there, then writes the
 * opposite state, and the entry changes lists only after the update has succeeded.
 */
#include "model/undo.h"

#include <utility>

#include "vorn/vorn.h"

namespace {

// A bucket's subtree: for each member in key order, a tag ('p' a pair, 'b' a bucket
// whose members follow up to its 'e'), the key and, for a pair, the value; lengths as
// base-128 numbers.
// Where an encoding goes: into a string, or only counted (to see whether it would fit).
class Sink {
  public:
    // With a null s only n_ grows, so measuring and encoding run through the same code and agree
    // on the size.
    explicit Sink(std::string* s) : s_(s) {}
    Sink& operator+=(char c) {
        if (s_) *s_ += c;
        ++n_;
        return *this;
    }
    Sink& operator+=(std::string_view v) {
        if (s_) s_->append(v);
        n_ += v.size();
        return *this;
    }
    size_t size() const { return n_; }

  private:
    std::string* s_;
    size_t n_ = 0;
};

// Seven bits to a byte, lowest first, the top bit set while more follow: 300 gives 0xAC (0x2C with
// the top bit), then 0x02. Zero still takes one byte.
void putLength(Sink& out, size_t n) {
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

// Takes the length off the front of in. False when in ends inside a number or a tenth byte still
// asks for more.
bool getLength(std::string_view& in, size_t& n) {
    n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const auto c = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        n |= static_cast<size_t>(c & 0x7f) << shift;
        if (!(c & 0x80)) return true;
    }
    return false;
}

bool getBytes(std::string_view& in, std::string_view& out) {
    size_t n = 0;
    if (!getLength(in, n) || n > in.size()) return false;
    out = in.substr(0, n);
    in.remove_prefix(n);
    return true;
}

// Opens each name but the last: for a/b/c it returns bucket a/b. A path of one name gives null, as
// its holder is the top level, which callers reach through tx itself.
vorn::Bucket* holderOf(vorn::Tx& tx, const Path& p) {
    if (p.size() < 2) return nullptr;
    vorn::Bucket* b = tx.Bucket(p[0]);
    for (size_t i = 1; b && i + 1 < p.size(); ++i) b = b->SubBucket(p[i]);
    return b;
}

bool encodeBucket(vorn::Bucket& top, size_t limit, Sink& out) {
    // Levels on a list: a file may nest deeper than the call stack reaches. A level finds
    // its place again by the last key it wrote.
    struct Level {
        vorn::Bucket* b;
        std::string last;
        bool begun;
    };
    std::vector<Level> levels{{&top, {}, false}};
    while (!levels.empty()) {
        Level& at = levels.back();
        vorn::Cursor c = at.b->Cursor();
        auto kv = at.begun ? c.Seek(at.last) : c.First();
        // Seek lands on the first key at or after last, so step on only when it is last itself.
        if (at.begun && !kv.first.isNull() && kv.first.view() == at.last) kv = c.Next();
        vorn::Bucket* sub = nullptr;
        for (; !kv.first.isNull(); kv = c.Next()) {
            at.begun = true;
            if (kv.second.isNull()) {
                sub = at.b->SubBucket(kv.first.view());
                if (!sub) continue;
                out += 'b';
                putLength(out, kv.first.size());
                out += kv.first.view();
                // Only a nested bucket interrupts a level, so its key is the one place to
                // remember; pairs are passed within a single run of the loop.
                at.last = kv.first.str();
                break;
            }
            out += 'p';
            putLength(out, kv.first.size());
            out += kv.first.view();
            putLength(out, kv.second.size());
            out += kv.second.view();
            // A size equal to limit passes, which apply relies on when it gives the expected size
            // as the limit.
            if (out.size() > limit) return false;
        }
        if (c.Err()) return false;
        if (out.size() > limit) return false;
        if (sub) {
            levels.push_back({sub, {}, false});
            continue;
        }
        out += 'e';
        levels.pop_back();
    }
    return true;
}

// Keeps the open buckets as a stack: 'b' creates and enters one, 'e' leaves it, and the 'e' of top
// itself ends the loop. Input that runs out earlier is an error.
vorn::Error decodeInto(vorn::Bucket& top, std::string_view in) {
    static const vorn::Error broken = vorn::Error::make("the kept subtree is broken");
    std::vector<vorn::Bucket*> levels{&top};
    while (!levels.empty()) {
        if (in.empty()) return broken;
        const char tag = in.front();
        in.remove_prefix(1);
        if (tag == 'e') {
            levels.pop_back();
            continue;
        }
        std::string_view k, v;
        if (!getBytes(in, k)) return broken;
        if (tag == 'p') {
            if (!getBytes(in, v)) return broken;
            if (vorn::Error e = levels.back()->Put(k, v)) return e;
        } else if (tag == 'b') {
            auto c = levels.back()->CreateBucket(k);
            if (c.err) return c.err;
            levels.push_back(c.value);
        } else {
            return broken;
        }
    }
    return {};
}

}  // namespace

bool takeSnapshot(vorn::Tx& tx, const Path& path, size_t limit, Snapshot& out, size_t* measured) {
    // The kind stays Absent when nothing is found, a missing holder included.
    out = Snapshot{};
    if (measured) *measured = 0;
    if (path.empty()) return true;
    vorn::Bucket* sub = nullptr;
    vorn::Bytes val;
    if (path.size() == 1) {
        sub = tx.Bucket(path[0]);
        if (!sub) val = tx.Get(path[0]);
    } else if (vorn::Bucket* h = holderOf(tx, path)) {
        sub = h->SubBucket(path.back());
        if (!sub) val = h->Get(path.back());
    }
    if (sub) {
        out.kind = Snapshot::Kind::Bucket;
        Sink sink(measured ? nullptr : &out.bytes);
        const bool fits = encodeBucket(*sub, limit, sink);
        if (measured) *measured = sink.size();
        // Held for the session: no room to spare beyond the bytes (the budget counts it).
        out.bytes.shrink_to_fit();
        return fits && !tx.Err();
    }
    if (!val.isNull()) {
        if (val.size() > limit) return false;
        out.kind = Snapshot::Kind::Pair;
        if (measured) {
            *measured = val.size();
        } else {
            out.bytes = val.str();
        }
    }
    // A lookup that hit damage can look like an absent item, so the transaction's error decides.
    return !tx.Err();
}

vorn::Error putSnapshot(vorn::Tx& tx, const Path& path, const Snapshot& s) {
    static const vorn::Error gone = vorn::Error::make("the bucket that held it is gone");
    if (path.empty()) return gone;
    const std::string& name = path.back();
    if (path.size() == 1) {
        if (tx.Bucket(name)) {
            if (vorn::Error e = tx.DeleteBucket(name)) return e;
        } else if (!tx.Get(name).isNull() && s.kind != Snapshot::Kind::Pair) {
            // Reached only when the place must be emptied for an absent item or a bucket; a pair
            // that replaces a pair is left to Put.
            if (vorn::Error e = tx.Delete(name)) return e;
        }
        if (s.kind == Snapshot::Kind::Absent) return {};
        if (s.kind == Snapshot::Kind::Pair) return tx.Put(name, s.bytes);
        auto c = tx.CreateBucket(name);
        if (c.err) return c.err;
        return decodeInto(*c.value, s.bytes);
    }
    vorn::Bucket* h = holderOf(tx, path);
    if (!h) return gone;
    if (h->SubBucket(name)) {
        if (vorn::Error e = h->DeleteBucket(name)) return e;
    } else if (!h->Get(name).isNull() && s.kind != Snapshot::Kind::Pair) {
        if (vorn::Error e = h->Delete(name)) return e;
    }
    switch (s.kind) {
        case Snapshot::Kind::Absent:
            return {};
        case Snapshot::Kind::Pair:
            return h->Put(name, s.bytes);
        case Snapshot::Kind::Bucket: {
            auto c = h->CreateBucket(name);
            if (c.err) return c.err;
            return decodeInto(*c.value, s.bytes);
        }
    }
    return {};
}

void UndoHistory::push(Entry e) {
    // The dropped redo entries give their memory back first. Moving an entry between the lists in
    // apply leaves used_ alone, as it is still held.
    for (const Entry& u : undone_) used_ -= u.memory;
    undone_.clear();
    used_ += e.memory;
    done_.push_back(std::move(e));
}

void UndoHistory::forget() {
    done_.clear();
    undone_.clear();
    used_ = 0;
}

vorn::Result<std::string> UndoHistory::undo(vorn::DB& db) {
    return apply(db, true);
}

vorn::Result<std::string> UndoHistory::redo(vorn::DB& db) {
    return apply(db, false);
}

vorn::Result<std::string> UndoHistory::apply(vorn::DB& db, bool back) {
    std::vector<Entry>& from = back ? done_ : undone_;
    std::vector<Entry>& to = back ? undone_ : done_;
    vorn::Result<std::string> out;
    if (from.empty()) {
        out.err = vorn::Error::make(back ? "Nothing to undo" : "Nothing to redo");
        return out;
    }
    Entry& e = from.back();
    // paths, before and after run in parallel: index i must name the same item in each.
    const auto& expect = back ? e.after : e.before;
    const auto& put = back ? e.before : e.after;
    std::string changed;
    out.err = db.Update([&](vorn::Tx& tx) -> vorn::Error {
        // Every item must stand as the edit left it (as it was before it, for a redo):
        // otherwise writing the kept state would overwrite a change made since.
        for (size_t i = 0; i < e.paths.size(); ++i) {
            Snapshot now;
            // The expected size serves as the limit, so an item that has grown is turned down
            // early: with 5 bytes expected, a value of 9 returns false without being copied and
            // counts as changed.
            if (!takeSnapshot(tx, e.paths[i], expect[i].bytes.size(), now) ||
                now.kind != expect[i].kind || now.bytes != expect[i].bytes) {
                if (tx.Err()) return tx.Err();
                changed = joinPath(e.paths[i], "/");
                return vorn::Error::make("changed since");
            }
        }
        // Undo in the reverse order of the edit, redo in its order.
        for (size_t n = 0; n < e.paths.size(); ++n) {
            // With three paths an undo visits 2, 1, 0 and a redo 0, 1, 2.
            const size_t i = back ? e.paths.size() - 1 - n : n;
            if (vorn::Error err = putSnapshot(tx, e.paths[i], put[i])) return err;
        }
        return tx.Err();
    });
    if (!changed.empty()) {
        out.err = vorn::Error::make(std::string(back ? "Not undone: '" : "Not redone: '") +
                                    changed + "' was changed since the " + e.what);
        return out;
    }
    if (out.err) return out;
    out.value = e.what;
    // e refers to the last entry of from, so it is moved out before pop_back destroys it.
    to.push_back(std::move(e));
    from.pop_back();
    return out;
}
