// compact: the tree copied into a fresh file, so that no free pages remain.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "ctl/commands.h"
#include "ctl/json.h"
#include "ctl/progress.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

constexpr size_t kPairOverhead = 64;

class Copier {
  public:
    Copier(vorn::DB& dst, size_t batchBytes, Progress* progress)
        : dst_(dst), batchBytes_(batchBytes), progress_(progress) {}

    Error begin() {
        auto r = dst_.Begin(true);
        if (r.err) return r.err;
        tx_ = std::move(r.value);
        return {};
    }

    Error commit() {
        Error e = tx_->Commit();
        tx_.reset();
        return e;
    }

    // On failure the open transaction is rolled back; the caller removes the file.
    ~Copier() {
        if (tx_) (void)tx_->Rollback();
    }

    Error copyTop(Bytes name, vorn::Bucket& src) {
        auto made = tx_->CreateBucket(name.view());
        if (made.err)
            return Error::make(showName(name.view(), false) + ": " +
                               std::string(made.err.message()));
        names_.assign(1, name.str());
        stack_.assign(1, made.value);
        return copyBucket(src);
    }

    Error copyTopPair(Bytes key, Bytes value) {
        if (Error e = tx_->Put(key.view(), value.view()))
            return Error::make(showName(key.view(), false) + ": " + std::string(e.message()));
        pending_ += key.size() + value.size() + kPairOverhead;
        if (progress_) progress_->item(key.size() + value.size());
        if (pending_ < batchBytes_) return {};
        names_.clear();
        stack_.clear();
        return rotate();
    }

  private:
    // Copies src into the innermost bucket of stack_. The levels being copied are on a
    // stack of their own: nesting costs no call depth.
    Error copyBucket(vorn::Bucket& src) {
        struct Level {
            vorn::Bucket* b;
            vorn::Cursor c;
            bool started = false;
        };
        std::deque<Level> levels;
        levels.push_back(Level{&src, src.Cursor()});
        while (!levels.empty()) {
            Level& l = levels.back();
            const size_t depth = levels.size() - 1;
            auto [k, v] = l.started ? l.c.Next() : l.c.First();
            l.started = true;
            if (k.isNull()) {
                if (Error e = l.c.Err()) return e;
                levels.pop_back();
                if (!levels.empty()) {
                    names_.pop_back();
                    stack_.pop_back();
                }
                continue;
            }
            if (!v.isNull()) {
                if (Error e = stack_[depth]->Put(k.view(), v.view())) return named(k, e);
                if (progress_) progress_->item(k.size() + v.size());
                pending_ += k.size() + v.size() + kPairOverhead;
                if (pending_ >= batchBytes_) {
                    if (Error e = rotate()) return e;
                }
                continue;
            }
            // A damaged file can make a bucket its own ancestor; the bound stops the walk.
            if (depth + 2 >= kMaxJsonDepth)
                return Error::make("buckets nested deeper than " + std::to_string(kMaxJsonDepth) +
                                   " levels");
            vorn::Bucket* sub = l.b->SubBucket(k.view());
            if (!sub)
                return Error::make("nested bucket " + showName(k.view(), false) + " unreadable");
            auto made = stack_[depth]->CreateBucket(k.view());
            if (made.err) return named(k, made.err);
            names_.push_back(k.str());
            stack_.push_back(made.value);
            pending_ += k.size() + kPairOverhead;
            // Many buckets weigh like many pairs: a batch ends on them too.
            if (pending_ >= batchBytes_) {
                if (Error e = rotate()) return e;
            }
            levels.push_back(Level{sub, sub->Cursor()});
        }
        return {};
    }

    Error named(Bytes k, const Error& e) {
        names_.push_back(k.str());
        Error out = Error::make(showPath(names_, false) + ": " + std::string(e.message()));
        names_.pop_back();
        return out;
    }

