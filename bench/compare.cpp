// The Vorn engine side by side with LMDB: the same workloads on both, alternating the
// engines run by run, each run on a fresh file in one folder, medians compared.
//
//   bench_compare [--n N] [--runs R] [--only NAME[,NAME]] [--json FILE] [--dir DIR]
//                 [--engine both|vorn|lmdb] [--value-size BYTES]
//
// Keys are 8-byte big-endian integers, values 100 bytes unless --value-size says
// otherwise; commits are durable unless the workload's name says otherwise. Every run checks what
// it wrote or read, untimed for writes and from the timed pass itself for reads, and stops the
// program on a mismatch.
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare_common.h"
#include "compare_lmdb.h"
#include "compare_vorn.h"

namespace compare {
namespace {

namespace fs = std::filesystem;

// Selects the case in runOnce. Workloads that differ in one argument, such as the key order or the
// sync mode, share a case there, so a new kind needs a case as well as a row in kWorkloads.
enum class Kind {
    SeqPut,
    RandPut,
    SeqPutNoSync,
    RandGet,
    SeqGet,
    Scan,
    SmallCommits,
    DeleteHalf,
    Seek,
    RevScan,
    NestedGet,
    Count,
    Mixed,
};

// The name serves as the --only argument, the table label, the JSON key and the start of the run's
// file name.
struct Workload {
    Kind kind;
    const char* name;
};

// Config::only and Row point into this table, and its order is the running order when --only is
// not given.
constexpr Workload kWorkloads[] = {
    {Kind::SeqPut, "seq_put"},
    {Kind::RandPut, "rand_put"},
    {Kind::SeqPutNoSync, "seq_put_nosync"},
    {Kind::RandGet, "rand_get"},
    {Kind::SeqGet, "seq_get"},
    {Kind::Scan, "scan"},
    {Kind::SmallCommits, "small_commits"},
    {Kind::DeleteHalf, "delete_half"},
    {Kind::Seek, "seek"},
    {Kind::RevScan, "rev_scan"},
    {Kind::NestedGet, "nested_get"},
    {Kind::Count, "count"},
    {Kind::Mixed, "mixed"},
};

// The defaults hold for options not given. An empty json means no JSON file, and an empty dir
// means the system's temporary folder.
struct Config {
    uint64_t n = 1000000;
    int runs = 5;
    // Empty until parseArgs has read the whole command line; it then holds at least one workload.
    std::vector<const Workload*> only;
    std::string json;
    std::string dir;
    bool vorn = true;
    bool lmdb = true;
    uint64_t valueSize = 100;
};

// Key orders and the tallies the checks expect, made once for all runs.
struct Plan {
    // The key lists the workloads are fed with; shuf has the keys of asc in another order, so both
    // fill a file with the same content.
    std::vector<uint64_t> asc, shuf, evens, small, nestedShuf;
    // What a correct engine must answer, worked out from the key lists alone and without either
    // engine.
    Tally full, fullGets, smallScan, afterDelete, nestedGets, mixedReads, mixedScan;
    uint64_t nestedPer, mixedLoops;

