// check and info: the file's consistency and its figures, from the engine's inspection.
#include <cstdio>

#include "ctl/commands.h"
#include "vorn/examine.h"
#include "vorn/live.h"

namespace vornctl {

namespace {

std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Live, the state is read through the handle and verified (one try: the caller makes
// the passes); otherwise the inspection reads the file's bytes itself, so it also speaks
// for files the engine refuses to open.
bool inspect(Context& c, vorn::Inspection& in, std::string& err) {
    if (!c.args.live || !c.db) {
        in = vorn::Inspect(c.args.file);
        return true;
    }
    auto r = vorn::InspectLive(*c.db, 1);
    if (r.err) {
        err = std::string(r.err.message());
        return false;
    }
    in = std::move(r.value);
    return true;
}

}  // namespace

std::string cmdCheck(Context& c) {
    vorn::Inspection in;
    if (std::string err; !inspect(c, in, err)) return err;
    if (!c.args.quiet) {
        for (const vorn::Finding& f : in.findings) {
            const char* tag = f.severity == vorn::Finding::Severity::Warning ? "warning: " : "";
            std::fprintf(c.out, "%s%s\n", tag, f.text.c_str());
        }
        if (!in.error.empty()) std::fprintf(c.out, "%s\n", in.error.c_str());
    }
    const size_t problems = in.problems(), warnings = in.warnings();
    if (problems == 0 && warnings == 0) {
        if (!c.args.quiet) std::fprintf(c.out, "ok\n");
        return "";
    }
    c.failStatus = kStatusProblems;
    c.quietFailure = c.args.quiet;
    if (warnings == 0) return counted(problems, "problem", "problems") + " found";
    if (problems == 0) return counted(warnings, "warning", "warnings") + " found";
    return counted(problems, "problem", "problems") + " and " +
           counted(warnings, "warning", "warnings") + " found";
}

std::string cmdInfo(Context& c) {
    vorn::Inspection in;
    if (std::string err; !inspect(c, in, err)) return err;
    if (!in.error.empty()) return in.error;
    const vorn::Figures& s = in.figures;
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
    if (size_t n = in.problems() + in.warnings(); n > 0)
        row("problems", num(n) + " (see vornctl check)");
    return "";
}

}  // namespace vornctl
