// A table of damaged files, each made from a small valid file by writing bytes at offsets
// computed from the file format. Every one must give an error from Open or from reading
// the whole tree (naming the page where a page is damaged), or, where the damage is in a
// meta page, fall back to an intact committed state. Each case runs in a child process so
// that a crash, a stop or a hang is reported as such.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image_builder.h"
#include "vorn/engine_test_util.h"
#include "vorn/vorn.h"

namespace vorn {
namespace {

using ::testutil::Layout;
using testutil::MBucket;
using ::testutil::PageInfo;

// ---- the valid file ----

struct Base {
    // Bytes of the closed database file. Each case damages its own copy, so this one must stay as
    // buildBase left it.
    std::string image;
    // Page size reported by the database. Every page offset in the table is a page id times this.
    uint32_t P = 0;
    Layout lay;
    std::string lastTree;  // serialized tree of the current meta
    std::string prevTree;  // serialized tree of the older meta
};

// Four-digit padding keeps byte order equal to numeric order for the indexes used here: a0009
// sorts before a0010. The layout lookups and probe keys rely on such predictable keys.
std::string num(const char* prefix, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04d", prefix, i);
    return buf;
}

// Two commits, so that both meta pages hold valid states.
Base buildBase(const std::string& path) {
    // The same content is built twice, in the database and in the model m, and m is serialized
    // after each commit. Those two strings are later the only trees a damaged file may give when a
    // case accepts a committed state. If an open fails the result has an empty image, which SetUp
    // turns into a fatal failure.
    Base base;
    Options strict;
    strict.StrictMode = true;
    auto r = Open(path, 0600, &strict);
    EXPECT_FALSE(r.err) << r.err.message();
    if (r.err) return base;
    auto& db = *r.value;
    // A deque does not move its elements on push_back, so the views that keep returns stay valid
    // as more strings are added. It is declared outside both Update calls and so outlives both
    // transactions.
    std::deque<std::string> arena;
    auto keep = [&](std::string s) -> std::string_view {
        arena.push_back(std::move(s));
        return arena.back();
    };
    MBucket m;
    Error e = db.Update([&](Tx& tx) -> Error {
        auto a = tx.CreateBucket("alpha");
        if (a.err) return a.err;
        // Counting a 16-byte element, a 5-byte key and a 60-byte value, 150 pairs take 12150
        // bytes. With 4096-byte pages that is more than one leaf can hold, which gives alpha the
        // branch page that SetUp looks for.
        for (int i = 0; i < 150; ++i) {
            std::string v(60, static_cast<char>('a' + i % 26));
            m.subs["alpha"].pairs[num("a", i)] = v;
            if (Error pe = a.value->Put(keep(num("a", i)), keep(v))) return pe;
        }
        // Three tiny pairs keep this bucket small enough to be stored inside alpha's leaf. The
        // inline bucket cases depend on that, since they write into the page held in its value.
        auto inl = a.value->CreateBucket("inl");
        if (inl.err) return inl.err;
        for (int i = 0; i < 3; ++i) {
            m.subs["alpha"].subs["inl"].pairs[num("i", i)] = "tiny";
            if (Error pe = inl.value->Put(keep(num("i", i)), "tiny")) return pe;
        }
        auto b = tx.CreateBucket("beta");
        if (b.err) return b.err;
        // Larger than a 4096-byte page, so the leaf holding it needs overflow pages. SetUp finds
        // beta's leaf by its overflow count, and one short-file case cuts the file within it.
        m.subs["beta"].pairs["big"] = std::string(10000, 'B');
        return b.value->Put("big", keep(std::string(10000, 'B')));
    });
    EXPECT_FALSE(e) << e.message();
    base.prevTree = testutil::serialize(m);
    e = db.Update([&](Tx& tx) -> Error {
        auto g = tx.CreateBucket("gamma");
        if (g.err) return g.err;
        // Subscripting alone adds the empty bucket to the model; without it the model would lack
        // gamma and no longer match the file.
        m.subs["gamma"];
        vorn::Bucket* b = tx.Bucket("beta");
        if (b == nullptr) return errorf("beta missing");
        auto d = b->CreateBucket("deep");
        if (d.err) return d.err;
        // 80 pairs of 16 + 5 + 100 bytes make 9680 bytes, enough for a second branch page at a
        // page size of 4096. The case with two branches pointing at each other needs one in
        // another bucket than alpha.
        for (int i = 0; i < 80; ++i) {
            std::string v(100, static_cast<char>('0' + i % 10));
            m.subs["beta"].subs["deep"].pairs[num("d", i)] = v;
            if (Error pe = d.value->Put(keep(num("d", i)), keep(v))) return pe;
        }
        return Error();
    });
    EXPECT_FALSE(e) << e.message();
    // The two serialized trees differ by gamma and beta's deep, so a case can tell which commit
    // was read.
    base.lastTree = testutil::serialize(m);
    base.P = static_cast<uint32_t>(db.PageSize());
    EXPECT_FALSE(db.Close());
    // Read after Close, so that the image is the file as the database finally left it.
    base.image = ::testutil::readFile(path);
    base.lay = ::testutil::readLayout(base.image, base.P);
    return base;
}

// ---- running one case in a child process ----

struct Probe {
    // Outermost name first: {"alpha", "inl"} means inl within alpha. It must hold at least one
    // name, because runChild takes element 0 with at().
    std::vector<std::string> bucket;  // path of the bucket to write into
    std::string key;                  // a key whose search crosses the damaged page
};

// What one case produced. The child fills in all but failure and sends it as text; the parent
// rebuilds it and adds failure. An empty error string means success, so runChild replaces an empty
// message with a visible one.
struct Outcome {
    std::string failure;  // crash, stop or hang: what the parent saw
    std::string openErr, viewErr, probeErr;
    bool openCorrupt = false, viewCorrupt = false, probeCorrupt = false;
    // probeWrote is set only when the probe's Update failed and the file's bytes still changed; a
    // committed probe leaves it false.
    bool probeRan = false, probeWrote = false;
    std::string tree, check, checkAfterProbe;
    std::string checkDamaged;  // Check() of the file as it was opened, whatever View said
};

// Writes the length, a colon and the raw bytes, so that a field may hold colons, digits or
// newlines without escaping. "abc" becomes 3:abc and an empty string becomes 0: with nothing after
// it.
void putField(std::string& out, std::string_view s) {
    out += std::to_string(s.size());
    out += ':';
    out += s;
}
// Reads one field at position at and moves at past it. In "3:abc0:" from 0 the colon is at 1 and
// the length is 3, so it returns abc and leaves at on 5, where the next field starts. With no
// colon left it returns an empty string and does not move.
std::string takeField(const std::string& in, size_t& at) {
    size_t colon = in.find(':', at);
    if (colon == std::string::npos) return "";
    size_t n = std::stoul(in.substr(at, colon - at));
    std::string s = in.substr(colon + 1, n);
    at = colon + 1 + n;
    return s;
}

// The child's whole work: open the file, read the tree, run Check, try the probe if there is one,
// and return the outcome as text. A failed Open skips the rest, so the view and probe fields then
// stay empty and probeRan stays false.
std::string runChild(const std::string& path, const std::optional<Probe>& probe) {
    Outcome o;
    auto r = Open(path, 0600);
    if (r.err) {
        o.openErr = std::string(r.err.message());
        o.openErr = o.openErr.empty() ? "(empty message)" : o.openErr;
        o.openCorrupt = r.err == ErrCorrupt;
    } else {
        DB& db = *r.value;
        MBucket got;
        std::vector<Error> problems;
        // Tree and Check results come from one transaction and so describe the same state. A read
        // error returns before Check runs, which is why Check gets a transaction of its own
        // further down.
        Error e = db.View([&](Tx& tx) -> Error {
            if (Error re = testutil::readTree(tx, got)) return re;
            problems = tx.Check();
            return Error();
        });
        if (e) {
            o.viewErr = std::string(e.message());
            o.viewErr = o.viewErr.empty() ? "(empty message)" : o.viewErr;
            // Kept as a flag because only the message text crosses to the parent, and the error's
            // identity would be lost.
            o.viewCorrupt = e == ErrCorrupt;
        } else {
            o.tree = testutil::serialize(got);
            o.check = testutil::joinErrors(problems);
        }
        // The consistency check must itself cope with the damage, and see it.
        // The damage this meets is what Check reports; View's error adds nothing.
        (void)db.View([&](Tx& tx) -> Error {
            o.checkDamaged = testutil::joinErrors(tx.Check());
            return Error();
        });
        if (probe) {
            o.probeRan = true;
            // Taken before the write so that a failed Update can be shown to have left every byte
            // of the file alone.
            std::string before = ::testutil::readFile(path);
            Error pe = db.Update([&](Tx& tx) -> Error {
                vorn::Bucket* b = tx.Bucket(probe->bucket.at(0));
                // Goes down one bucket per name and stops at the first one missing. The null
                // pointer then becomes an ordinary error from the transaction instead of a crash.
                for (size_t i = 1; b != nullptr && i < probe->bucket.size(); ++i) {
                    b = b->SubBucket(probe->bucket[i]);
                }
                if (b == nullptr) return errorf("probe: bucket not found");
                return b->Put(probe->key, "probe");
            });
            if (pe) {
                o.probeErr = std::string(pe.message());
                o.probeErr = o.probeErr.empty() ? "(empty message)" : o.probeErr;
                o.probeCorrupt = pe == ErrCorrupt;
                o.probeWrote = ::testutil::readFile(path) != before;
            } else {
                (void)db.View([&](Tx& tx) -> Error {  // as above: Check reports the damage
                    o.checkAfterProbe = testutil::joinErrors(tx.Check());
                    return Error();
                });
            }
        }
        EXPECT_FALSE(db.Close());
    }
    // Seven length-prefixed strings, then five characters of 0 or 1. runIsolated reads them back
    // by position, so a field added or moved here must change there in the same way.
    std::string out;
    for (auto* s : {&o.openErr, &o.viewErr, &o.probeErr, &o.tree, &o.check, &o.checkAfterProbe,
                    &o.checkDamaged}) {
        putField(out, *s);
    }
    for (bool b : {o.openCorrupt, o.viewCorrupt, o.probeCorrupt, o.probeRan, o.probeWrote}) {
        out += b ? '1' : '0';
    }
    return out;
}

// Forks a child to run the case and waits for it. The result comes back through a file beside the
// database, and the child's stderr goes to another so that it can be quoted if the child dies.
Outcome runIsolated(const std::string& path, const std::optional<Probe>& probe) {
    const std::string outPath = path + ".out", errPath = path + ".err";
    // Cases reuse the same path. A result left by the previous case would otherwise be taken for
    // this one's if the child died early.
    std::remove(outPath.c_str());
    // The child inherits a copy of the stdio buffers; text still waiting in them could be printed
    // twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
        ::testutil::writeFile(outPath + ".tmp", runChild(path, probe));
        // The result is written under a temporary name and renamed when complete, so the file
        // exists under its final name only if runChild returned and the write was over.
        std::rename((outPath + ".tmp").c_str(), outPath.c_str());
        // Leaves without running exit handlers or static destructors, which belong to the parent's
        // test program.
        _exit(0);
    }
    Outcome o;
    if (pid < 0) {
        o.failure = "fork failed";
        return o;
    }
    int status = 0;
    // A steady clock is not moved by changes to the system time, so the limit stays 30 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG, waitpid returns 0 while the child still runs. The loop polls every 5 ms
    // instead of blocking, so that the deadline can be checked.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child; otherwise it would remain as a zombie until the test program
            // ends.
            waitpid(pid, &status, 0);
            o.failure = "hung (killed after 30 s)";
            return o;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string err = ::testutil::readFile(errPath);
    if (err.size() > 3000) err = err.substr(0, 3000) + "...";
    // Must be tested before the exit status, which has a meaning only for a child that exited
    // normally.
    if (WIFSIGNALED(status)) {
        o.failure = "crashed with signal " + std::to_string(WTERMSIG(status)) + "\n" + err;
        return o;
    }
    // The missing result file also catches a child that ended with status 0 before runChild
    // returned, for instance through a call to exit somewhere below it.
    if (WEXITSTATUS(status) != 0 || !std::filesystem::exists(outPath)) {
        o.failure =
            "stopped the process (exit status " + std::to_string(WEXITSTATUS(status)) + ")\n" + err;
        return o;
    }
    std::string out = ::testutil::readFile(outPath);
    size_t at = 0;
    for (auto* s : {&o.openErr, &o.viewErr, &o.probeErr, &o.tree, &o.check, &o.checkAfterProbe,
                    &o.checkDamaged}) {
        *s = takeField(out, at);
    }
    // The flags follow the last string directly, and at already points there. If the output is too
    // short, the remaining flags become false.
    bool* flags[] = {&o.openCorrupt, &o.viewCorrupt, &o.probeCorrupt, &o.probeRan, &o.probeWrote};
    for (bool* b : flags) *b = at < out.size() && out[at++] == '1';
    return o;
}

// Whether the message names one of the page ids, as a whole number.
bool namesPage(const std::string& msg, const std::vector<uint64_t>& ids) {
    // Rejects a match with a digit on either side. For id 12, "page 112" matches at the second 1
    // but has a digit before it, so the search goes on one character later and fails; "page 12:"
    // is accepted.
    for (uint64_t id : ids) {
        std::string n = std::to_string(id);
        for (size_t at = msg.find(n); at != std::string::npos; at = msg.find(n, at + 1)) {
            bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(msg[at - 1]));
            size_t end = at + n.size();
            bool digitAfter =
                end < msg.size() && std::isdigit(static_cast<unsigned char>(msg[end]));
            if (!digitBefore && !digitAfter) return true;
        }
    }
    return false;
}

