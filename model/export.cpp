// Exporting a pair's value as text, or a pair or bucket as JSON, to a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "model/model.h"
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
void appendJSON(std::string& out, vorn::Bucket& top) {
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
                continue;
            }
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
}

// Closes the descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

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

constexpr int exportFlags = O_WRONLY | O_CREAT | O_TRUNC;

}  // namespace

std::string genJSONString(vorn::Bucket& b) {
    std::string out;
    appendJSON(out, b);
    return out;
}

vorn::Error writeToFile(const std::string& fn, std::string_view s, int mode) {
    Fd f{::open(fn.c_str(), mode | O_CLOEXEC, 0660)};
    if (f.fd < 0) return vorn::osError(errno);
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(f.fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return vorn::osError(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(f.fd) != 0) return vorn::osError(errno);
    if (::close(f.release()) != 0) return vorn::osError(errno);
    return {};
}

vorn::Error exportValue(vorn::DB& db, const Path& path, const std::string& fName) {
    if (path.empty()) return vorn::Error::make("exportValue: Invalid Bucket");
    return db.View([&](vorn::Tx& tx) -> vorn::Error {
        auto b = holderOf(tx, path, "exportValue");
        if (b.err) return b.err;
        std::string text = b.value->Get(path.back()).str();
        if (tx.Err()) return tx.Err();
        text += '\n';
        return writeToFile(fName, text, exportFlags);
    });
}

vorn::Error exportJSON(vorn::DB& db, const Path& path, const std::string& fName) {
    if (path.empty()) return vorn::Error::make("exportJSON: Invalid Bucket");
    return db.View([&](vorn::Tx& tx) -> vorn::Error {
        auto b = holderOf(tx, path, "exportJSON");
        if (b.err) return b.err;
        std::string text;
        if (path.size() == 1) {
            appendJSON(text, *b.value);  // the top-level bucket itself
        } else if (vorn::Bytes v = b.value->Get(path.back()); !v.isNull()) {
            text += '{';
            appendQuoted(text, path.back());
            text += ':';
            appendQuoted(text, v.view());
            text += '}';
        } else if (vorn::Bucket* sub = b.value->SubBucket(path.back())) {
            appendJSON(text, *sub);
        } else {
            appendJSON(text, *b.value);
        }
        // Never write a partial tree as if whole.
        if (tx.Err()) return tx.Err();
        return writeToFile(fName, text, exportFlags);
    });
}
