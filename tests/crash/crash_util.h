// Shared by the crash tests: a seeded workload that runs against the engine and against an
// in-memory model alike (so another process can replay it without a file), a recorder of
// every file operation a handle makes, and the checks of a reopened file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace crash {

using vorn::testutil::MBucket;

// How many times the long form runs each loop; 1 unless VORN_SOAK is set.
inline int soakFactor() {
    const char* s = std::getenv("VORN_SOAK");
    if (s == nullptr || *s == '\0' || std::string(s) == "0") return 1;
    int f = std::atoi(s);
    return f > 1 ? f : 10;
}

// Scratch folder on a memory file system when there is one: the tests write thousands of
// file images and never rely on the disk's own durability.
class ScratchDir {
  public:
    ScratchDir() {
        std::filesystem::path root = "/dev/shm";
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec) || access(root.c_str(), W_OK) != 0) {
            root = std::filesystem::temp_directory_path();
        }
        std::string tmpl = (root / "vorn-crash-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// ---- workload --------------------------------------------------------------------------

struct Op {
    enum Kind { Put, Delete, CreateBucket, DeleteBucket } kind;
    std::vector<std::string> bucket;  // path of the bucket the op works in; empty: top level
    std::string key;
    std::string value;
};

// What a workload leans towards.
struct Profile {
    int minOps = 1, maxOps = 12;
    bool big = false;  // values that take several pages, to free many pages at once
};

class Workload {
  public:
    explicit Workload(uint64_t seed) : rng_(seed) {}

    // The ops of one commit, generated from and applied to the model m.
    std::vector<Op> next(MBucket& m, const Profile& prof) {
        std::vector<Op> ops;
        const int n = range(prof.minOps, prof.maxOps);
        for (int i = 0; i < n; ++i) step(m, prof, ops);
        return ops;
    }

    // A bucket holding `values` values of two pages each: deleting it frees enough pages
    // that the free list spans several pages.
    std::vector<Op> bigBucket(MBucket& m, const std::string& name, int values) {
        std::vector<Op> ops;
        emit(m, ops, {Op::CreateBucket, {}, name, ""});
        for (int i = 0; i < values; ++i) {
            emit(m, ops, {Op::Put, {name}, keyOf(i), value(5000 + range(0, 900))});
        }
        return ops;
    }

    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return range(0, 99) < percent; }
    std::mt19937_64& rng() { return rng_; }

  private:
    static std::string keyOf(int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "k%05d", i);
        return buf;
    }

    std::string value(int size) {
        std::string v(static_cast<size_t>(size), '\0');
        const int base = 'a' + range(0, 25);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<char>(base + static_cast<int>(i % 7));
        if (!v.empty()) v[0] = static_cast<char>(range(0, 255));
        return v;
    }

    std::string valueSize(const Profile& prof) {
        const int r = range(0, 99);
        if (r < 55) return value(range(0, 40));
        if (r < 85) return value(range(100, 900));
        if (r < 97 || !prof.big) return value(range(1500, 4000));  // one pair to a leaf
        return value(range(9000, 20000));                          // overflow pages
    }

    std::string name(const MBucket& b) {
        static const char* const stems[] = {"alpha", "b", "cfg", "d", "e\xff", "users"};
        for (;;) {
            std::string s = stems[range(0, 5)];
            s += std::to_string(range(0, 30));
            if (!b.has(s)) return s;
        }
    }

    // A random bucket path: empty (top level) or the path of an existing bucket.
    std::vector<std::string> pickBucket(MBucket& m, MBucket*& at) {
        std::vector<std::string> path;
        at = &m;
        while (!at->subs.empty()) {
            if (!path.empty() && chance(40)) break;
            auto it = at->subs.begin();
            std::advance(it, range(0, static_cast<int>(at->subs.size()) - 1));
            path.push_back(it->first);
            at = &it->second;
        }
        return path;
    }

    static MBucket& find(MBucket& m, const std::vector<std::string>& path) {
        MBucket* b = &m;
        for (const auto& p : path) b = &b->subs.at(p);
        return *b;
    }

    static void emit(MBucket& m, std::vector<Op>& ops, Op op) {
        MBucket& b = find(m, op.bucket);
        switch (op.kind) {
            case Op::Put:
                b.pairs[op.key] = op.value;
                break;
            case Op::Delete:
                b.pairs.erase(op.key);
                break;
            case Op::CreateBucket:
                b.subs[op.key];
                break;
            case Op::DeleteBucket:
                b.subs.erase(op.key);
                break;
        }
        ops.push_back(std::move(op));
    }

    void step(MBucket& m, const Profile& prof, std::vector<Op>& ops) {
        MBucket* b = nullptr;
        std::vector<std::string> path;
        if (chance(5)) {
            b = &m;
        } else {
            path = pickBucket(m, b);
        }
        const int r = range(0, 99);
        if (path.empty() || r < 8) {
            if (path.size() < 4 && (path.empty() ? b->subs.size() < 6 : b->subs.size() < 4)) {
                emit(m, ops, {Op::CreateBucket, path, name(*b), ""});
            }
            return;
        }
        if (r < 12) {  // drop this bucket with everything in it
            std::string last = path.back();
            path.pop_back();
            emit(m, ops, {Op::DeleteBucket, path, last, ""});
            return;
        }
        if (r < 50) {
            std::string key;
            if (!b->pairs.empty() && chance(30)) {
                auto it = b->pairs.begin();
                std::advance(it, range(0, static_cast<int>(b->pairs.size()) - 1));
                key = it->first;
            } else {
                key = "k" + std::to_string(range(0, 400));
                if (b->subs.count(key)) return;
            }
            emit(m, ops, {Op::Put, path, key, valueSize(prof)});
            return;
        }
        if (r < 68) {
            if (b->pairs.empty()) return;
            auto it = b->pairs.begin();
            std::advance(it, range(0, static_cast<int>(b->pairs.size()) - 1));
            emit(m, ops, {Op::Delete, path, it->first, ""});
            return;
        }
        if (r < 84) {  // fill: an inline bucket becomes a page tree, leaves split
            const int n = range(20, 120);
            const int start = range(0, 300);
            for (int i = 0; i < n; ++i) {
                std::string key = keyOf(start + i * range(1, 3));
                if (b->subs.count(key)) continue;
                emit(m, ops, {Op::Put, path, key, value(range(10, 200))});
            }
            return;
        }
        // drain: most pairs go, pages merge and a small bucket turns inline again
        std::vector<std::string> keys;
        for (const auto& [k, v] : b->pairs) {
            if (!chance(10)) keys.push_back(k);
        }
        for (auto& k : keys) emit(m, ops, {Op::Delete, path, std::move(k), ""});
    }

    std::mt19937_64 rng_;
};

