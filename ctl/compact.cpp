// compact: the tree copied into a fresh file, so that no free pages remain.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctl/commands.h"
#include "ctl/progress.h"
#include "vorn/build.h"

namespace vornctl {

using vorn::Error;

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
        vorn::TxSource source(tx);
        if (progress)
            source.onPairs = [progress](uint64_t n, uint64_t bytes) { progress->items(n, bytes); };
        return vorn::Build(source, tmpPath, dstPath, mode, o);
    });
    if (e && e.message() == std::strerror(EEXIST))
        return Error::make("already exists; compact writes a new file only");
    return e;
}

}  // namespace vornctl
