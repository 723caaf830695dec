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

// The exit statuses, for scripts to tell failures apart.
enum ExitStatus : int {
    kExitOk = 0,
    kExitError = 1,     // an error (I/O, damage, a refused change)
    kExitUsage = 2,     // the command line is wrong
    kExitNotFound = 3,  // a named bucket or key does not exist
    kExitProblems = 4,  // check found problems
};
// check's status for problems found, for the command that reports them.
constexpr int kStatusProblems = kExitProblems;

// What a command works with. Operands hold the names already decoded (--hex, --key-hex,
// --value-hex); for put the last one is the value, already read from standard input
// when it was "-"; the bounds of delete --prefix and --range are decoded too.
struct Context {
    const Args& args;
    Names operands;
    vorn::DB* db = nullptr;
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::string prefix{};         // delete --prefix
    std::string from{}, to{};     // delete --range
    int failStatus = kExitError;  // exit status when the command returns a cause
    bool quietFailure = false;    // ...and whether that cause stays off standard error
    bool createdFile = false;     // this command made FILE: it is removed if the command fails
};

// Each command returns an empty text on success, or the cause of its failure (one
// line, without the file name).
std::string cmdDump(Context& c);
std::string cmdLoad(Context& c);
std::string cmdGet(Context& c);
// get --decode and dump --decode (ctl/decoded.cpp).
std::string cmdGetDecoded(Context& c, const Names& names, std::string_view value);
std::string cmdDumpDecoded(Context& c);
std::string cmdPut(Context& c);
std::string cmdDelete(Context& c);
std::string cmdMkbucket(Context& c);
std::string cmdLs(Context& c);
std::string cmdRename(Context& c);
// delete --prefix and delete --range.
std::string cmdDeleteItems(Context& c);
std::string cmdCheck(Context& c);
std::string cmdInfo(Context& c);
// info: the file's figures (cmdInfo), one bucket's, or a table of every bucket.
std::string cmdInfoAny(Context& c);
// du: the bytes of the file's buckets from their pages, like du.
std::string cmdDu(Context& c);
// Copies the tree of c.db into the new file named by the operand.
std::string cmdCompact(Context& c);
std::string cmdDemo(Context& c);
std::string cmdHelp(Context& c);
// diff: opens FILE and the first operand itself and compares them. Its exit status is
// c.failStatus also on success (0 equal, 1 different); a failure (status 2) comes as the
// whole message, the file it is about named in it.
std::string cmdDiff(Context& c);
std::string cmdCompletion(Context& c);

// Bytes of keys and values one writable transaction of a load into a new file carries
// before it is committed, and the most compact gathers per write: a production-sized
// file must not have to fit in memory at once.
constexpr size_t kCompactBatchBytes = size_t{32} << 20;
class Progress;
// The whole of compact: src copied to the new file dstPath (permission bits mode), which
// appears only once complete and durable; nothing is left behind on failure. Of
// dstOptions only NoSync and WrapOps count (tests wrap the copy's file operations).
vorn::Error compactFile(vorn::DB& src, const std::string& dstPath, uint32_t mode, size_t batchBytes,
                        const vorn::Options& dstOptions, Progress* progress = nullptr);

// The work of load: the document's buckets and pairs into db, under the bucket target
// (made when missing; the top level when empty). batchBytes 0 is one transaction, all or
// nothing; else a commit every batchBytes, for a file the caller removes on failure.
std::string loadDocument(vorn::DB& db, std::string_view input, const Names& target, bool hex,
                         size_t batchBytes, Progress& progress);

// Reads all of f; none on a read error.
std::optional<std::string> readAll(std::FILE* f);

}  // namespace vornctl
