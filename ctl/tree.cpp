// Commands that read and change the tree by path: dump, load, get, put, delete,
// mkbucket, ls.
#include <cerrno>
#include <cstring>
#include <deque>
#include <span>

#include "ctl/commands.h"
#include "ctl/json.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

std::string message(const Error& e) {
    return std::string(e.message());
}

// Writes to a stream and remembers the first failure, so a full disk or a closed
// pipe is reported instead of a truncated dump passing as complete.
class Output {
  public:
    explicit Output(std::FILE* f) : f_(f) {}
    void write(std::string_view s) {
        if (err_ == 0 && !s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size())
            err_ = errno ? errno : EIO;
    }
    std::string finish() {
        if (err_ == 0 && std::fflush(f_) != 0) err_ = errno ? errno : EIO;
        if (err_ != 0) return std::string("writing standard output: ") + std::strerror(err_);
        return "";
    }

  private:
    std::FILE* f_;
    int err_ = 0;
};

// The engine reports a damaged page once per transaction; a walk that ended early
// because of it must not pass as complete.
Error firstError(const Error& walk, vorn::Tx& tx) {
    if (walk) return walk;
    return tx.Err();
}

// A missing item in a damaged file is more likely the damage speaking.
Error notFound(vorn::Tx& tx, std::string text) {
    if (Error e = tx.Err()) return e;
    return Error::make(std::move(text));
}

// The levels being written are on a stack of their own: nesting costs no call depth.
Error writeBucket(JsonWriter& w, vorn::Bucket& b, size_t depth) {
    struct Level {
        vorn::Bucket* b;
        vorn::Cursor c;
        bool started = false;
    };
    auto tooDeep = [] {
        return Error::make("buckets nested deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels");
    };
    if (depth > kMaxJsonDepth) return tooDeep();
    std::deque<Level> levels;
    levels.push_back(Level{&b, b.Cursor()});
    while (!levels.empty()) {
        Level& l = levels.back();
        auto [k, v] = l.started ? l.c.Next() : l.c.First();
        l.started = true;
        if (k.isNull()) {
            if (Error e = l.c.Err()) return e;
            levels.pop_back();
            if (!levels.empty()) w.endObject();
            continue;
        }
        if (!v.isNull()) {
            w.pair(k.view(), v.view());
            continue;
        }
        // A damaged file can make a bucket its own ancestor; the bound stops the walk.
        if (depth + levels.size() > kMaxJsonDepth) return tooDeep();
        vorn::Bucket* sub = l.b->SubBucket(k.view());
        if (!sub) return Error::make("nested bucket " + showName(k.view(), false) + " unreadable");
        w.beginObject(k.view());
        levels.push_back(Level{sub, sub->Cursor()});
    }
    return {};
}

class LoadSink : public JsonSink {
  public:
    LoadSink(vorn::Tx& tx, vorn::Bucket* target, Names path, bool hex)
        : tx_(tx), path_(std::move(path)), hex_(hex) {
        stack_.push_back(target);
    }

    std::string beginObject(std::string_view key) override {
        vorn::Bucket* parent = stack_.back();
        path_.emplace_back(key);
        vorn::Bucket* b = parent ? parent->SubBucket(key) : tx_.Bucket(key);
        if (!b) {
            if (parent && !parent->Get(key).isNull()) return shown() + " is a pair, not a bucket";
            auto made = parent ? parent->CreateBucket(key) : tx_.CreateBucket(key);
            if (made.err) return shown() + ": " + message(made.err);
            b = made.value;
        }
        stack_.push_back(b);
        return "";
    }

    std::string endObject() override {
        stack_.pop_back();
        path_.pop_back();
        return "";
    }

    std::string pair(std::string_view key, std::string value) override {
        vorn::Bucket* parent = stack_.back();
        if (!parent) return "a pair cannot be stored at the top level: " + showName(key, hex_);
        if (Error e = parent->Put(key, value)) {
            path_.emplace_back(key);
            std::string what = e == vorn::ErrIncompatibleValue
                                   ? shown() + " is a bucket, not a pair"
                                   : shown() + ": " + message(e);
            path_.pop_back();
            return what;
        }
        return "";
    }