    // Needs n of at least 1, which parseCount ensures: n - 1 would wrap and l % n would divide by
    // zero. The two std::max calls keep at least one key per nested bucket and a minimum number of
    // mixed loops when n is small.
    explicit Plan(uint64_t n)
        : asc(ascending(n)),
          shuf(shuffled(n)),
          evens(compare::evens(n)),
          small(ascending(kSmallCommits)),
          nestedPer(std::max<uint64_t>(1, n / kNestedBuckets)),
          mixedLoops(std::max<uint64_t>(kMixedMinLoops, n / kMixedSteps)) {
        full = expectedScan(asc);
        fullGets = expectedGets(asc);
        smallScan = expectedScan(small);
        // The keys left once evens are deleted: for n = 10 these are 1, 3, 5, 7 and 9, which is n
        // / 2 of them.
        std::vector<uint64_t> odds;
        odds.reserve(n / 2);
        for (uint64_t i = 1; i < n; i += 2) odds.push_back(i);
        afterDelete = expectedScan(odds);
        // Sized by whole buckets and not by n, so a remainder of n / kNestedBuckets is left out.
        nestedShuf = shuffled(kNestedBuckets * nestedPer);
        nestedGets = expectedGets(nestedShuf);
        // The mixed loop's puts append keys n, n + 1, ...: the keys stay 0 .. top, and a
        // loop reads from its seek key up to kMixedSteps further or to top.
        uint64_t top = n - 1;
        for (uint64_t l = 0; l < mixedLoops; ++l) {
            // The last loop of each group of kMixedPutEvery is a put: with a group of 4 these
            // would be loops 3, 7 and 11. It raises top before the later loops read, so the order
            // of loops matters to the tally.
            if (l % kMixedPutEvery == kMixedPutEvery - 1) {
                ++top;
                continue;
            }
            // Wraps round because mixedLoops can be larger than n. A put loop uses up its index
            // too, so its entry of shuf is passed over.
            const uint64_t s = shuf[l % n];
            // Both ends count: a read that does not reach top covers its seek key and kMixedSteps
            // more, so kMixedSteps + 1 pairs.
            for (uint64_t k = s; k <= std::min(top, s + kMixedSteps); ++k) {
                mixedReads.good++;
                // A pair adds twice its key to the sum: key 7 adds 14.
                mixedReads.sum += 2 * k;
            }
        }
        // Keys 0 to top are top + 1 keys, hence the one added.
        mixedScan = expectedScan(ascending(top + 1));
    }
};

// Gives the wall time of one call of f in seconds. Whatever f finds out leaves through its
// captures, so the caller can check it after the clock has stopped.
template <class F>
double timed(F&& f) {
    // Dirty pages of earlier runs would otherwise be written back during this one.
    ::sync();
    // Read after the sync, so that writing back old pages is not counted.
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ends the program at the first mismatch, so no timing of a wrong answer reaches the table.
// std::exit does not unwind the stack: the stores' destructors are skipped, and the folder goes
// through the handler that run registered.
void expect(const char* engine, const Workload& w, const Tally& got, const Tally& want) {
    if (got == want) return;
    std::fprintf(
        stderr,
        "compare: %s: %s: wrong result: %llu good pairs (want %llu), sum %llu "
        "(want %llu), %s\n",
        engine, w.name, static_cast<unsigned long long>(got.good),
        static_cast<unsigned long long>(want.good), static_cast<unsigned long long>(got.sum),
        static_cast<unsigned long long>(want.sum), got.ordered ? "in order" : "out of order");
    std::exit(1);
}

// Fills a fresh file with every key ascending, without syncs, and closes it: the
// untimed starting point of the read and delete workloads.
template <class Store>
void preload(const std::string& path, const Plan& plan) {
    // The true turns syncs off. Closing at the end lets the measured store open the file anew in
    // its own sync mode.
    Store s(path, true, plan.asc.size());
    s.putBatches(plan.asc, kBatch);
    s.close();
}

// Opens a preloaded file and walks it once, untimed and checked. Vorn's first writable
// transaction checks the whole file, which maps in every page; without this walk LMDB
// alone would pay its page faults in the timed part.
template <class Store>
void warm(Store& s, const Workload& w, const Plan& plan) {
    // Also proves that preload stored every pair before anything is timed.
    expect(Store::kName, w, s.scan(), plan.full);
}

// One run of one workload on one engine; bytes is the size of the closed database file.
struct RunResult {
    double seconds = 0;
    uint64_t bytes = 0;
};

// Runs one workload once. Both engines go through this same body, so a Store must offer the same
// constructor, kName, sideFile and operations as the other. Each case sets up untimed, times one
// operation, checks the outcome and closes the store; the shared end measures and removes the
// file.
template <class Store>
RunResult runOnce(const Workload& w, const Plan& plan, const std::string& path) {
    const uint64_t n = plan.asc.size();
    RunResult r;
    switch (w.kind) {
        case Kind::SeqPut:
        case Kind::RandPut:
        case Kind::SeqPutNoSync: {
            // Syncs are off for SeqPutNoSync alone; the other two pay for durable commits.
            Store s(path, w.kind == Kind::SeqPutNoSync, n);
            const auto& keys = w.kind == Kind::RandPut ? plan.shuf : plan.asc;
            r.seconds = timed([&] { s.putBatches(keys, kBatch); });
            // The scan reads in key order whatever the order of the puts, so one expected tally
            // serves all three kinds.
            expect(Store::kName, w, s.scan(), plan.full);
            s.close();
            break;
        }
        case Kind::RandGet:
        case Kind::SeqGet: {
            preload<Store>(path, plan);
            Store s(path, false, n);
            warm(s, w, plan);
            // fullGets was made from the ascending keys but checks both orders, so the tally of
            // getAll must not depend on the order of the keys.
            const auto& keys = w.kind == Kind::RandGet ? plan.shuf : plan.asc;
            Tally t;
            r.seconds = timed([&] { t = s.getAll(keys); });
            expect(Store::kName, w, t, plan.fullGets);
            s.close();
            break;
        }
        case Kind::Scan: {
            preload<Store>(path, plan);
            Store s(path, false, n);
            warm(s, w, plan);
            Tally t;
            r.seconds = timed([&] { t = s.scan(); });
            expect(Store::kName, w, t, plan.full);
            s.close();
            break;
        }
        case Kind::SmallCommits: {
            Store s(path, false, n);
            // A batch of one key makes each put a commit of its own, with syncs on. The file
            // starts empty, so the scan must find the small keys and nothing else.
            r.seconds = timed([&] { s.putBatches(plan.small, 1); });
            expect(Store::kName, w, s.scan(), plan.smallScan);
            s.close();
            break;
        }
        case Kind::DeleteHalf: {
            preload<Store>(path, plan);
            Store s(path, false, n);
            warm(s, w, plan);
            // Removes the even keys, and the untimed scan after it must find just the odd ones.
            r.seconds = timed([&] { s.deleteBatches(plan.evens, kBatch); });
            expect(Store::kName, w, s.scan(), plan.afterDelete);
            s.close();
            break;
        }
        case Kind::Seek:
        case Kind::RevScan: {
            preload<Store>(path, plan);
            Store s(path, false, n);
            warm(s, w, plan);
            Tally t;
            if (w.kind == Kind::Seek) {
                r.seconds = timed([&] { t = s.seekAll(plan.shuf); });
                // Each key sought is in the file, so the seeks must land on the same pairs that
                // gets would find.
                expect(Store::kName, w, t, plan.fullGets);
            } else {
                r.seconds = timed([&] { t = s.scanBack(); });
                // Checked against the tally of a forward scan, so scanBack must report its walk
                // from the end in the same terms.
                expect(Store::kName, w, t, plan.full);
            }
            s.close();
            break;
        }
        case Kind::NestedGet: {
            {
                // This workload needs nested buckets and so builds its own file instead of calling
                // preload. The inner block ends this store before the second one opens the same
                // path.
                Store s(path, true, n);
                s.putNested(plan.nestedPer);
                s.close();
            }
            Store s(path, false, n);
            Tally t = s.getNested(plan.nestedShuf, plan.nestedPer);  // untimed, as warm()
            expect(Store::kName, w, t, plan.nestedGets);
            // Overwrites the tally of the warming pass, so the check below is on the timed one.
            r.seconds = timed([&] { t = s.getNested(plan.nestedShuf, plan.nestedPer); });
            expect(Store::kName, w, t, plan.nestedGets);
            s.close();
            break;
        }
        case Kind::Count: {
            preload<Store>(path, plan);
            Store s(path, false, n);
            warm(s, w, plan);
            Tally t;
            // A count yields no keys or values, so the sum keeps its initial value and the
            // expected tally has n pairs and a sum of 0.
            r.seconds = timed([&] { t.good = s.count(); });
            expect(Store::kName, w, t, Tally{n, 0, true});
            s.close();
            break;
        }
        case Kind::Mixed: {
            preload<Store>(path, plan);
            Store s(path, false, n);
            warm(s, w, plan);
            Tally t;
            // The last argument is the first free key: the preloaded file ends at n - 1, and Plan
            // expects the puts to go on from n.
            r.seconds = timed([&] { t = s.mixed(plan.shuf, plan.mixedLoops, n); });
            expect(Store::kName, w, t, plan.mixedReads);
            // The reads alone would not show a lost put near the end, so the final content is
            // checked as well.
            expect(Store::kName, w, s.scan(), plan.mixedScan);
            s.close();
            break;
        }
    }
    // Taken after the case has closed its store and before the file is removed. A side file is
    // removed too but not counted in the size.
    r.bytes = fs::file_size(path);
    fs::remove(path);
    if (std::string side = Store::sideFile(path); !side.empty()) fs::remove(side);
    return r;
}

// The timings of one engine on one workload. It stays empty when --engine leaves that engine out,
// and median, min and max need at least one run, so callers ask empty() first.
struct Series {
    std::vector<double> seconds;
    uint64_t bytes = 0;  // of the last run; the workloads are deterministic

    bool empty() const { return seconds.empty(); }
    double median() const {
        // Sorts a copy, which keeps the runs in the order they were made.
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        size_t m = s.size() / 2;
        // Five runs give the third smallest. Four runs of 1, 2, 3 and 10 s have m = 2 and give (2
        // + 3) / 2 = 2.5 s.
        return s.size() % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
    }
    double min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double max() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

struct Row {
    const Workload* workload;
    Series vorn, lmdb;

    // Below 1 means that Vorn was faster: 0.8 s against 1.0 s gives 0.80. There is no ratio when
    // one engine did not run or when the divisor would be zero.
    std::optional<double> ratio() const {
        if (vorn.empty() || lmdb.empty() || lmdb.median() <= 0) return std::nullopt;
        return vorn.median() / lmdb.median();
    }
};

// Changes unit at one second: 0.0123 gives "12.3 ms" and 2.5 gives "2.500 s".
std::string seconds(double s) {
    char buf[32];
    if (s < 1) {
        std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
    } else {
        std::snprintf(buf, sizeof buf, "%.3f s", s);
    }
    return buf;
}

// Counts in units of 1024 * 1024 bytes: 1572864 gives "1.5 MiB".
std::string mebibytes(uint64_t b) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(b) / (1024.0 * 1024.0));
    return buf;
}

std::string span(const Series& s) {
    return s.empty() ? "-" : seconds(s.min()) + " - " + seconds(s.max());
}

// Goes to stdout while progress and notes go to stderr, so the table can be redirected alone. The
// column widths stand in both format strings and must change together.
void printTable(const std::vector<Row>& rows) {
    std::printf("%-15s %11s %23s %11s %23s %7s %11s %11s\n", "workload", "vorn", "vorn min-max",
                "lmdb", "lmdb min-max", "ratio", "vorn file", "lmdb file");
    for (const Row& r : rows) {
        auto cell = [](const Series& s) {
            return s.empty() ? std::string("-") : seconds(s.median());
        };
        auto size = [](const Series& s) {
            return s.empty() ? std::string("-") : mebibytes(s.bytes);
        };
        // The dash stays when there is no ratio.
        char ratio[16] = "-";
        if (auto q = r.ratio()) std::snprintf(ratio, sizeof ratio, "%.2f", *q);
        // The strings behind the c_str() calls are temporaries that live until this printf has
        // returned.
        std::printf("%-15s %11s %23s %11s %23s %7s %11s %11s\n", r.workload->name,
                    cell(r.vorn).c_str(), span(r.vorn).c_str(), cell(r.lmdb).c_str(),
                    span(r.lmdb).c_str(), ratio, size(r.vorn).c_str(), size(r.lmdb).c_str());
    }
}

// Writes one object with a member per workload, and null where an engine did not run. Names go in
// unescaped, so those in kWorkloads must stay free of quotes and backslashes.
void writeJson(const std::string& file, const std::vector<Row>& rows) {
    std::ofstream out(file);
    auto num = [](std::optional<double> v) {
        if (!v) return std::string("null");
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.6g", *v);
        return std::string(buf);
    };
    auto med = [](const Series& s) { return s.empty() ? std::nullopt : std::optional(s.median()); };
    auto lo = [](const Series& s) { return s.empty() ? std::nullopt : std::optional(s.min()); };
    auto hi = [](const Series& s) { return s.empty() ? std::nullopt : std::optional(s.max()); };
    auto size = [](const Series& s) {
        return s.empty() ? std::string("null") : std::to_string(s.bytes);
    };
    out << "{\n";
    // The comma is left off after the last row, since JSON allows none there.
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        out << "  \"" << r.workload->name << "\": {\"vorn_s\": " << num(med(r.vorn))
            << ", \"lmdb_s\": " << num(med(r.lmdb)) << ", \"ratio\": " << num(r.ratio())
            << ", \"vorn_bytes\": " << size(r.vorn) << ", \"lmdb_bytes\": " << size(r.lmdb)
            << ", \"vorn_min_s\": " << num(lo(r.vorn)) << ", \"vorn_max_s\": " << num(hi(r.vorn))
            << ", \"lmdb_min_s\": " << num(lo(r.lmdb)) << ", \"lmdb_max_s\": " << num(hi(r.lmdb))
            << "}" << (i + 1 < rows.size() ? "," : "") << "\n";
    }
    out << "}\n";
    // A stream that failed stays failed, so this one test covers a file that could not be opened
    // as well as a write that went wrong.
    if (!out.flush()) die("compare", "--json", "cannot write " + file);
}

// Does not return, so the parsers can call it in the middle of a check and need no error value.
// Status 2 sets a bad command line apart from the 1 of a wrong result; --help ends here too.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "compare: %s\nusage: bench_compare [--n N] [--runs R] [--only NAME[,NAME]] "
                 "[--json FILE] [--dir DIR] [--engine both|vorn|lmdb] [--value-size BYTES]\n"
                 "workloads:",
                 why);
    for (const Workload& w : kWorkloads) std::fprintf(stderr, " %s", w.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

uint64_t parseCount(std::string_view s, const char* flag) {
    uint64_t v = 0;
    bool digits = false;
    for (char c : s) {
        if (c == ',' || c == '_') continue;  // 1,000,000 reads as it is written
        // Tests v before it is multiplied. The limit is 1844674407370955160, and ten times that
        // plus 9 still fits in 64 bits; the price is that the six largest 64-bit numbers are
        // refused.
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10)
            usage((std::string("bad ") + flag).c_str());
        v = v * 10 + static_cast<uint64_t>(c - '0');
        digits = true;
    }
    // The digits flag catches an empty value or one of separators alone. Zero is refused because
    // no pairs, or no runs, would leave nothing to measure.
    if (!digits || v == 0) usage((std::string("bad ") + flag).c_str());
    return v;
}