// ---- the table ----

enum class Expect {
    Corrupt,       // a damaged page: error from Open, or ErrCorrupt naming the page from View
    AnyError,      // some error from Open or View
    ErrorOrState,  // an error, or one of the committed states read in full
    State,         // one of the committed states, read in full
};

// Gives a damage function its offsets into the image. They come from the layout of the valid file,
// not from the damaged bytes, so a function may make several changes in a row. Writes go to the
// case's own copy through img, while base stays const.
struct Ctx {
    std::string& img;
    const Base& base;
    size_t at(uint64_t pgid) const { return static_cast<size_t>(pgid) * base.P; }
    uint64_t hwm() const { return base.lay.meta.pgid; }
    // Offsets inside page pg of element i's fields.
    size_t el(const PageInfo& pg, int i) const {
        // Elements are 16 bytes each and follow a 16-byte page header. Element 2 of page 3 with
        // 4096-byte pages is at 12288 + 16 + 32 = 12336.
        return at(pg.id) + 16 + 16 * static_cast<size_t>(i);
    }
    void set(size_t off, size_t width, uint64_t v) { ::testutil::setU(img, off, width, v); }
    void zeroPage(uint64_t pgid) {
        // Clears one page of P bytes; overflow pages that follow it keep their content.
        std::fill_n(img.begin() + static_cast<long>(at(pgid)), base.P, '\0');
    }
    size_t meta(int which) const { return static_cast<size_t>(which) * base.P; }
    int current() const { return base.lay.currentMeta; }
    // Recomputes the checksum after the change, so that the field's value is what gets tested.
    // With a stale checksum the meta page would be rejected before the value mattered. Cases that
    // want a bad checksum write to img directly.
    void setMeta(int which, size_t field, size_t width, uint64_t v) {
        set(meta(which) + field, width, v);
        ::testutil::fixMetaChecksum(img, meta(which));
    }
    // Offset of the value of the leaf element holding key in page pg.
    size_t valueOf(const PageInfo& pg, const std::string& key) const {
        // A leaf element stores its key position at +4 and key size at +8, and the position counts
        // from the element itself, not from the page. The value follows the key, hence e + pos +
        // ksize. It reads the image as it is now, so call it before damaging that element.
        for (int i = 0; i < pg.count; ++i) {
            size_t e = el(pg, i);
            size_t pos = ::testutil::getU(img, e + 4, 4), ksize = ::testutil::getU(img, e + 8, 4);
            if (img.compare(e + pos, ksize, key) == 0) return e + pos + ksize;
        }
        ADD_FAILURE() << "no element " << key << " in page " << pg.id;
        return 0;
    }
    // Looks in the keys recorded from the valid file and gives -1 if there is no match. The one
    // caller passes inl with inlLeaf_, a page SetUp picked because it holds that key.
    int indexOf(const PageInfo& pg, const std::string& key) const {
        for (int i = 0; i < pg.count; ++i) {
            if (pg.keys.at(static_cast<size_t>(i)) == key) return i;
        }
        return -1;
    }
};

