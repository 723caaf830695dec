// Exporting a pair's value as text, or a pair or bucket as JSON, to a file.
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/wholefile.h"
#include "text/json.h"
#include "vorn/vorn.h"

namespace {

// Appends s between double quotes, escaped as JSON requires.
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    text::appendJSONEscaped(out, s);
    out += '"';
}

// One growing text for the whole subtree, depth first with the levels on a list: a file
// may nest deeper than the call stack reaches. A level finds its place again by the name
// of the nested bucket it went into.
// onItem, when set, is called after each element; false from it stops the walk (and
// appendJSON answers false).
bool appendJSON(std::string& out, vorn::Bucket& top, const std::function<bool()>& onItem = {}) {
    struct Level {
        vorn::Bucket* b;
        std::string last;
        bool begun;  // an element of it is written
    };
    std::vector<Level> levels{{&top, {}, false}};
    out += '{';
    while (!levels.empty()) {
        Level& at = levels.back();
        vorn::Cursor c = at.b->Cursor();
        std::pair<vorn::Bytes, vorn::Bytes> kv;
        if (!at.begun) {
            kv = c.First();
        } else {
            kv = c.Seek(at.last);
            if (!kv.first.isNull() && kv.first.view() == at.last) kv = c.Next();
        }
        // A damaged page stops the walk; the caller checks the transaction before writing.
        vorn::Bucket* sub = nullptr;
        for (; !kv.first.isNull(); kv = c.Next()) {
            if (at.begun) out += ',';
            at.begun = true;
            appendQuoted(out, kv.first.view());
            out += ':';
            if (!kv.second.isNull()) {
                appendQuoted(out, kv.second.view());
                if (onItem && !onItem()) return false;
                continue;
            }
            if (onItem && !onItem()) return false;
            sub = at.b->SubBucket(kv.first.view());
            if (sub) {
                at.last = kv.first.str();
                break;
            }
            out += "{}";
        }
        if (sub) {
            out += '{';
            levels.push_back({sub, {}, false});
            continue;
        }
        out += '}';
        levels.pop_back();
    }
    return true;
}

// The bucket that holds the item of path (the top-level bucket itself for one name),
// or the operation's invalid-bucket / invalid-path error.
vorn::Result<vorn::Bucket*> holderOf(vorn::Tx& tx, const Path& path, const char* op) {
    vorn::Bucket* b = tx.Bucket(path[0]);
    if (!b) return {nullptr, vorn::Error::make(std::string(op) + ": Invalid Bucket")};
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        b = b->SubBucket(path[i]);
        if (!b) {
            return {nullptr,
                    vorn::Error::make(std::string(op) + ": Invalid Path: " + joinPath(path, "/"))};
        }
    }
    return {b, {}};
}

}  // namespace

const vorn::Error ErrFileExists = vorn::Error::fixed("file exists");

std::string expandHome(const std::string& fName) {
    if (fName.rfind("~/", 0) != 0) return fName;
    const char* home = std::getenv("HOME");
    std::string dir = home != nullptr ? home : "";
    if (dir.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
            dir = pw->pw_dir;
        }
    }
    if (dir.empty()) return fName;  // nowhere to expand to: the name as typed
    return dir + fName.substr(1);
}

std::string genJSONString(vorn::Bucket& b) {
    std::string out;
    (void)appendJSON(out, b);  // no callback: always whole
    return out;
}

const vorn::Error& errCancelled() {
    static const vorn::Error e = vorn::Error::make("cancelled");
    return e;
}

vorn::Error writeToFile(const std::string& fn, std::string_view s, bool overwrite) {
    return writeWholeFile(fn, overwrite, [s](int fd) { return writeAll(fd, s); });
}

namespace {
// Live, what an export read is verified before its file takes the target's place: a state
// that moved leaves the target as it was, and the export is made again from the newest
// state. One placed from a verified state stands (placed), whatever came after.
vorn::Error exportVerified(vorn::DB& db, bool& placed,
                           const std::function<vorn::Error(vorn::Tx&)>& fn) {
    vorn::Error e;
    for (int i = 0; i < vorn::LiveTries; ++i) {
        placed = false;
        e = db.View(fn);
        if (placed) return {};
        if (e != vorn::ErrStateMoved) return e;
    }
    return e;
}
}  // namespace

