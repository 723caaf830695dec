// Arbitrary bytes as a file, read two ways: the inspection that check runs, and the engine
// reading every bucket. A file that check passes must read whole and the same both ways.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "targets.h"
#include "vorn/examine.h"
#include "vorn/vorn.h"

namespace fuzz {
namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "check passed a file the engine reads wrong: %s\n", what.c_str());
    std::abort();
}

std::string scratchFile(const uint8_t* data, size_t size) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("vorn-fuzz-check-" + std::to_string(getpid())))
            .string();
    static const bool removeAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removeAtExit;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

struct Counts {
    uint64_t buckets = 0;
    uint64_t pairs = 0;
};

// Walks every bucket with an explicit stack, forwards and backwards; keys must rise,
// both walks must agree, and no read may meet damage.
Counts readAll(vorn::Tx& tx) {
    Counts n;
    std::vector<vorn::Bucket*> todo;
    vorn::Error e = tx.ForEach([&](vorn::Bytes, vorn::Bucket* b) {
        // A plain pair at the top, as files of other programs may hold.
        if (b == nullptr) ++n.pairs;
        if (b != nullptr) todo.push_back(b);
        return vorn::Error();
    });
    if (e) finding("top level: " + std::string(e.message()));
    while (!todo.empty()) {
        vorn::Bucket* b = todo.back();
        todo.pop_back();
        ++n.buckets;
        std::vector<std::string> forward;
        vorn::Cursor c = b->Cursor();
        for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next()) {
            if (!forward.empty() && !(forward.back() < kv.first.view()))
                finding("keys out of order after " + forward.back());
            forward.push_back(kv.first.str());
            if (kv.second.isNull()) {
                vorn::Bucket* sub = b->SubBucket(kv.first.view());
                if (sub == nullptr) finding("a nested bucket that does not open");
                todo.push_back(sub);
            } else {
                ++n.pairs;
            }
        }
        if (c.Err()) finding("forward walk: " + std::string(c.Err().message()));
        size_t i = forward.size();
        for (auto kv = c.Last(); !kv.first.isNull(); kv = c.Prev()) {
            if (i == 0 || forward[--i] != kv.first.view()) finding("the walk back differs");
        }
        if (i != 0 || c.Err()) finding("the walk back ended early");
    }
    if (tx.Err()) finding(std::string(tx.Err().message()));
    return n;
}

}  // namespace

int checkRead(const uint8_t* data, size_t size) {
    const std::string path = scratchFile(data, size);
    const vorn::Inspection in = vorn::Inspect(path);
    if (!in.error.empty() || in.problems() > 0) return 0;  // check speaks of the damage
    vorn::Options o;
    o.ReadOnly = true;
    auto r = vorn::Open(path, 0600, &o);
    if (r.err) finding("Open refuses it: " + std::string(r.err.message()));
    if (r.value->Damage())
        finding("Open shows an older state: " + std::string(r.value->Damage().message()));
    Counts n;
    vorn::Error e = r.value->View([&](vorn::Tx& tx) {
        n = readAll(tx);
        if (!tx.Check().empty()) finding("the engine's own check finds a problem");
        return vorn::Error();
    });
    if (e) finding(std::string(e.message()));
    if (n.pairs != in.figures.pairs || n.buckets != in.figures.buckets) {
        finding("check counts " + std::to_string(in.figures.buckets) + " buckets and " +
                std::to_string(in.figures.pairs) + " pairs, the engine reads " +
                std::to_string(n.buckets) + " and " + std::to_string(n.pairs));
    }
    // The sizes of a file check passes: every page of the tree once, the rest as check
    // counts it, the rows adding up to the file.
    e = r.value->View([&](vorn::Tx& tx) {
        vorn::SpaceWalk w(tx);
        if (vorn::Error se = w.Step(tx, 0)) finding("sizing fails: " + std::string(se.message()));
        const vorn::SpaceFile& f = w.File();
        const vorn::Figures& g = in.figures;
        const uint64_t P = g.pageSize;
        const vorn::SpaceBucket& top = w.Buckets().at(0);
        if (f.treeBytes != (g.branchPages + g.leafPages + g.overflowPages) * P ||
            f.freeBytes + f.pendingBytes != g.freePages * P ||
            f.freelistBytes != g.freelistPages * P ||
            f.unreachableBytes != g.unreachablePages * P || top.allPairs != g.pairs ||
            top.allBuckets != g.buckets)
            finding("the sizes differ from check's figures");
        if (f.treeBytes + f.metaBytes + f.freelistBytes + f.freeBytes + f.pendingBytes +
                f.tailBytes + f.unreachableBytes !=
            f.fileSize)
            finding("the sizes do not add up to the file");
        return vorn::Error();
    });
    if (e) finding(std::string(e.message()));
    (void)r.value->Close();
    return 0;
}

}  // namespace fuzz