  private:
    std::string shown() const { return showPath(path_, hex_); }

    vorn::Tx& tx_;
    Names path_;
    bool hex_;
    std::vector<vorn::Bucket*> stack_;  // null stands for the top level
};

std::span<const std::string> allBut(const Names& n, size_t k) {
    return std::span<const std::string>(n).subspan(0, n.size() - k);
}

}  // namespace

std::optional<std::string> readAll(std::FILE* f) {
    std::string data;
    char buf[1 << 16];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        data.append(buf, n);
        if (n < sizeof buf) break;
    }
    if (std::ferror(f)) return std::nullopt;
    return data;
}

std::string cmdDump(Context& c) {
    const bool hex = c.args.hex;
    Output out(c.out);
    JsonWriter w(hex, [&](std::string_view s) { out.write(s); });
    size_t skipped = 0;
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        const Names& names = c.operands;
        Error e;
        if (names.empty()) {
            w.beginObject();
            e = tx.ForEach([&](Bytes name, vorn::Bucket* b) -> Error {
                if (!b) {
                    ++skipped;  // the engine offers no way to read a top-level pair
                    return {};
                }
                w.beginObject(name.view());
                if (Error we = writeBucket(w, *b, 2)) return we;
                w.endObject();
                return {};
            });
            w.endObject();
            return firstError(e, tx);
        }
        if (names.size() == 1) {
            vorn::Bucket* b = tx.Bucket(names[0]);
            if (!b) return notFound(tx, "bucket not found: " + showName(names[0], hex));
            w.beginObject();
            e = writeBucket(w, *b, 1);
            w.endObject();
            return firstError(e, tx);
        }
        BucketWalk parent = walkBuckets(tx, allBut(names, 1), false, hex);
        if (!parent.bucket) return Error::make(parent.error);
        const std::string& last = names.back();
        if (vorn::Bucket* b = parent.bucket->SubBucket(last)) {
            w.beginObject();
            e = writeBucket(w, *b, 1);
            w.endObject();
            return firstError(e, tx);
        }
        Bytes v = parent.bucket->Get(last);
        if (v.isNull()) return notFound(tx, "not found: " + showPath(names, hex));
        w.beginObject();
        w.pair(last, v.view());
        w.endObject();
        return firstError({}, tx);
    });
    if (err) return message(err);
    w.finish();
    out.write("\n");
    if (std::string e = out.finish(); !e.empty()) return e;
    if (skipped > 0)
        return std::to_string(skipped) + " top-level pair(s) left out: they cannot be read";
    return "";
}

std::string cmdLoad(Context& c) {
    auto input = readAll(c.in);
    if (!input) return std::string("reading standard input: ") + std::strerror(errno);
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        vorn::Bucket* target = nullptr;
        if (!c.operands.empty()) {
            BucketWalk w = walkBuckets(tx, c.operands, true, c.args.hex);
            if (!w.bucket) return Error::make(w.error);
            target = w.bucket;
        }
        LoadSink sink(tx, target, c.operands, c.args.hex);
        if (auto je = readJson(*input, sink, c.args.hex))
            return Error::make("standard input: " + je->text());
        return {};
    });
    return err ? message(err) : "";
}

std::string cmdGet(Context& c) {
    const Names& names = c.operands;
    std::string value;
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        BucketWalk w = walkBuckets(tx, allBut(names, 1), false, c.args.hex);
        if (!w.bucket) return Error::make(w.error);
        Bytes v = w.bucket->Get(names.back());
        if (v.isNull()) {
            if (w.bucket->SubBucket(names.back()))
                return Error::make(showPath(names, c.args.hex) + " is a bucket, not a pair");
            return notFound(tx, "key not found: " + showPath(names, c.args.hex));
        }
        value = c.args.hex ? hexEncode(v.view()) + "\n" : v.str();
        return {};
    });
    if (err) return message(err);
    Output out(c.out);
    out.write(value);
    return out.finish();
}