struct Case {
    std::string name;
    std::function<void(Ctx&)> damage;
    Expect expect;
    std::vector<uint64_t> pages;  // Corrupt: ids the message may name
    // Serialized trees accepted by ErrorOrState and State. Corrupt and AnyError do not look at it.
    std::vector<std::string> states;
    std::optional<Probe> probe;
};

// Builds the valid file anew for each test and finds the pages the tables aim at. runCases then
// takes each case through damage, a child process and judge.
class DamagedFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = buildBase(dir_.file("base.vorn"));
        ASSERT_FALSE(base_.image.empty());
        const Layout& L = base_.lay;
        ASSERT_GE(L.currentMeta, 0);
        // The page pointers refer into base_.lay, so base_ must not be reassigned once they are
        // set. A missing page gives null, which the assertion below turns into a clear message.
        root_ = L.pages.count(L.meta.root) ? &L.pages.at(L.meta.root) : nullptr;
        alphaBranch_ = L.find([](const PageInfo& p) {
            return p.bucket == "/alpha" && p.depth == 0 && (p.flags & ::testutil::kBranch);
        });
        // Depth counts from the bucket's own root page, so depth 1 is a child of the branch found
        // above.
        alphaLeaf_ = L.find([](const PageInfo& p) { return p.bucket == "/alpha" && p.depth == 1; });
        inlLeaf_ = L.find([](const PageInfo& p) {
            return p.bucket == "/alpha" && (p.flags & ::testutil::kLeaf) &&
                   std::find(p.keys.begin(), p.keys.end(), "inl") != p.keys.end();
        });
        betaLeaf_ = L.find([](const PageInfo& p) { return p.bucket == "/beta" && p.overflow > 0; });
        deepBranch_ = L.find([](const PageInfo& p) {
            return p.bucket == "/beta/deep" && p.depth == 0 && (p.flags & ::testutil::kBranch);
        });
        ASSERT_TRUE(root_ && alphaBranch_ && alphaLeaf_ && inlLeaf_ && betaLeaf_ && deepBranch_)
            << "the base file does not have the expected shape";
        // The branch cases damage elements 0 and 1, and the leaf cases elements 0, 1 and the last.
        // With three leaf elements those are three different ones.
        ASSERT_GE(alphaBranch_->count, 2);
        ASSERT_GE(alphaLeaf_->count, 3);
        // Two free-list cases overwrite the first id in the list, so there has to be one.
        ASSERT_FALSE(L.freeIds.empty());
    }

    void runCases(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh copy for each case, so that damage does not add up from one case to the
            // next.
            std::string img = base_.image;
            Ctx ctx{img, base_};
            c.damage(ctx);
            // Catches a case whose write happened to equal the bytes already there. Being fatal,
            // it ends the loop, and later cases in the table do not run.
            ASSERT_NE(img, base_.image) << "the damage changed nothing";
            std::string path = dir_.file("damaged.vorn");
            ::testutil::writeFile(path, img);
            Outcome o = runIsolated(path, c.probe);
            judge(c, o);
        }
    }

    // Compares an outcome with what the case expects. A crash, stop or hang fails every kind of
    // case at once, since the other fields then hold nothing to judge.
    void judge(const Case& c, const Outcome& o) {
        if (std::getenv("VORN_ETEST_VERBOSE")) {
            std::printf("%-55s open=\"%s\" view=\"%s\" probe=\"%s\"%s\n", c.name.c_str(),
                        o.openErr.c_str(), o.viewErr.c_str(), o.probeErr.c_str(),
                        o.failure.empty() ? "" : (" FAILURE " + o.failure).c_str());
        }
        if (!o.failure.empty()) {
            ADD_FAILURE() << c.name << ": " << o.failure;
            return;
        }
        const bool errored = !o.openErr.empty() || !o.viewErr.empty();
        auto known = [&] {
            return std::find(c.states.begin(), c.states.end(), o.tree) != c.states.end();
        };
        std::string seen = "open: \"" + o.openErr + "\", view: \"" + o.viewErr + "\"";
        switch (c.expect) {
            case Expect::Corrupt:
                // An error from Open is accepted whatever it says. Only if Open succeeded must the
                // read fail with ErrCorrupt, name one of the pages and have Check find something
                // too.
                if (o.openErr.empty()) {
                    EXPECT_FALSE(o.viewErr.empty())
                        << c.name << ": the whole tree was read without an error";
                    EXPECT_TRUE(o.viewCorrupt) << c.name << ": not ErrCorrupt: " << seen;
                    EXPECT_NE(o.checkDamaged, "") << c.name << ": Check() finds nothing wrong";
                    EXPECT_TRUE(namesPage(o.viewErr, c.pages))
                        << c.name << ": the message does not name the page: " << seen;
                }
                break;
            case Expect::AnyError:
                EXPECT_TRUE(errored) << c.name << ": no error";
                break;
            case Expect::ErrorOrState:
                // An error is enough here. Without one, the tree must equal a listed state and
                // Check must have been silent, so a mixture of two commits fails.
                if (!errored) {
                    EXPECT_TRUE(known()) << c.name << ": read a tree that was never committed";
                    EXPECT_EQ(o.check, "") << c.name;
                }
                break;
            case Expect::State:
                EXPECT_FALSE(errored) << c.name << ": " << seen;
                EXPECT_TRUE(known()) << c.name << ": not the committed state";
                EXPECT_EQ(o.check, "") << c.name;
                break;
        }
        // False when there was no probe or Open failed. For damage the probe must pass through,
        // the write has to fail; in the other kinds it may succeed, but must then leave a file
        // that Check accepts.
        if (o.probeRan) {
            if (c.expect == Expect::Corrupt) {
                EXPECT_FALSE(o.probeErr.empty())
                    << c.name << ": a write through the damaged page was committed";
            }
            EXPECT_FALSE(o.probeWrote) << c.name << ": a failed write changed the file";
            if (o.probeErr.empty()) {
                EXPECT_EQ(o.checkAfterProbe, "") << c.name << " after writing";
            }
        }
    }

    testutil::TempDir dir_;
    Base base_;
    const PageInfo* root_ = nullptr;
    const PageInfo* alphaBranch_ = nullptr;
    const PageInfo* alphaLeaf_ = nullptr;
    const PageInfo* inlLeaf_ = nullptr;
    const PageInfo* betaLeaf_ = nullptr;
    const PageInfo* deepBranch_ = nullptr;
};

