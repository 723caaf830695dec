// dump and load: the tree as JSON and back.
#include <cerrno>
#include <cstring>

#include "ctl/common.h"
#include "ctl/json.h"
#include "ctl/progress.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

Error writeBucket(JsonWriter& w, vorn::Bucket& b, size_t depth, Progress& progress) {
    if (depth > kMaxJsonDepth)
        return Error::make("buckets nested deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels");
    return b.ForEach([&](Bytes k, Bytes v) -> Error {
        if (!v.isNull()) {
            progress.item(k.size() + v.size());
            w.pair(k.view(), v.view());
            return {};
        }
        vorn::Bucket* sub = b.SubBucket(k.view());
        if (!sub) return Error::make("nested bucket " + showName(k.view(), false) + " unreadable");
        w.beginObject(k.view());
        if (Error e = writeBucket(w, *sub, depth + 1, progress)) return e;
        w.endObject();
        return {};
    });
}

class LoadSink : public JsonSink {
  public:
    LoadSink(vorn::Tx& tx, vorn::Bucket* target, Names path, bool hex, Progress& progress)
        : tx_(tx), path_(std::move(path)), hex_(hex), progress_(progress) {
        stack_.push_back(target);
    }

    std::string beginObject(std::string_view key) override {
        vorn::Bucket* parent = stack_.back();
        path_.emplace_back(key);
        vorn::Bucket* b = parent ? parent->SubBucket(key) : tx_.Bucket(key);
        if (!b) {
            if (!(parent ? parent->Get(key) : tx_.Get(key)).isNull())
                return shown() + " is a pair, not a bucket";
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
        progress_.item(key.size() + value.size());
        if (Error e = parent ? parent->Put(key, value) : tx_.Put(key, value)) {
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
    Progress& progress_;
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
    const bool hex = c.args.hex;
    Output out(c.out);
    Progress progress(c.args, "dump");
    JsonWriter w(hex, [&](std::string_view s) { out.write(s); });
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        const Names& names = c.operands;
        Error e;
        if (names.empty()) {
            w.beginObject();
            vorn::Cursor cur = tx.Cursor();
            for (auto kv = cur.First(); !kv.first.isNull(); kv = cur.Next()) {
                if (!kv.second.isNull()) {
                    progress.item(kv.first.size() + kv.second.size());
                    w.pair(kv.first.view(), kv.second.view());
                    continue;
                }
                vorn::Bucket* b = tx.Bucket(kv.first.view());
                if (!b)
                    return firstError(
                        Error::make("bucket " + showName(kv.first.view(), false) + " unreadable"),
                        tx);
                w.beginObject(kv.first.view());
                if (Error we = writeBucket(w, *b, 2, progress)) return we;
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
            e = writeBucket(w, *b, 1, progress);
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

std::string cmdLoad(Context& c) {
    auto input = readAll(c.in);
    if (!input) return std::string("reading standard input: ") + std::strerror(errno);
    Progress progress(c.args, "load");
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        vorn::Bucket* target = nullptr;
        if (!c.operands.empty()) {
            BucketWalk w = walkBuckets(tx, c.operands, true, c.args.hex);
            if (!w.bucket) return Error::make(w.error);
            target = w.bucket;
        }
        LoadSink sink(tx, target, c.operands, c.args.hex, progress);
        if (auto je = readJson(*input, sink, c.args.hex))
            return Error::make("standard input: " + je->text());
        return {};
    });
    return err ? message(err) : "";
}

}  // namespace vornctl