// Applies ops inside a writable transaction; the first engine error is returned.
inline vorn::Error applyOps(vorn::Tx& tx, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        vorn::Bucket* b = nullptr;
        if (!op.bucket.empty()) {
            b = tx.Bucket(op.bucket[0]);
            for (size_t i = 1; b != nullptr && i < op.bucket.size(); ++i) {
                b = b->SubBucket(op.bucket[i]);
            }
            if (b == nullptr) return vorn::errorf("workload: bucket missing");
        }
        vorn::Error e;
        switch (op.kind) {
            case Op::Put:
                e = b ? b->Put(op.key, op.value) : vorn::errorf("workload: top-level put");
                break;
            case Op::Delete:
                e = b ? b->Delete(op.key) : vorn::errorf("workload: top-level delete");
                break;
            case Op::CreateBucket:
                e = b ? b->CreateBucket(op.key).err : tx.CreateBucket(op.key).err;
                break;
            case Op::DeleteBucket:
                e = b ? b->DeleteBucket(op.key) : tx.DeleteBucket(op.key);
                break;
        }
        if (e) return e;
    }
    return vorn::Error();
}

// ---- recording -------------------------------------------------------------------------

struct Event {
    enum Kind { Write, Sync, Truncate } kind;
    int64_t offset = 0;  // write: file offset; truncate: new size
    std::string data;    // write: the bytes
    int commit = 0;      // the commit that made it (1-based)
};

struct Recorder {
    std::vector<Event> events;
    int commit = 0;
    // Leaves each commit's first data sync out of the record, as if the engine had not
    // made it: the harness must then find crash states that lose data.
    bool dropDataSyncs = false;
    int syncedCommit = -1;
};