// Apart from --help and -h, options take a value, after "=" or as the next argument. If one is
// repeated the last value wins, but --only adds to the list.
Config parseArgs(int argc, char** argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        std::string_view v;
        // "--n=5" splits into "--n" and "5" here. The views point into argv, which outlives them.
        if (auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
            v = a.substr(eq + 1);
            a = a.substr(0, eq);
        } else if (a == "--help" || a == "-h") {
            usage("the engine and LMDB side by side");
        } else if (i + 1 < argc) {
            // Taken even if it looks like an option, and before the name is known to be valid: an
            // unknown option at the very end is reported as missing its value.
            v = argv[++i];
        } else {
            usage((std::string("missing value for ") + std::string(a)).c_str());
        }
        if (a == "--n") {
            c.n = parseCount(v, "--n");
        } else if (a == "--runs") {
            // Capped at 1000 before the cast, so the number fits an int.
            c.runs = static_cast<int>(std::min<uint64_t>(parseCount(v, "--runs"), 1000));
        } else if (a == "--value-size") {
            c.valueSize = parseCount(v, "--value-size");
            if (c.valueSize < kMinValueSize || c.valueSize > (uint64_t{1} << 24)) {
                // The limits are written out by hand here and must follow the test above; 1 << 24
                // is 16777216.
                usage("--value-size takes 9 to 16777216 bytes");
            }
        } else if (a == "--json") {
            c.json = v;
        } else if (a == "--dir") {
            c.dir = v;
        } else if (a == "--engine") {
            c.vorn = v == "both" || v == "vorn";
            c.lmdb = v == "both" || v == "lmdb";
            // Any other word has left both flags false.
            if (!c.vorn && !c.lmdb) usage("--engine takes both, vorn or lmdb");
        } else if (a == "--only") {
            while (!v.empty()) {
                // Cuts off one name per turn: "scan,count" gives "scan" and leaves "count", whose
                // turn empties v and ends the loop. A comma at the end is harmless, but two in a
                // row make an empty name, which is refused.
                std::string_view name = v.substr(0, v.find(','));
                v = name.size() < v.size() ? v.substr(name.size() + 1) : std::string_view();
                auto it = std::find_if(std::begin(kWorkloads), std::end(kWorkloads),
                                       [&](const Workload& w) { return name == w.name; });
                if (it == std::end(kWorkloads)) usage(("no workload " + std::string(name)).c_str());
                // Comparing pointers is enough, as they all point into kWorkloads. A workload
                // listed twice would run twice and repeat its key in the JSON.
                if (std::find(c.only.begin(), c.only.end(), it) == c.only.end())
                    c.only.push_back(it);
            }
        } else {
            usage(("unknown option " + std::string(a)).c_str());
        }
    }
    // Also reached by an empty "--only=", which therefore runs everything.
    if (c.only.empty()) {
        for (const Workload& w : kWorkloads) c.only.push_back(&w);
    }
    return c;
}

