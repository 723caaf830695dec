// check and info: the file's consistency and its figures.
#include <cstdio>

#include "ctl/commands.h"
#include "ctl/pages.h"

namespace vornctl {

std::string cmdCheck(Context& c) {
    // The page walk goes first and is printed at once: it is bounds-checked throughout,
    // so its findings are out even if a later step trips over the damage.
    PageWalk walk = walkPages(c.args.file);
    std::vector<std::string> found = walk.violations;
    if (!walk.error.empty()) found.push_back(walk.error);
    for (const std::string& v : found) std::fprintf(c.out, "%s\n", v.c_str());
    std::fflush(c.out);

    // The engine's check cross-checks a file the walk found sound. On a damaged file the
    // walk's report stands alone: one wording, and the engine is not sent into pages
    // known to be bad.
    if (found.empty()) {
        vorn::Error err = c.db->View([&](vorn::Tx& tx) -> vorn::Error {
            for (const vorn::Error& e : tx.Check()) {
                found.emplace_back(e.message());
                std::fprintf(c.out, "%s\n", found.back().c_str());
            }
            return {};
        });
        if (err) {
            found.emplace_back(err.message());
            std::fprintf(c.out, "%s\n", found.back().c_str());
        }
    }
    if (found.empty()) {
        std::fprintf(c.out, "ok\n");
        return "";
    }
    return std::to_string(found.size()) + (found.size() == 1 ? " problem" : " problems") + " found";
}

std::string cmdInfo(Context& c) {
    PageWalk walk = walkPages(c.args.file);
    if (!walk.error.empty()) return walk.error;
    const PageStats& s = walk.stats;
    auto row = [&](const char* name, const std::string& value) {
        std::fprintf(c.out, "%-18s %s\n", name, value.c_str());
    };
    auto num = [](uint64_t v) { return std::to_string(v); };
    row("page size", num(s.pageSize));
    row("transaction id", num(s.txid));
    row("high-water mark", num(s.highWater) + " pages");
    row("file size", num(s.fileSize) + " bytes");
    // A commit stores the pages it freed (pending while readers may still see them) in
    // the free list, so a file at rest keeps no separate pending count: they are here.
    row("free pages", num(s.freePages) + " (pending ones included)");
    row("free list pages", num(s.freelistPages));
    row("branch pages", num(s.branchPages));
    row("leaf pages", num(s.leafPages));
    row("overflow pages", num(s.overflowPages));
    row("unreachable pages", num(s.unreachablePages));
    row("buckets", num(s.buckets) + " (" + num(s.inlineBuckets) + " inline)");
    row("pairs", num(s.pairs));
    row("tree depth", num(s.treeDepth));
    row("nesting depth", num(s.nestingDepth));
    row("key bytes", num(s.keyBytes));
    row("value bytes", num(s.valueBytes));
    char fill[32] = "-";
    if (s.pagedBytes > 0)
        std::snprintf(fill, sizeof fill, "%.1f%%",
                      100.0 * static_cast<double>(s.usedBytes) / static_cast<double>(s.pagedBytes));
    row("page fill", fill);
    if (!walk.violations.empty())
        row("problems", num(walk.violations.size()) + " (see vornctl check)");
    return "";
}

}  // namespace vornctl