    // Commits what is there and goes on in a new transaction, finding the open
    // buckets again by name: the old handles end with their transaction.
    Error rotate() {
        if (Error e = commit()) return e;
        if (Error e = begin()) return e;
        pending_ = 0;
        for (size_t i = 0; i < names_.size(); ++i) {
            stack_[i] = i == 0 ? tx_->Bucket(names_[0]) : stack_[i - 1]->SubBucket(names_[i]);
            if (!stack_[i])
                return Error::make("copied bucket vanished: " + showPath(names_, false));
        }
        return {};
    }

    vorn::DB& dst_;
    size_t batchBytes_;
    Progress* progress_;
    std::unique_ptr<vorn::Tx> tx_;
    Names names_;                       // path of the bucket being copied
    std::vector<vorn::Bucket*> stack_;  // its buckets in the new file, level by level
    size_t pending_ = 0;
};

}  // namespace

vorn::Error compactTree(vorn::DB& src, vorn::DB& dst, size_t batchBytes, Progress* progress) {
    Copier copier(dst, batchBytes, progress);
    return src.View([&](vorn::Tx& tx) -> Error {
        if (Error e = copier.begin()) return e;
        vorn::Cursor cur = tx.Cursor();
        Error e;
        for (auto kv = cur.First(); !e && !kv.first.isNull(); kv = cur.Next()) {
            if (!kv.second.isNull()) {
                e = copier.copyTopPair(kv.first, kv.second);
            } else if (vorn::Bucket* b = tx.Bucket(kv.first.view())) {
                e = copier.copyTop(kv.first, *b);
            } else {
                e = Error::make("bucket " + showName(kv.first.view(), false) + " unreadable");
            }
        }
        if (!e) e = cur.Err();
        if (!e) e = tx.Err();
        if (e) return e;
        return copier.commit();
    });
}

std::string cmdCompact(Context& c) {
    struct stat st {};
    const uint32_t mode = ::stat(c.args.file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    vorn::Options out;
    out.Timeout = c.args.timeout;
    Progress progress(c.args, "compact");
    Error err = compactFile(*c.db, c.args.operands[0], mode, kCompactBatchBytes, out, &progress);
    return err ? std::string(err.message()) : "";
}

Error compactFile(vorn::DB& src, const std::string& dstPath, uint32_t mode, size_t batchBytes,
                  const vorn::Options& dstOptions, Progress* progress) {
    const size_t slash = dstPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : dstPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? dstPath : dstPath.substr(slash + 1);
    // The copy is made under a dot name of its own in the same folder and takes its name
    // only once whole and synced; a crash leaves no destination, never part of one.
    const std::string tmpPath = (slash == std::string::npos ? "" : dir) + "." + name + ".compact-" +
                                std::to_string(::getpid());
    if (::access(dstPath.c_str(), F_OK) == 0)
        return Error::make("already exists; compact writes a new file only");
    ::unlink(tmpPath.c_str());  // our own leftover of an earlier run of this process id
    auto r = vorn::Open(tmpPath, mode, &dstOptions);
    if (r.err) return r.err;
    std::unique_ptr<vorn::DB> dst = std::move(r.value);
    auto fail = [&](Error e) {
        (void)dst->Close();
        ::unlink(tmpPath.c_str());
        return e;
    };
    if (Error e = compactTree(src, *dst, batchBytes, progress)) return fail(e);
    int64_t size = 0;
    if (Error e = dst->View([&](vorn::Tx& tx) -> Error {
            size = tx.Size();
            return {};
        }))
        return fail(e);
    // The engine grows a file ahead of its pages; a compacted copy ends at its last page,
    // and the engine grows it again on its next commit.
    vorn::FileOps& ops = dst->ops;
    if (Error e = ops.truncate(size))
        return fail(Error::make("truncate: " + std::string(e.message())));
    if (Error e = ops.fsync()) return fail(e);
    if (Error e = ops.rename(tmpPath, dstPath, false)) {
        return fail(e.message() == std::strerror(EEXIST)
                        ? Error::make("already exists; compact writes a new file only")
                        : e);
    }
    Error synced = ops.syncDir(dir);
    Error closed = dst->Close();
    if (synced) return synced;
    if (closed) return Error::make("close: " + std::string(closed.message()));
    return {};
}

}  // namespace vornctl
