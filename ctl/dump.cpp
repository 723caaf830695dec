// dump and load: the tree as JSON and back.
#include <cerrno>
#include <cstring>
#include <deque>

#include "ctl/common.h"
#include "ctl/json.h"
#include "ctl/jsonl.h"
#include "ctl/progress.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

// Pairs written, for the progress line; now and then the file's pages read so far are let
// go, so a dump of any size keeps a bounded resident memory.
class Walked {
  public:
    Walked(Progress& progress, vorn::Tx& tx) : progress_(progress), tx_(tx) {}
    void pair(uint64_t bytes) {
        progress_.item(bytes);
        if ((since_ += bytes + kPairOverhead) < kReleaseEvery) return;
        since_ = 0;
        tx_.ReleaseMappedPages();
    }

  private:
    static constexpr uint64_t kPairOverhead = 16;
    static constexpr uint64_t kReleaseEvery = uint64_t{64} << 20;
    Progress& progress_;
    vorn::Tx& tx_;
    uint64_t since_ = 0;
};

// The levels being written are on a stack of their own: nesting costs no call depth.
Error writeBucket(JsonWriter& w, vorn::Bucket& b, size_t depth, Walked& progress) {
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
            progress.pair(k.size() + v.size());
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

// Creates what the document describes. Into a file this command created, it commits
// every batchBytes (a failed load removes the file, so it is still all or nothing) and
// finds its open buckets again by name; into an existing file all goes in one
// transaction.
class LoadSink : public JsonSink {
  public:
    LoadSink(vorn::DB& db, std::unique_ptr<vorn::Tx>& tx, Names target, bool hex,
             Progress& progress, size_t batchBytes)
        : db_(db),
          tx_(tx),
          depth0_(target.size()),
          path_(std::move(target)),
          hex_(hex),
          progress_(progress),
          batchBytes_(batchBytes) {}

    // Opens (and makes) the target bucket; an error text, or empty.
    std::string open() {
        stack_.assign(1, nullptr);
        if (path_.empty()) return "";
        BucketWalk w = walkBuckets(*tx_, path_, true, hex_);
        stack_[0] = w.bucket;
        return w.error;
    }

    std::string beginObject(std::string_view key) override {
        vorn::Bucket* parent = stack_.back();
        path_.emplace_back(key);
        vorn::Bucket* b = parent ? parent->SubBucket(key) : tx_->Bucket(key);
        if (!b) {
            if (!(parent ? parent->Get(key) : tx_->Get(key)).isNull())
                return shown() + " is a pair, not a bucket";
            auto made = parent ? parent->CreateBucket(key) : tx_->CreateBucket(key);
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
        progress_.item(key.size() + value.size());
        if (Error e = parent ? parent->Put(key, value) : tx_->Put(key, value)) {
            path_.emplace_back(key);
            std::string what = e == vorn::ErrIncompatibleValue
                                   ? shown() + " is a bucket, not a pair"
                                   : shown() + ": " + message(e);
            path_.pop_back();
            return what;
        }
        pending_ += key.size() + value.size() + kPairOverhead;
        return batchBytes_ > 0 && pending_ >= batchBytes_ ? rotate() : "";
    }

  private:
    static constexpr size_t kPairOverhead = 64;

    std::string shown() const { return showPath(path_, hex_); }

    // Commits what is there and goes on in a new transaction; the old bucket handles
    // end with their transaction.
    std::string rotate() {
        pending_ = 0;
        Error e = tx_->Commit();
        tx_.reset();
        if (e) return message(e);
        auto r = db_.Begin(true);
        if (r.err) return message(r.err);
        tx_ = std::move(r.value);
        const size_t open = stack_.size();
        const Names path = path_;
        path_.resize(depth0_);
        if (std::string err = this->open(); !err.empty()) return err;
        for (size_t i = depth0_; i + 1 < depth0_ + open; ++i) {
            if (std::string err = beginObject(path[i]); !err.empty()) return err;
        }
        return "";
    }

    vorn::DB& db_;
    std::unique_ptr<vorn::Tx>& tx_;
    size_t depth0_;  // names of the target bucket at the front of path_
    Names path_;
    bool hex_;
    Progress& progress_;
    size_t batchBytes_;  // 0: one transaction
    size_t pending_ = 0;
    std::vector<vorn::Bucket*> stack_;  // null stands for the top level
};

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
    if (c.args.decode) return cmdDumpDecoded(c);
    const bool hex = c.args.hex;
    Output out(c.out);
    Progress progress(c.args, "dump");
    JsonWriter w(hex, [&](std::string_view s) { out.write(s); });
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        const Names& names = c.operands;
        Walked walked(progress, tx);
        Error e;
        if (names.empty()) {
            w.beginObject();
            vorn::Cursor cur = tx.Cursor();
            for (auto kv = cur.First(); !kv.first.isNull(); kv = cur.Next()) {
                if (!kv.second.isNull()) {
                    walked.pair(kv.first.size() + kv.second.size());
                    w.pair(kv.first.view(), kv.second.view());
                    continue;
                }
                vorn::Bucket* b = tx.Bucket(kv.first.view());
                if (!b)
                    return firstError(
                        Error::make("bucket " + showName(kv.first.view(), false) + " unreadable"),
                        tx);
                w.beginObject(kv.first.view());
                if (Error we = writeBucket(w, *b, 2, walked)) return we;
                w.endObject();
            }
            w.endObject();
            return firstError(cur.Err(), tx);
        }
        vorn::Bucket* parent = nullptr;
        if (names.size() > 1) {
            BucketWalk pw = walk(c, tx, allBut(names, 1), false);
            if (!pw.bucket) return Error::make(pw.error);
            parent = pw.bucket;
        }
        const std::string& last = names.back();
        if (vorn::Bucket* b = parent ? parent->SubBucket(last) : tx.Bucket(last)) {
            w.beginObject();
            e = writeBucket(w, *b, 1, walked);
            w.endObject();
            return firstError(e, tx);
        }
        Bytes v = parent ? parent->Get(last) : tx.Get(last);
        if (v.isNull()) return notFound(c, tx, "not found: " + showPath(names, hex));
        w.beginObject();
        w.pair(last, v.view());
        w.endObject();
        return firstError({}, tx);
    });
    if (err) return message(err);
    w.finish();
    out.write("\n");
    return out.finish();
}