std::string cmdPut(Context& c) {
    const Names& ops = c.operands;
    auto path = allBut(ops, 1);  // bucket names and the key
    const std::string& value = ops.back();
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        BucketWalk w =
            walkBuckets(tx, path.subspan(0, path.size() - 1), c.args.parents, c.args.hex);
        if (!w.bucket) return Error::make(w.error);
        Error e = w.bucket->Put(path.back(), value);
        if (e == vorn::ErrIncompatibleValue)
            return Error::make(showPath(path, c.args.hex) + " is a bucket, not a pair");
        if (e) return Error::make(showPath(path, c.args.hex) + ": " + message(e));
        return {};
    });
    return err ? message(err) : "";
}

std::string cmdDelete(Context& c) {
    const Names& names = c.operands;
    const bool hex = c.args.hex;
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        if (names.size() == 1) {
            Error e = tx.DeleteBucket(names[0]);
            if (e == vorn::ErrBucketNotFound)
                return Error::make("not found: " + showName(names[0], hex));
            if (e) return Error::make(showName(names[0], hex) + ": " + message(e));
            return {};
        }
        BucketWalk w = walkBuckets(tx, allBut(names, 1), false, hex);
        if (!w.bucket) return Error::make(w.error);
        const std::string& last = names.back();
        Error e;
        if (w.bucket->SubBucket(last)) {
            e = w.bucket->DeleteBucket(last);
        } else if (!w.bucket->Get(last).isNull()) {
            e = w.bucket->Delete(last);
        } else {
            return notFound(tx, "not found: " + showPath(names, hex));
        }
        if (e) return Error::make(showPath(names, hex) + ": " + message(e));
        return {};
    });
    return err ? message(err) : "";
}

std::string cmdMkbucket(Context& c) {
    const Names& names = c.operands;
    const bool hex = c.args.hex;
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        if (c.args.parents) {
            // Like mkdir -p: a bucket that is there already is no failure.
            BucketWalk w = walkBuckets(tx, names, true, hex);
            return w.bucket ? Error{} : Error::make(w.error);
        }
        vorn::Bucket* parent = nullptr;
        if (names.size() > 1) {
            BucketWalk w = walkBuckets(tx, allBut(names, 1), false, hex);
            if (!w.bucket) return Error::make(w.error);
            parent = w.bucket;
        }
        auto made = parent ? parent->CreateBucket(names.back()) : tx.CreateBucket(names.back());
        if (made.err == vorn::ErrBucketExists)
            return Error::make("bucket already exists: " + showPath(names, hex));
        if (made.err == vorn::ErrIncompatibleValue)
            return Error::make(showPath(names, hex) + " is a pair, not a bucket");
        if (made.err) return Error::make(showPath(names, hex) + ": " + message(made.err));
        return {};
    });
    return err ? message(err) : "";
}

std::string cmdLs(Context& c) {
    const bool hex = c.args.hex;
    Output out(c.out);
    auto line = [&](Bytes name, bool bucket) {
        std::string s = showName(name.view(), hex);
        if (bucket) s += '/';
        s += '\n';
        out.write(s);
    };
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        Error e;
        if (c.operands.empty()) {
            e = tx.ForEach([&](Bytes name, vorn::Bucket* b) -> Error {
                line(name, b != nullptr);
                return {};
            });
        } else {
            BucketWalk w = walkBuckets(tx, c.operands, false, hex);
            if (!w.bucket) return Error::make(w.error);
            e = w.bucket->ForEach([&](Bytes k, Bytes v) -> Error {
                line(k, v.isNull());
                return {};
            });
        }
        return firstError(e, tx);
    });
    if (err) return message(err);
    return out.finish();
}

}  // namespace vornctl