// The bytes of a gathered write's parts.
inline size_t totalBytes(vorn::WriteParts parts) {
    size_t n = 0;
    for (const auto& p : parts) n += p.second;
    return n;
}

// The parts cut after their first n bytes: what a write that stopped early got out.
inline std::vector<std::pair<const char*, size_t>> firstBytes(vorn::WriteParts parts, size_t n) {
    std::vector<std::pair<const char*, size_t>> out;
    for (const auto& [data, len] : parts) {
        if (n == 0) break;
        out.emplace_back(data, std::min(len, n));
        n -= out.back().second;
    }
    return out;
}

// Every file operation of db is recorded, then done for real.
inline void record(vorn::DB& db, const std::shared_ptr<Recorder>& rec) {
    vorn::FileOps real = db.ops;
    db.ops.writeAt = [real, rec](const char* data, size_t n, int64_t off) -> vorn::Result<size_t> {
        rec->events.push_back({Event::Write, off, std::string(data, n), rec->commit});
        return real.writeAt(data, n, off);
    };
    // A gathered write is one write of its parts joined, as the file sees it.
    db.ops.writevAt = [real, rec](vorn::WriteParts parts, int64_t off) -> vorn::Result<size_t> {
        std::string joined;
        for (const auto& [data, n] : parts) joined.append(data, n);
        rec->events.push_back({Event::Write, off, std::move(joined), rec->commit});
        return real.writevAt(parts, off);
    };
    db.ops.fdatasync = [real, rec] {
        if (rec->dropDataSyncs && rec->syncedCommit != rec->commit) {
            rec->syncedCommit = rec->commit;
            return real.fdatasync();
        }
        rec->events.push_back({Event::Sync, 0, {}, rec->commit});
        return real.fdatasync();
    };
    db.ops.fsync = [real, rec] {
        rec->events.push_back({Event::Sync, 0, {}, rec->commit});
        return real.fsync();
    };
    db.ops.truncate = [real, rec](int64_t size) {
        rec->events.push_back({Event::Truncate, size, {}, rec->commit});
        return real.truncate(size);
    };
}

inline void applyWrite(std::string& img, int64_t off, std::string_view data) {
    const auto o = static_cast<size_t>(off);
    if (img.size() < o + data.size()) img.resize(o + data.size(), '\0');
    img.replace(o, data.size(), data);
}

inline void applyEvent(std::string& img, const Event& e) {
    if (e.kind == Event::Write) {
        applyWrite(img, e.offset, e.data);
    } else if (e.kind == Event::Truncate) {
        img.resize(static_cast<size_t>(e.offset), '\0');
    }
}

// ---- checking a file -------------------------------------------------------------------

// Opens path in a fresh handle and compares it with want: "" when it opens, holds exactly
// want at transaction id wantTx and passes the full check.
inline std::string verifyFile(const std::string& path, const MBucket& want, uint64_t wantTx) {
    vorn::Options opt;
    opt.Timeout = std::chrono::seconds(5);
    auto r = vorn::Open(path, 0600, &opt);
    if (r.err) return "open: " + std::string(r.err.message());
    std::string fault;
    vorn::Error e = r.value->View([&](vorn::Tx& tx) -> vorn::Error {
        if (wantTx != 0 && tx.ID() != wantTx) {
            fault = "txid " + std::to_string(tx.ID()) + ", want " + std::to_string(wantTx);
        }
        MBucket got;
        if (vorn::Error re = vorn::testutil::readTree(tx, got)) {
            fault += " reading: " + std::string(re.message());
            return vorn::Error();
        }
        if (auto d = vorn::testutil::firstDifference(want, got); !d.empty()) {
            fault += " differs at " + d;
        }
        if (auto problems = tx.Check(); !problems.empty()) {
            fault += " Check: " + vorn::testutil::joinErrors(problems);
        }
        return vorn::Error();
    });
    if (fault.empty() && e) fault = "View: " + std::string(e.message());
    if (vorn::Error ce = r.value->Close(); ce && fault.empty()) {
        fault = "Close: " + std::string(ce.message());
    }
    return fault;
}

}  // namespace crash