namespace {

std::string load(vorn::DB& db, const std::function<std::optional<JsonError>(JsonSink&)>& read,
                 const Names& target, bool hex, size_t batchBytes, Progress& progress) {
    auto r = db.Begin(true);
    if (r.err) return message(r.err);
    std::unique_ptr<vorn::Tx> tx = std::move(r.value);
    LoadSink sink(db, tx, target, hex, progress, batchBytes);
    std::string err = sink.open();
    if (err.empty()) {
        if (auto je = read(sink)) err = "standard input: " + je->text();
    }
    if (!tx) return err.empty() ? "transaction ended" : err;
    if (err.empty()) {
        if (Error e = tx->Err()) err = message(e);
    }
    if (!err.empty()) {
        (void)tx->Rollback();
        return err;
    }
    Error e = tx->Commit();
    return e ? message(e) : "";
}

}  // namespace

std::string loadDocument(vorn::DB& db, std::string_view input, const Names& target, bool hex,
                         size_t batchBytes, Progress& progress) {
    return load(
        db, [&](JsonSink& sink) { return readJson(input, sink, hex); }, target, hex, batchBytes,
        progress);
}

std::string cmdLoad(Context& c) {
    Progress progress(c.args, "load");
    // Read as a stream: the document need not fit in memory.
    auto read = [&](JsonSink& sink) {
        if (c.args.jsonl) return readJsonLines(c.in, sink, c.args.keyField);
        return readJson(c.in, sink, c.args.hex, c.args.any);
    };
    return load(*c.db, read, c.operands, c.args.hex, c.createdFile ? kCompactBatchBytes : 0,
                progress);
}

}  // namespace vornctl
