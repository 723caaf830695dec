#include "model/value.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "vorn/vorn.h"

vorn::Error readPairValue(vorn::DB& db, const Path& path,
                          const std::function<void(std::string_view)>& fn) {
    if (path.empty()) return vorn::Error::make("Pair Not Found");
    // Live, fn sees the value only once the state it came from was verified: a copy.
    std::string copy;
    vorn::Error err = vorn::ViewVerified(db, [&](vorn::Tx& tx) -> vorn::Error {
        // A pair beside the top-level buckets has the top level for its holder.
        vorn::Bucket* b = nullptr;
        if (path.size() > 1) {
            b = tx.Bucket(path[0]);
            for (size_t i = 1; b != nullptr && i + 1 < path.size(); ++i) b = b->SubBucket(path[i]);
            if (b == nullptr) return tx.Err() ? tx.Err() : vorn::Error::make("Pair Not Found");
        }
        vorn::Bytes v = b ? b->Get(path.back()) : tx.Get(path[0]);
        if (tx.Err()) return tx.Err();
        if (v.isNull()) return vorn::Error::make("Pair Not Found");
        if (db.Live()) {
            copy = v.str();
        } else {
            fn(v.view());
        }
        return {};
    });
    if (!err && db.Live()) fn(copy);
    return err;
}

vorn::Error writePairValue(vorn::DB& db, const Path& path, const std::string& fName, bool overwrite,
                           const vorn::Error& exists) {
    vorn::Error written;
    vorn::Error err = readPairValue(db, path, [&](std::string_view v) {
        // A file that appeared since the question is still not replaced.
        written = writeToFile(fName, v, overwrite);
    });
    if (written == ErrFileExists) return exists;
    return err ? err : written;
}