TEST_F(DamagedFiles, DamagedPagesGiveErrorsNamingThePage) {
    const PageInfo& lf = *alphaLeaf_;
    const PageInfo& br = *alphaBranch_;
    const PageInfo& rt = *root_;
    // The value of inl starts with a 16-byte bucket header, followed by a small page of its own:
    // header at 16, elements from 32. The cases below write at 16 + 10 for its count and 32 + 4
    // for its first key position. A value size of 20 ends within that page header.
    const PageInfo& inl = *inlLeaf_;
    const uint64_t hwm = base_.lay.meta.pgid;
    const uint32_t P = base_.P;
    // Each probe key is chosen so that its search has to cross the damaged page. A leaf's first
    // key leads to that leaf, and the branch's keys 0 and 1 lead to the children whose elements
    // are damaged.
    const Probe viaLeaf{{"alpha"}, lf.keys[0]};
    const Probe viaBranch0{{"alpha"}, br.keys[0]};
    const Probe viaBranch1{{"alpha"}, br.keys[1]};
    const int last = lf.count - 1;
    // In a page header the flags are at +8, the count at +10 and the overflow at +12. A leaf
    // element has key position, key size and value size at +4, +8 and +12; a branch element has
    // key position, key size and child id at +0, +4 and +8. Child id 1 << 52 is chosen for its
    // offset: times 4096 it is 2^64, which wraps to 0 in 64 bits and would look like a valid
    // place.
    const std::vector<Case> cases = {
        {"leaf element key beyond its page",
         [&](Ctx& c) { c.set(c.el(lf, 1) + 4, 4, 3 * P); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"leaf element key far beyond the mapping",
         [&](Ctx& c) { c.set(c.el(lf, 1) + 4, 4, 0xFFFFFF00); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"leaf key size beyond its page",
         [&](Ctx& c) { c.set(c.el(lf, 0) + 8, 4, P); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"leaf value size beyond its page",
         [&](Ctx& c) { c.set(c.el(lf, last) + 12, 4, 0x7FFFFFFF); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"leaf element count beyond its page",
         [&](Ctx& c) { c.set(c.at(lf.id) + 10, 2, 0xFFFF); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"leaf overflow beyond the file, value running into it",
         [&](Ctx& c) {
             // The page now claims 2^24 pages, 64 GiB at 4096 bytes each, so a 64 MiB value fits
             // within the claim. A bound taken from the overflow count alone would let it pass;
             // the size of the file has to count as well.
             c.set(c.at(lf.id) + 12, 4, 0x00FFFFFF);
             c.set(c.el(lf, last) + 12, 4, 64u << 20);
         },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"branch element key beyond its page",
         [&](Ctx& c) { c.set(c.el(br, 0), 4, 2 * P); },
         Expect::Corrupt,
         {br.id},
         {},
         viaBranch0},
        {"branch key size beyond its page",
         [&](Ctx& c) { c.set(c.el(br, 1) + 4, 4, 0x10000); },
         Expect::Corrupt,
         {br.id},
         {},
         viaBranch1},
        {"branch element count beyond its page",
         [&](Ctx& c) { c.set(c.at(br.id) + 10, 2, 0xFFFF); },
         Expect::Corrupt,
         {br.id},
         {},
         viaBranch0},
        {"branch child past the high-water mark",
         [&](Ctx& c) { c.set(c.el(br, 1) + 8, 8, hwm + 5); },
         Expect::Corrupt,
         {br.id, hwm + 5},
         {},
         viaBranch1},
        {"branch child whose offset overflows",
         [&](Ctx& c) { c.set(c.el(br, 1) + 8, 8, uint64_t{1} << 52); },
         Expect::Corrupt,
         {br.id, uint64_t{1} << 52},
         {},
         viaBranch1},
        {"branch pointing at itself",
         [&](Ctx& c) { c.set(c.el(br, 0) + 8, 8, br.id); },
         Expect::Corrupt,
         {br.id},
         {},
         viaBranch0},
        {"two branches pointing at each other",
         [&](Ctx& c) {
             // Makes a loop across two buckets, in which neither page points at itself. A reader
             // may notice it at either page, so both ids are accepted.
             c.set(c.el(br, 0) + 8, 8, deepBranch_->id);
             c.set(c.el(*deepBranch_, 0) + 8, 8, br.id);
         },
         Expect::Corrupt,
         {br.id, deepBranch_->id},
         {},
         viaBranch0},
        {"branch child is a meta page",
         [&](Ctx& c) { c.set(c.el(br, 0) + 8, 8, 1); },
         Expect::Corrupt,
         {br.id, 1},
         {},
         viaBranch0},
        {"branch child is the free-list page",
         [&](Ctx& c) { c.set(c.el(br, 1) + 8, 8, base_.lay.meta.freelist); },
         Expect::Corrupt,
         {br.id, base_.lay.meta.freelist},
         {},
         viaBranch1},
        {"leaf page with unknown flags",
         [&](Ctx& c) { c.set(c.at(lf.id) + 8, 2, 0x20); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"leaf page with no flags",
         [&](Ctx& c) { c.set(c.at(lf.id) + 8, 2, 0); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"root page flagged as a meta page",
         [&](Ctx& c) { c.set(c.at(rt.id) + 8, 2, ::testutil::kMeta); },
         Expect::Corrupt,
         {rt.id},
         {},
         Probe{{"gamma"}, "x"}},
        {"branch page flagged as a free-list page",
         [&](Ctx& c) { c.set(c.at(br.id) + 8, 2, ::testutil::kFreelist); },
         Expect::Corrupt,
         {br.id},
         {},
         viaBranch0},
        {"zeroed leaf page",
         [&](Ctx& c) { c.zeroPage(lf.id); },
         Expect::Corrupt,
         {lf.id},
         {},
         viaLeaf},
        {"zeroed branch page",
         [&](Ctx& c) { c.zeroPage(br.id); },
         Expect::Corrupt,
         {br.id},
         {},
         viaBranch0},
        {"zeroed root page",
         [&](Ctx& c) { c.zeroPage(rt.id); },
         Expect::Corrupt,
         {rt.id},
         {},
         Probe{{"gamma"}, "x"}},
        {"nested bucket root past the high-water mark",
         [&](Ctx& c) { c.set(c.valueOf(rt, "beta"), 8, hwm + 3); },
         Expect::Corrupt,
         {rt.id, hwm + 3},
         {},
         Probe{{"beta"}, "big"}},
        {"inline bucket value shorter than its page header",
         [&](Ctx& c) { c.set(c.el(inl, c.indexOf(inl, "inl")) + 12, 4, 20); },
         Expect::Corrupt,
         {inl.id},
         {},
         Probe{{"alpha", "inl"}, "i0000"}},
        {"inline bucket count beyond its value",
         [&](Ctx& c) { c.set(c.valueOf(inl, "inl") + 16 + 10, 2, 500); },
         Expect::Corrupt,
         {inl.id},
         {},
         Probe{{"alpha", "inl"}, "i0000"}},
        {"inline bucket key beyond its value",
         [&](Ctx& c) { c.set(c.valueOf(inl, "inl") + 32 + 4, 4, 5000); },
         Expect::Corrupt,
         {inl.id},
         {},
         Probe{{"alpha", "inl"}, "i0000"}},
    };
    runCases(cases);
}

TEST_F(DamagedFiles, DamagedMetaPagesGiveErrorsOrAnIntactOlderState) {
    const std::string last = base_.lastTree, prev = base_.prevTree;
    // The meta pages are pages 0 and 1, so 1 - cur is the other one.
    const int cur = base_.lay.currentMeta, old = 1 - cur;
    const uint64_t hwm = base_.lay.meta.pgid;
    // An ordinary key of alpha, present in both commits. The probe shows that a file opened in
    // spite of its damage can also be written without becoming inconsistent.
    const Probe write{{"alpha"}, "a0000"};
    auto wildPageSize = [&](uint32_t size, bool both) {
        // Captures by value, because the returned function runs after size and both have gone out
        // of scope.
        return [=](Ctx& c) {
            c.setMeta(0, ::testutil::metaoff::pageSize, 4, size);
            if (both) c.setMeta(1, ::testutil::metaoff::pageSize, 4, size);
        };
    };
    // The first case flips a bit without renewing the checksum, so the current meta fails and the
    // older commit must appear. When only the older page is damaged, the latest commit is expected
    // instead. Damage to page 0 alone accepts either state, since which commit page 0 holds is not
    // fixed here.
    std::vector<Case> cases = {
        {"current meta with a bad checksum",
         [&](Ctx& c) { c.img[c.meta(cur) + ::testutil::metaoff::txid + 7] ^= 0x40; },
         Expect::State,
         {},
         {prev},
         write},
        {"current meta page zeroed",
         [&](Ctx& c) { c.zeroPage(static_cast<uint64_t>(cur)); },
         Expect::State,
         {},
         {prev},
         write},
        {"older meta page zeroed",
         [&](Ctx& c) { c.zeroPage(static_cast<uint64_t>(old)); },
         Expect::State,
         {},
         {last},
         write},
        {"both meta pages zeroed",
         [&](Ctx& c) {
             c.zeroPage(0);
             c.zeroPage(1);
         },
         Expect::AnyError,
         {},
         {},
         std::nullopt},
        {"both meta pages with a bad magic",
         [&](Ctx& c) {
             // The checksums are renewed, so the magic is the only thing wrong with either page.
             c.setMeta(0, ::testutil::metaoff::magic, 4, 0xDEADBEEF);
             c.setMeta(1, ::testutil::metaoff::magic, 4, 0xDEADBEEF);
         },
         Expect::AnyError,
         {},
         {},
         std::nullopt},
        {"both meta pages of another version",
         [&](Ctx& c) {
             c.setMeta(0, ::testutil::metaoff::version, 4, 3);
             c.setMeta(1, ::testutil::metaoff::version, 4, 3);
         },
         Expect::AnyError,
         {},
         {},
         std::nullopt},
        {"current meta's free-list page past the end",
         [&](Ctx& c) { c.setMeta(cur, ::testutil::metaoff::freelist, 8, hwm + 100); },
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"current meta's free-list page id overflowing",
         [&](Ctx& c) { c.setMeta(cur, ::testutil::metaoff::freelist, 8, uint64_t{1} << 52); },
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"current meta's root past the end",
         [&](Ctx& c) { c.setMeta(cur, ::testutil::metaoff::root, 8, hwm + 7); },
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"current meta's high-water mark below its pages",
         [&](Ctx& c) { c.setMeta(cur, ::testutil::metaoff::pgid, 8, 4); },
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"current meta's high-water mark overflowing",
         [&](Ctx& c) { c.setMeta(cur, ::testutil::metaoff::pgid, 8, uint64_t{1} << 52); },
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"page 0 meta with page size 0",
         wildPageSize(0, false),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"page 0 meta with page size 1",
         wildPageSize(1, false),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"page 0 meta with page size 3",
         wildPageSize(3, false),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"page 0 meta with page size 512",
         wildPageSize(512, false),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"page 0 meta with page size 1 GiB",
         wildPageSize(1u << 30, false),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"page 0 meta with page size 4 GiB - 1",
         wildPageSize(0xFFFFFFFF, false),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"both metas with page size 0",
         wildPageSize(0, true),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"both metas with page size 2 GiB",
         wildPageSize(1u << 31, true),
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
    };
    runCases(cases);
}

TEST_F(DamagedFiles, DamagedFreeListsAndShortFilesGiveErrors) {
    const std::string last = base_.lastTree, prev = base_.prevTree;
    const uint64_t fl = base_.lay.meta.freelist;
    const uint64_t hwm = base_.lay.meta.pgid;
    // The ids are in ascending order, so this is the highest page in use. Cutting at maxPage * P
    // keeps pages 0 to maxPage - 1 and loses exactly that page and whatever follows.
    const uint64_t maxPage = *base_.lay.reachable.rbegin();
    const uint32_t P = base_.P;
    const Probe write{{"alpha"}, "a0000"};
    // Returns a damage function holding its own copy of size, since the table is run after cut has
    // returned.
    auto cut = [](size_t size) { return [=](Ctx& c) { c.img.resize(size); }; };
    const std::vector<Case> cases = {
        {"free-list escape count far beyond the file",
         [&](Ctx& c) {
             // A count of 0xFFFF means that the real count is in the first 8 bytes after the
             // header. Here it claims 2^40 ids of 8 bytes, 8 TiB, far more than the file holds.
             c.set(c.at(fl) + 10, 2, 0xFFFF);
             c.set(c.at(fl) + 16, 8, uint64_t{1} << 40);
         },
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"free-list escape count overflowing",
         [&](Ctx& c) {
             c.set(c.at(fl) + 10, 2, 0xFFFF);
             // This is 2^62 - 1. Times 8 bytes it wraps in 64 bits to 2^64 - 8, so a bounds check
             // that multiplies and then adds an offset could wrap round to a small number.
             c.set(c.at(fl) + 16, 8, ~uint64_t{0} / 4);
         },
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"free-list count beyond its page and the file",
         [&](Ctx& c) { c.set(c.at(fl) + 10, 2, 0xFFFE); },
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"free-list id past the high-water mark",
         [&](Ctx& c) { c.set(c.at(fl) + 16, 8, hwm + 50); },
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"free-list holding a meta page",
         [&](Ctx& c) { c.set(c.at(fl) + 16, 8, 0); },
         Expect::ErrorOrState,
         {},
         {prev, last},
         write},
        {"file cut to 100 bytes", cut(100), Expect::AnyError, {}, {}, std::nullopt},
        {"file cut to one and a half pages",
         cut(P + P / 2),
         Expect::AnyError,
         {},
         {},
         std::nullopt},
        {"file cut to four pages", cut(4 * size_t{P}), Expect::ErrorOrState, {}, {prev}, write},
        {"file cut before its last page in use",
         cut(maxPage * P),
         Expect::ErrorOrState,
         {},
         {prev},
         write},
        {"file cut inside a value's overflow pages",
         cut((betaLeaf_->id + 1) * P + 100),
         Expect::ErrorOrState,
         {},
         {prev},
         write},
    };
    // The cut inside the overflow pages keeps the leaf's first page and 100 bytes of the next one.
    // The page header is then intact while the end of the 10000-byte value is gone.
    runCases(cases);
}

}  // namespace
}  // namespace vorn
