/*
 * Runs the program's startup through runVornview with a fake terminal, string streams for its
 * output and a hook in place of the interactive loop, then checks exit status, messages, files and
 * locks. The fixture's run() builds the StartupEnv; for each file browsed, its runLoop stores a
 * Visit and then calls duringLoop, where a test can act while the database is open. A test
 * therefore sets initOk and duringLoop before run() and reads visits, rec, out and err after it.
 * These pile up over several runs in one test unless it clears them. Files live in a temporary
 * directory made for each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "model/model.h"
#include "term/memory.h"
#include "vorn/internal/assert.h"

using namespace std::chrono_literals;

namespace {

// What happened to the terminal; outlives it.
struct TerminalRecord {
    // Counts attempts, failed ones included, while closes counts only a terminal that was really
    // taken over and then given back.
    int inits = 0;
    int closes = 0;
    bool active = false;
    // Stays SIZE_MAX if the terminal is never given back. A value of 0 shows that nothing was
    // printed before the close, when the full screen could still have swallowed it.
    size_t writtenAtClose = SIZE_MAX;  // bytes in out and err when it was given back
};

// Draws nothing and only notes when it is taken over and given back. It keeps references to the
// record and both streams, so these must outlive it; the fixture owns them.
class RecordingTerminal : public term::Terminal {
  public:
    RecordingTerminal(TerminalRecord& rec, bool initOk, const std::ostringstream& out,
                      const std::ostringstream& err)
        : rec_(rec), initOk_(initOk), out_(out), err_(err) {}

    // On failure active stays false, so a later close() counts nothing. The reason given here is
    // the text expected on the error stream.
    bool init(std::string* why) override {
        ++rec_.inits;
        if (!initOk_) {
            *why = "cannot take over: no terminal";
            return false;
        }
        rec_.active = true;
        return true;
    }
    // Closing twice, or without a successful init, is allowed by Terminal, so only the first close
    // after a takeover is recorded.
    void close() override {
        if (!rec_.active) return;
        rec_.active = false;
        ++rec_.closes;
        // The sizes must be read now: after the run the streams also hold what was printed once
        // the terminal was back.
        rec_.writtenAtClose = out_.str().size() + err_.str().size();
        // Seen by death tests, which look at the dying child's standard error.
        std::fputs("[terminal restored]\n", stderr);
    }
    int width() const override { return 80; }
    int height() const override { return 24; }
    void clear(term::Attribute, term::Attribute) override {}
    void flush() override {}
    // Returns at once so that a caller cannot hang. pollEventFor is not overridden, so a timed
    // wait on this terminal really takes its time.
    term::Event pollEvent() override { return {term::EventType::Interrupt}; }

  protected:
    void putCell(int, int, char32_t, term::Attribute, term::Attribute) override {}

  private:
    TerminalRecord& rec_;
    bool initOk_;
    const std::ostringstream& out_;
    const std::ostringstream& err_;
};

// Recurses until the stack runs out; the bound only keeps the compiler from calling the
// recursion endless.
int overflowStack(volatile char* up, long depth) {
    // Writing and reading a volatile array, and adding frame[0] after the call returns, keeps each
    // level's 1024 bytes really on the stack. With an 8 MiB stack about 8000 levels are enough to
    // run out.
    volatile char frame[1024];
    frame[0] = up ? up[0] : 1;
    if (depth > (1L << 40)) return frame[0];
    return overflowStack(frame, depth + 1) + frame[0];
}

// Rows of the top level, all collapsed as a file opens.
size_t topLevelRows(TreeWindow& w) {
    // An empty path asks for the first row, and an empty result means there is no further one, so
    // an empty database gives 0.
    size_t n = 0;
    for (Path p = w.getNextVisiblePath({}); !p.empty(); p = w.getNextVisiblePath(p)) ++n;
    return n;
}

// A copy of what the loop was given, since the AppState is not at hand once run() has returned.
// The db pointer is for comparing handles only; it must not be followed after the run.
struct Visit {
    std::string file;
    bool hasDb;
    bool hasModel;
    size_t buckets;
    bool terminalActive;
    std::string problem;
    const vorn::DB* db;
};

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so it needs a writable string, and dir is set only
        // once the directory exists.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vorn-startup-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void writeFile(const std::string& p, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the program opens it. An existing file is replaced.
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Each call is a full start to exit; the result is the exit status. The terminal and the
    // environment are new each time, while the streams, rec, made and visits carry on from the run
    // before.
    int run(std::vector<std::string> args) {
        StartupEnv env;
        env.makeTerminal = [this] {
            // Counts terminals made, so a test can tell "never made" from "made but not taken
            // over".
            ++made;
            return std::make_unique<RecordingTerminal>(rec, initOk, out, err);
        };
        env.out = &out;
        env.err = &err;
        env.runLoop = [this](term::Terminal&, AppState& app, const Style&) {
            // Stored before the hook runs, so the Visit shows the state as the file was opened,
            // and is not altered by what the hook writes. A file that failed to load has no model
            // and counts 0 rows.
            visits.push_back({app.currentFilename, app.db != nullptr, app.memVorn != nullptr,
                              app.memVorn ? topLevelRows(*app.memVorn) : 0, rec.active,
                              app.loadProblem, app.db});
            if (duringLoop) duringLoop(app);
        };
        return runVornview(args, env);
    }

    std::string dir;
    std::ostringstream out;
    std::ostringstream err;
    // Copied into the terminal when it is made, so it has to be set before run().
    bool initOk = true;
    int made = 0;
    TerminalRecord rec;
    std::vector<Visit> visits;
    // Called once per browsed file; empty means just go on to the next. It stays set for later
    // runs in the same test, and what it captures by reference must still be alive then.
    std::function<void(AppState&)> duringLoop;
};

// No file to open is answered like a request for help: the usage goes to the error stream with
// status 2, even for "-h". "-timeout 5s" alone is valid but names no file either.
TEST_F(Startup, WithoutAFileOnlyTheUsageAndTheTerminalIsLeftAlone) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"-timeout", "5s"}, {"--"}, {"-h"}, {"-help", "a.db"}}) {
        out.str("");
        err.str("");
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(err.str(), usageText());
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(visits.empty());
}

// The fault is found before a terminal is made, which is what made == 0 shows, so both lines reach
// the ordinary screen.
TEST_F(Startup, ACommandLineFaultIsOneLineThenTheUsage) {
    EXPECT_EQ(run({"-x", path("a.db")}), 2);
    EXPECT_EQ(err.str(), "option provided but not defined: -x\n" + usageText());
    err.str("");
    EXPECT_EQ(run({"-timeout", "soon", path("a.db")}), 2);
    EXPECT_EQ(err.str(), "invalid value \"soon\" for option -timeout: parse error\n" + usageText());
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(std::filesystem::exists(path("a.db")));
}

// The terminal is taken over before the first file is browsed. Its reason is printed alone,
// without the usage, since the command line was not at fault.
TEST_F(Startup, ATerminalThatCannotBeTakenOverEndsWithItsReason) {
    initOk = false;
    EXPECT_EQ(run({path("a.db")}), 2);
    EXPECT_EQ(err.str(), "cannot take over: no terminal\n");
    EXPECT_TRUE(visits.empty());
    EXPECT_FALSE(std::filesystem::exists(path("a.db")));
}

TEST_F(Startup, ANewFileIsCreatedPrivateAndBrowsedEmpty) {
    // Sampled inside the loop because the file is gone after the run. If stat fails the 0 remains
    // and the comparison with 0600 fails.
    mode_t modeWhileBrowsed = 0;
    duringLoop = [&](AppState&) {
        struct stat st {};
        if (stat(path("new.db").c_str(), &st) == 0) modeWhileBrowsed = st.st_mode & 0777;
    };
    EXPECT_EQ(run({path("new.db")}), 0);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].file, path("new.db"));
    EXPECT_TRUE(visits[0].hasDb);
    EXPECT_TRUE(visits[0].hasModel);
    EXPECT_EQ(visits[0].buckets, 0u);
    EXPECT_TRUE(visits[0].terminalActive);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(rec.inits, 1);
    EXPECT_EQ(rec.closes, 1);
    EXPECT_FALSE(rec.active);
    EXPECT_EQ(out.str() + err.str(), "");
    EXPECT_EQ(modeWhileBrowsed, 0600u);
    // Nothing was written to it: a mistyped name leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(path("new.db")));
}

// Both files open without trouble, but only kept.db was made by this run. What decides is who made
// the file and whether it was written, not its size: the old one is empty, is not written to and
// must still remain.
TEST_F(Startup, ANewFileStaysOnceWrittenAndAnOldOneAlways) {
    writeFile(path("empty-old.db"), "");  // an empty file that was there: not ours
    duringLoop = [&](AppState& app) {
        if (app.currentFilename == path("kept.db")) {
            ASSERT_FALSE(insertBucket(*app.db, {}, "b"));
        }
    };
    EXPECT_EQ(run({path("kept.db"), path("empty-old.db")}), 0);
    EXPECT_TRUE(std::filesystem::exists(path("kept.db")));
    EXPECT_TRUE(std::filesystem::exists(path("empty-old.db")));
}

// Two files go through the same hook: a writable one, and a copy whose mode 0444 forbids writing.
// The hook tries to write through the browser's own handle, then opens the file again as a reader
// and as a writer while it is being browsed.
TEST_F(Startup, ReadOnlyFilesAreOpenedSharedAndNeverWritten) {
    const std::string a = path("a.db");
    {
        auto first = vorn::Open(a, 0600, nullptr);
        ASSERT_FALSE(first.err);
        ASSERT_FALSE(insertBucket(*first.value, {}, "b"));
        (void)first.value->Close();
    }
    const std::string ro = path("ro.db");
    std::filesystem::copy_file(a, ro);
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);

    std::vector<bool> readOnly;
    std::vector<vorn::Error> sharedProbe, writeProbe;
    std::vector<bool> sawWrite;
    duringLoop = [&](AppState& app) {
        readOnly.push_back(app.readOnly);
        EXPECT_EQ(insertBucket(*app.db, {}, "x"), vorn::ErrDatabaseReadOnly);
        // Another reader gets in beside it, and so does a writer: the read-only browser
        // holds the shared lock only while it opens, then reads as a live one, and sees
        // what the writer commits.
        vorn::Options reader{};
        reader.ReadOnly = true;
        // Keeps a held lock from hanging the test: it would show as ErrTimeout after 50 ms.
        reader.Timeout = 50ms;
        auto r = vorn::Open(app.currentFilename, 0600, &reader);
        sharedProbe.push_back(r.err);
        if (r.value) (void)r.value->Close();
        vorn::Options writer{};
        writer.Timeout = 50ms;
        auto w = vorn::Open(app.currentFilename, 0600, &writer);
        writeProbe.push_back(w.err);
        if (w.value) {
            // The name uses the count after the push above, so the first file gets bucket "w1" and
            // the second, if a writer gets in, "w2".
            EXPECT_FALSE(insertBucket(*w.value, {}, "w" + std::to_string(writeProbe.size())));
            (void)w.value->Close();
            bool seen = false;
            // Reads through the handle opened before the writer committed, so finding the bucket
            // proves that the browser follows later commits.
            EXPECT_FALSE(app.db->View([&](vorn::Tx& tx) -> vorn::Error {
                seen = tx.Bucket("w" + std::to_string(writeProbe.size())) != nullptr;
                return {};
            }));
            sawWrite.push_back(seen);
        }
    };
    EXPECT_EQ(run({"-readonly", a, ro}), 0);
    EXPECT_EQ(readOnly, (std::vector<bool>{true, true}));
    for (size_t i = 0; i < sharedProbe.size(); ++i) {
        EXPECT_FALSE(sharedProbe[i]) << sharedProbe[i].message();
        // The 0444 copy may still refuse a writer by its permission bits, never by a lock.
        EXPECT_FALSE(writeProbe[i] == vorn::ErrTimeout) << writeProbe[i].message();
    }
    // The first file is writable, so here a writer must get in without any error. The check for
    // empty comes first, as indexing an empty vector would be undefined.
    EXPECT_FALSE(writeProbe.empty() || writeProbe[0]) << "the writable file refused a writer";
    // Holds one entry per writer that got in, one or two depending on the 0444 copy, so the
    // expected length is taken from the vector itself.
    EXPECT_EQ(sawWrite, std::vector<bool>(sawWrite.size(), true));
    // Without the flag the 0444 file still opens read-only by itself.
    readOnly.clear();
    // The same hook runs again, so writing is refused here too, although no flag was given.
    EXPECT_EQ(run({ro}), 0);
    EXPECT_EQ(readOnly, (std::vector<bool>{true}));
    // A missing file is not made in read-only mode.
    out.str("");
    // A file that cannot be opened, as the only one named, ends with status 111 and the system's
    // reason on standard output.
    EXPECT_EQ(run({"-r", path("missing.db")}), 111);
    EXPECT_FALSE(std::filesystem::exists(path("missing.db")));
    EXPECT_EQ(out.str(), "Cannot open " + path("missing.db") + ": No such file or directory\n");
}

// The count of 0 bytes at the close proves the order: first the terminal is given back, then the
// message is printed, so that it stays readable.
TEST_F(Startup, ASingleUnreadableFileRestoresTheTerminalThenQuotesTheError) {
    writeFile(path("junk"), std::string(8192, 'x'));
    EXPECT_EQ(run({path("junk")}), 111);
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.writtenAtClose, 0u);
    EXPECT_EQ(out.str(), "Cannot open " + path("junk") + ": invalid database\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(visits.empty());
}

// Unlike a single bad file, one among several does not end the run: it gets its turn in the loop
// with neither database nor model, nothing is printed and the status is 0.
TEST_F(Startup, WithSeveralFilesAnUnreadableOneIsBrowsedWithoutAModel) {
    writeFile(path("junk"), std::string(8192, 'x'));
    EXPECT_EQ(run({path("junk"), path("b.db")}), 0);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].file, path("junk"));
    EXPECT_FALSE(visits[0].hasDb);
    EXPECT_FALSE(visits[0].hasModel);
    EXPECT_EQ(visits[1].file, path("b.db"));
    EXPECT_TRUE(visits[1].hasDb);
    EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(Startup, EveryDatabaseStaysLockedUntilTheEnd) {
    const std::string a = path("a.db");
    std::vector<vorn::Error> probes;
    duringLoop = [&](AppState& app) {
        // The probe waits for the second file, because only then has the loop for the first one
        // returned.
        if (app.currentFilename != path("b.db")) return;
        vorn::Options quick{};
        quick.Timeout = 50ms;
        auto r = vorn::Open(a, 0600, &quick);  // a's browser was left already
        probes.push_back(r.err);
        if (r.value) (void)r.value->Close();
    };
    EXPECT_EQ(run({a, path("b.db")}), 0);
    ASSERT_EQ(probes.size(), 1u);
    // The lock conflicts even though the probe comes from the same process, so a second open
    // really tests whether the program still holds the first.
    EXPECT_TRUE(probes[0] == vorn::ErrTimeout) << probes[0].message();

    vorn::Options quick{};
    quick.Timeout = 50ms;
    // The end of the run has to release the lock, or this would time out like the probe did.
    auto after = vorn::Open(a, 0600, &quick);
    EXPECT_FALSE(after.err) << after.err.message();
    if (after.value) (void)after.value->Close();
}

// A locked file ends the whole run, even with several named, where an unreadable one would be
// passed over. The holder is in this process but counts as another user of the file. Waiting at
// least 300 ms shows that the option's value reached the open and not the 1s default being cut
// short.
TEST_F(Startup, ALockedFileEndsWithStatusOneAfterTheTimeout) {
    const std::string a = path("a.db");
    auto holder = vorn::Open(a, 0600, nullptr);
    ASSERT_FALSE(holder.err) << holder.err.message();

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"-timeout", "300ms", path("b.db"), a}), 1);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 300ms);
    EXPECT_EQ(out.str(),
              "File " + a + " is locked. Make sure it's not used by another app and try again\n");
    ASSERT_EQ(visits.size(), 1u);  // b was browsed first
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.writtenAtClose, 0u);
    (void)holder.value->Close();
}

// Our own lock is no other app's: the second name of an open file browses it again on
// the handle already open, and says so, whatever path names it.
TEST_F(Startup, TheSameFileNamedTwiceIsBrowsedOnTheOpenHandle) {
    const std::string a = path("a.db");
    {
        auto first = vorn::Open(a, 0600, nullptr);
        ASSERT_FALSE(first.err) << first.err.message();
        // The callback hands on the error of CreateBucket, so this one check covers both making
        // the bucket and committing it.
        ASSERT_FALSE(first.value->Update([](vorn::Tx& tx) { return tx.CreateBucket("b").err; }));
        (void)first.value->Close();
    }
    ASSERT_EQ(symlink(a.c_str(), path("sym.db").c_str()), 0);
    // A hard link shares no path with the first name, even after links and ".." are resolved, so
    // the program has to recognise the file itself rather than its name.
    ASSERT_EQ(link(a.c_str(), path("hard.db").c_str()), 0);
    // Must exist for the paths through "sub/.." to resolve.
    std::filesystem::create_directory(path("sub"));
    const std::string ghost = path("new.db");  // made by the first name, found by the second
    struct Case {
        std::string first, second;
    } cases[] = {
        {a, a},
        {a, dir + "/./sub/../a.db"},
        {a, path("sym.db")},
        {path("hard.db"), a},
        {ghost, dir + "/sub/../new.db"},
    };
    for (const Case& c : cases) {
        visits.clear();
        out.str("");
        // A wait on our own lock would run into the time-out and end with status 1.
        EXPECT_EQ(run({"-timeout=2s", c.first, c.second}), 0) << c.second;
        ASSERT_EQ(visits.size(), 2u) << c.second;
        EXPECT_EQ(visits[0].problem, "") << c.second;
        EXPECT_EQ(visits[1].problem, "File " + c.second + " is already open");
        // The same pointer, not merely the same contents: a second open would have run into the
        // first one's lock.
        EXPECT_EQ(visits[1].db, visits[0].db) << c.second;
        EXPECT_EQ(visits[1].file, c.second);
        // The new file is still empty when named again; the others hold the one bucket made above.
        EXPECT_EQ(visits[1].buckets, c.first == ghost ? 0u : 1u) << c.second;
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(Startup, ASignalThatEndsTheProcessRestoresTheTerminalFirst) {
    // This style starts the test program afresh for each child, which runs this test up to the
    // statement under test, so the fixture and the hook are set up there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGTERM, SIGHUP}) {
        duringLoop = [sig](AppState&) { raise(sig); };
        // KilledBySignal fails if the process merely exits: the handler must restore the terminal
        // and then let the signal itself end the process, so that a parent sees the true cause.
        // The marker is written by RecordingTerminal::close.
        EXPECT_EXIT(run({path("a.db")}), ::testing::KilledBySignal(sig), "\\[terminal restored\\]")
            << sig;
    }
    // A crash still reaches whoever reported it before (the default, or a sanitizer).
    duringLoop = [](AppState&) { raise(SIGSEGV); };
    // Accepts an end by signal as well as a failing exit status, since a sanitizer may report the
    // crash and exit instead.
    EXPECT_DEATH(run({path("a.db")}), "\\[terminal restored\\]");
    // A stack overflow leaves no stack for the handler but its own.
    duringLoop = [](AppState&) { (void)overflowStack(nullptr, 0); };
    EXPECT_DEATH(run({path("a.db")}), "\\[terminal restored\\]");
}

TEST_F(Startup, AStopOfTheEngineRestoresTheTerminalBeforeItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Raised from inside the loop, while the terminal is still taken over, as a fault found during
    // browsing would be.
    duringLoop = [](AppState&) { vorn::_assert(false, "page 7 out of range"); };
    // '.' spans lines here: the message must come after the terminal was given back.
    EXPECT_DEATH(run({path("a.db")}),
                 "\\[terminal restored\\].*assertion failed: page 7 out of range");
}

// The runs that raise signals happen in child processes, so this one sees only the handlers of its
// own normal run. It expects SIGTERM at its default again, as it is in a process that has not
// changed it.
TEST_F(Startup, SignalHandlersAreRemovedWhenTheTerminalIsGivenBack) {
    EXPECT_EQ(run({path("a.db")}), 0);
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace

namespace {

// A terminal whose screens are kept as flushed, with scripted input.
class ScriptedTerminal : public term::Terminal {
  public:
    // The screen belongs to the test, not to this object: keys can be queued before the run, and
    // the flushed texts are still there after the program has destroyed its terminal.
    ScriptedTerminal(term::MemoryTerminal& m, std::vector<std::string>& shown)
        : m_(m), shown_(shown) {}
    bool init(std::string*) override { return true; }
    void close() override {}
    int width() const override { return m_.width(); }
    int height() const override { return m_.height(); }
    void clear(term::Attribute fg, term::Attribute bg) override { m_.clear(fg, bg); }
    // Keeps a copy per flush, so a message that is later drawn over can still be found.
    void flush() override { shown_.push_back(m_.text()); }
    term::Event pollEvent() override { return m_.pollEvent(); }
    // Has to be passed on as well: the inherited version takes no input from the screen, so the
    // queued Esc would never arrive.
    term::Event pollEventFor(std::chrono::milliseconds wait) override {
        return m_.pollEventFor(wait);
    }

  protected:
    void putCell(int x, int y, char32_t ch, term::Attribute fg, term::Attribute bg) override {
        // Terminal::putCell is protected, so the other object is reached through its public
        // setCell.
        m_.setCell(x, y, ch, fg, bg);
    }

  private:
    term::MemoryTerminal& m_;
    std::vector<std::string>& shown_;
};

}  // namespace

// Giving up by Esc ends like a time-out, with the same message and status 1.
TEST_F(Startup, WaitingForALockSaysSoAndEscGivesUp) {
    const std::string a = path("a.db");
    auto holder = vorn::Open(a, 0600, nullptr);
    ASSERT_FALSE(holder.err) << holder.err.message();

    // Wide enough for the message with its long temporary path to stay on one row; otherwise the
    // search in the screen text would not find it whole.
    term::MemoryTerminal screen(200, 10);
    std::vector<std::string> shown;
    // Queued before the start, so it is there for the first poll during the wait.
    screen.pushKey(term::KeyEsc);
    StartupEnv env;
    env.makeTerminal = [&] { return std::make_unique<ScriptedTerminal>(screen, shown); };
    env.out = &out;
    env.err = &err;
    env.runLoop = [](term::Terminal&, AppState&, const Style&) {};
    const std::vector<std::string> args{"-timeout", "0", a};  // no time-out: only Esc ends it
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runVornview(args, env), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(shown.empty());
    // The first flushed screen must already carry the notice, so the user is told about the wait
    // from the start.
    EXPECT_NE(shown.front().find("Waiting for " + a +
                                 ", locked by another program\u2026 (Esc to give up)"),
              std::string::npos)
        << shown.front();
    EXPECT_EQ(out.str(),
              "File " + a + " is locked. Make sure it's not used by another app and try again\n");
    (void)holder.value->Close();
}
