// The commands of vornctl, each on an open database.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "ctl/args.h"
#include "ctl/path.h"
#include "vorn/vorn.h"

namespace vornctl {

// What a command works with. Operands hold the names already decoded (--hex); for put
// the last one is the value, already read from standard input when it was "-".
struct Context {
    const Args& args;
    Names operands;
    vorn::DB* db = nullptr;
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    int failStatus = 1;         // exit status when the command returns a cause
    bool quietFailure = false;  // ...and whether that cause stays off standard error
};

// The exit status of check for problems found, and of reading commands on a file shown
// at an older state than its newest.
constexpr int kStatusProblems = 4;

// Each command returns an empty text on success, or the cause of its failure (one
// line, without the file name).
std::string cmdDump(Context& c);
std::string cmdLoad(Context& c);
std::string cmdGet(Context& c);
std::string cmdPut(Context& c);
std::string cmdDelete(Context& c);
std::string cmdMkbucket(Context& c);
std::string cmdLs(Context& c);
std::string cmdCheck(Context& c);
std::string cmdInfo(Context& c);
// Copies the tree of c.db into dst, an empty database just created.
std::string cmdCompact(Context& c, vorn::DB& dst);

// Bytes of keys and values one writable transaction of compact carries before it is
// committed: a production-sized file must not have to fit in memory at once.
constexpr size_t kCompactBatchBytes = size_t{32} << 20;
// The copy behind compact, committing whenever batchBytes have been written.
vorn::Error compactTree(vorn::DB& src, vorn::DB& dst, size_t batchBytes);
// The whole of compact: src copied to the new file dstPath (permission bits mode), which
// appears only once complete and durable; nothing is left behind on failure. dstOptions
// open the copy (tests wrap its file operations).
vorn::Error compactFile(vorn::DB& src, const std::string& dstPath, uint32_t mode, size_t batchBytes,
                        const vorn::Options& dstOptions);
std::string cmdDemo(Context& c);

// Reads all of f; none on a read error.
std::optional<std::string> readAll(std::FILE* f);

}  // namespace vornctl
