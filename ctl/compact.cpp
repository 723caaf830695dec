// compact: the tree copied into a fresh file, so that no free pages remain.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "ctl/commands.h"
#include "ctl/progress.h"
#include "vorn/build.h"
#include "vorn/limits.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

// The tree of a read transaction for a bulk build, root pairs included, walked with a
// cursor per open bucket; the levels are a stack of their own, so nesting costs no call
// depth.
class TreeSource : public vorn::BuildSource {
  public:
    TreeSource(vorn::Tx& tx, Progress* progress) : tx_(tx), progress_(progress) {
        levels_.push_back(Level{nullptr, tx.Cursor()});
    }

    // Keys and values are views into the transaction's mapping.
    bool stableViews() const override { return true; }

    Error next(vorn::BuildItem& it) override {
        using Kind = vorn::BuildItem::Kind;
        Level& l = levels_.back();
        auto [k, v] = l.started ? l.c.Next() : l.c.First();
        l.started = true;
        if (k.isNull()) {
            if (Error e = l.c.Err()) return e;
            if (Error e = tx_.Err()) return e;
            it.kind = levels_.size() == 1 ? Kind::Done : Kind::End;
            if (levels_.size() > 1) {
                levels_.pop_back();
                names_.pop_back();
            }
            return {};
        }
        if (!v.isNull()) {
            if (progress_) progress_->item(k.size() + v.size());
            it.kind = Kind::Pair;
            it.key = k.view();
            it.value = v.view();
            return {};
        }
        // A damaged file can make a bucket its own ancestor; the bound stops the walk.
        if (levels_.size() > vorn::MaxBucketNesting)
            return Error::make("buckets nested deeper than " +
                               std::to_string(vorn::MaxBucketNesting) + " levels");
        vorn::Bucket* sub = l.b ? l.b->SubBucket(k.view()) : tx_.Bucket(k.view());
        names_.push_back(k.str());
        if (!sub) return Error::make("bucket " + showPath(names_, false) + " unreadable");
        levels_.push_back(Level{sub, sub->Cursor()});
        it.kind = Kind::Begin;
        it.key = k.view();
        it.sequence = sub->Sequence();
        return {};
    }

  private:
    struct Level {
        vorn::Bucket* b;  // null at the root
        vorn::Cursor c;
        bool started = false;
    };

    vorn::Tx& tx_;
    Progress* progress_;
    std::deque<Level> levels_;
    Names names_;  // path of the bucket open now, for messages
};

}  // namespace

std::string cmdCompact(Context& c) {
    struct stat st {};
    const uint32_t mode = ::stat(c.args.file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    Progress progress(c.args, "compact");
    Error err = compactFile(*c.db, c.args.operands[0], mode, kCompactBatchBytes, {}, &progress);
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
    // Written in one pass, leaves filled whole; batchBytes bounds what is gathered per
    // write (a few such writes are in flight at once).
    vorn::BuildOptions o;
    o.WriteBytes = std::min(batchBytes, o.WriteBytes);
    o.NoSync = dstOptions.NoSync;
    o.WrapOps = dstOptions.WrapOps;
    Error e = src.View([&](vorn::Tx& tx) -> Error {
        TreeSource source(tx, progress);
        return vorn::Build(source, tmpPath, dstPath, mode, o);
    });
    if (e && e.message() == std::strerror(EEXIST))
        return Error::make("already exists; compact writes a new file only");
    return e;
}

}  // namespace vornctl
