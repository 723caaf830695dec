// compact: the tree copied into a fresh file, so that no free pages remain.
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
        return copyBucket(src, 0);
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
    // A damaged file can make a bucket its own ancestor; the bound stops the walk.
    Error copyBucket(vorn::Bucket& src, size_t depth) {
        if (depth + 1 >= kMaxJsonDepth)
            return Error::make("buckets nested deeper than " + std::to_string(kMaxJsonDepth) +
                               " levels");
        return src.ForEach([&](Bytes k, Bytes v) -> Error {
            if (!v.isNull()) {
                if (Error e = stack_[depth]->Put(k.view(), v.view())) return named(k, e);
                if (progress_) progress_->item(k.size() + v.size());
                pending_ += k.size() + v.size() + kPairOverhead;
                return pending_ >= batchBytes_ ? rotate() : Error{};
            }
            vorn::Bucket* sub = src.SubBucket(k.view());
            if (!sub)
                return Error::make("nested bucket " + showName(k.view(), false) + " unreadable");
            auto made = stack_[depth]->CreateBucket(k.view());
            if (made.err) return named(k, made.err);
            names_.push_back(k.str());
            stack_.push_back(made.value);
            pending_ += k.size() + kPairOverhead;
            if (Error e = copyBucket(*sub, depth + 1)) return e;
            names_.pop_back();
            stack_.pop_back();
            return {};
        });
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
    Progress progress(c.args, "compact");
    Error err = compactTree(*c.db, *c.dst, kCompactBatchBytes, &progress);
    return err ? std::string(err.message()) : "";
}

}  // namespace vornctl