vorn::Error exportValue(vorn::DB& db, const Path& path, const std::string& fName, bool overwrite) {
    if (path.empty()) return vorn::Error::make("exportValue: Invalid Bucket");
    bool placed = false;
    return exportVerified(db, placed, [&](vorn::Tx& tx) -> vorn::Error {
        // A pair beside the top-level buckets has the top level for its holder.
        vorn::Result<vorn::Bucket*> b{nullptr, {}};
        if (path.size() > 1 || tx.Get(path[0]).isNull()) b = holderOf(tx, path, "exportValue");
        if (b.err) return b.err;
        std::string text = b.value ? b.value->Get(path.back()).str() : tx.Get(path[0]).str();
        if (vorn::Error v = db.Verify(tx)) return v;
        if (tx.Err()) return tx.Err();
        text += '\n';
        vorn::Error w = writeToFile(fName, text, overwrite);
        placed = !w;
        return w;
    });
}

vorn::Error exportJSON(vorn::DB& db, const Path& path, const std::string& fName, bool overwrite) {
    return exportJSON(db, path, fName, Progress{}, overwrite);
}

vorn::Error exportJSON(vorn::DB& db, const Path& path, const std::string& fName,
                       const Progress& progress, bool overwrite) {
    if (path.empty()) return vorn::Error::make("exportJSON: Invalid Bucket");
    bool placed = false;
    return exportVerified(db, placed, [&](vorn::Tx& tx) -> vorn::Error {
        const vorn::Bytes topPair = path.size() == 1 ? tx.Get(path[0]) : vorn::Bytes();
        vorn::Result<vorn::Bucket*> b{nullptr, {}};
        if (topPair.isNull()) b = holderOf(tx, path, "exportJSON");
        if (b.err) return b.err;
        vorn::Bucket* whole = nullptr;
        std::string text;
        if (!topPair.isNull()) {
            text += '{';
            appendQuoted(text, path[0]);
            text += ':';
            appendQuoted(text, topPair.view());
            text += '}';
        } else if (path.size() == 1) {
            whole = b.value;  // the top-level bucket itself
        } else if (vorn::Bytes v = b.value->Get(path.back()); !v.isNull()) {
            text += '{';
            appendQuoted(text, path.back());
            text += ':';
            appendQuoted(text, v.view());
            text += '}';
        } else if (vorn::Bucket* sub = b.value->SubBucket(path.back())) {
            whole = sub;
        } else {
            whole = b.value;
        }
        if (!whole) {
            if (vorn::Error v = db.Verify(tx)) return v;
            if (tx.Err()) return tx.Err();
            vorn::Error w = writeToFile(fName, text, overwrite);
            placed = !w;
            return w;
        }
        if (tx.Err()) return tx.Err();

        // A bucket is written as it is read, a buffer at a time: a large one needs no more
        // memory than a small one. A failure or a cancel leaves the target as it was.
        vorn::Error w = writeWholeFile(fName, overwrite, [&](int fd) -> vorn::Error {
            vorn::Error err;
            uint64_t items = 0;
            bool cancelled = false;
            auto flush = [&] {
                if (!err) err = writeAll(fd, text);
                text.clear();
                return !err;
            };
            auto onItem = [&] {
                // Asked every few thousand items: often enough for Esc, rarely enough to be
                // free.
                if (++items % 4096 == 0 && progress && !progress(items)) {
                    cancelled = true;
                    return false;
                }
                return text.size() < (size_t{1} << 20) || flush();
            };
            if (appendJSON(text, *whole, onItem)) flush();
            if (err) return err;
            if (cancelled) return errCancelled();
            // Before the file takes its place: nothing of a state that moved is kept.
            if (vorn::Error v = db.Verify(tx)) return v;
            return tx.Err();
        });
        placed = !w;
        return w;
    });
}