// A private folder for the run's files, on the disk of --dir or the temporary folder.
fs::path makeFolder(const Config& c) {
    fs::path base = c.dir.empty() ? fs::temp_directory_path() : fs::path(c.dir);
    // mkdtemp replaces the six X's in place, so the template must be a string of its own that can
    // be written to.
    std::string tmpl = (base / "vorn-compare-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) die("compare", "mkdtemp", std::strerror(errno));
    struct statfs st {};
    // A memory file system makes every sync free and hides the cost of durability.
    constexpr long kTmpfsMagic = 0x01021994;
    // A failing statfs merely leaves out the note; the run goes on either way.
    if (statfs(tmpl.c_str(), &st) == 0 && st.f_type == kTmpfsMagic) {
        std::fprintf(stderr, "compare: note: %s is in memory (tmpfs); syncs cost nothing there\n",
                     tmpl.c_str());
    }
    return tmpl;
}

// The run's folder, removed also when a failed check ends the program early.
fs::path gFolder;

// Called at the end of run and again at exit, where an empty gFolder makes it do nothing. The
// error_code form does not throw on a failed removal, which would terminate the program inside an
// exit handler.
void removeFolder() {
    std::error_code ec;
    if (!gFolder.empty()) fs::remove_all(gFolder, ec);
}

int run(int argc, char** argv) {
    Config c = parseArgs(argc, argv);
    // A global, set before the plan and the first store are made, so the whole program run uses
    // one value size.
    gValueSize = static_cast<size_t>(c.valueSize);
    const fs::path folder = gFolder = makeFolder(c);
    // Registered once gFolder has been constructed, so at exit the handler runs before gFolder is
    // destroyed.
    std::atexit(removeFolder);
    std::fprintf(stderr, "compare: %llu pairs, %llu-byte values, %d runs each, files in %s\n",
                 static_cast<unsigned long long>(c.n), static_cast<unsigned long long>(c.valueSize),
                 c.runs, folder.c_str());
    // Built once and before any timing, then shared read-only by the runs of both engines.
    Plan plan(c.n);
    std::vector<Row> rows;
    for (const Workload* w : c.only) {
        Row row{w, {}, {}};
        for (int i = 0; i < c.runs; ++i) {
            // Alternate which engine goes first, so neither always runs on a cooler cache.
            for (int turn = 0; turn < 2; ++turn) {
                // True for turn 0 of even runs and turn 1 of odd ones: run 0 goes Vorn, LMDB and
                // run 1 goes LMDB, Vorn.
                bool vornTurn = (turn == 0) == (i % 2 == 0);
                // Skips the turn of an engine that was not asked for, which leaves its Series
                // empty.
                if (vornTurn ? !c.vorn : !c.lmdb) continue;
                // Workload, run number and engine make the name unique, so a run does not meet
                // another's file.
                std::string path = (folder / (std::string(w->name) + "-" + std::to_string(i) +
                                              (vornTurn ? ".vorn" : ".mdb")))
                                       .string();
                RunResult r = vornTurn ? runOnce<VornStore>(*w, plan, path)
                                       : runOnce<LmdbStore>(*w, plan, path);
                Series& s = vornTurn ? row.vorn : row.lmdb;
                s.seconds.push_back(r.seconds);
                s.bytes = r.bytes;
                std::fprintf(stderr, "  %-15s run %d/%d %s %s\n", w->name, i + 1, c.runs,
                             vornTurn ? "vorn" : "lmdb", seconds(r.seconds).c_str());
            }
        }
        rows.push_back(std::move(row));
    }
    // Frees the disk before the results are printed; clearing the path then leaves the exit
    // handler nothing to do.
    removeFolder();
    gFolder.clear();
    printTable(rows);
    // Comes after the table, so a JSON file that cannot be written does not cost the printed
    // results.
    if (!c.json.empty()) writeJson(c.json, rows);
    return 0;
}

}  // namespace
}  // namespace compare

int main(int argc, char** argv) {
    return compare::run(argc, argv);
}
