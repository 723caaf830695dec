#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/openfile.h"
#include "screens/mainloop.h"
#include "text/quote.h"

namespace {

// The terminal taken over, for the paths that leave without unwinding: a stop of the
// engine on a broken invariant and a signal that ends the process.
std::atomic<term::Terminal*> gTakenOver{nullptr};

constexpr int kRestoreSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT,
                                   SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction gSaved[NSIG];

// A crash by stack overflow leaves no stack to run the handler on: it runs on this one.
// Sized for a sanitizer's report too, which runs on it after ours.
constexpr size_t kSignalStackSize = size_t{256} << 10;
alignas(16) char gSignalStack[kSignalStackSize];

// Installs the signal stack unless one at least as large is in place; answers whether
// it did, so that the old one can be put back.
bool useSignalStack(stack_t* previous) {
    if (sigaltstack(nullptr, previous) != 0) return false;
    if (!(previous->ss_flags & SS_DISABLE) && previous->ss_size >= kSignalStackSize) return false;
    stack_t ss{};
    ss.ss_sp = gSignalStack;
    ss.ss_size = kSignalStackSize;
    return sigaltstack(&ss, nullptr) == 0;
}

// The reason alone: the message names the file already when it says "open <file>: ".
std::string whyNotOpened(std::string_view msg, const std::string& file) {
    const std::string said = "open " + file + ": ";
    if (msg.substr(0, said.size()) == said) msg.remove_prefix(said.size());
    return std::string(msg);
}

void restoreTakenOver() {
    if (term::Terminal* t = gTakenOver.exchange(nullptr)) t->close();
}

extern "C" void onEndingSignal(int sig) {
    restoreTakenOver();
    // Put back what was there before (the default, or a sanitizer's report) and let it
    // act: the signal is blocked while we run, so it is delivered once we return.
    sigaction(sig, &gSaved[sig], nullptr);
    raise(sig);
}

// Holds the terminal taken over for the whole run; gives it back on every way out.
class TakeOver {
  public:
    explicit TakeOver(term::Terminal& t) : t_(t) {}
    TakeOver(const TakeOver&) = delete;
    TakeOver& operator=(const TakeOver&) = delete;
    ~TakeOver() { restore(); }

    bool init(std::string* err) {
        if (!t_.init(err)) return false;
        active_ = true;
        gTakenOver.store(&t_);
        ownStack_ = useSignalStack(&previousStack_);
        struct sigaction sa {};
        sa.sa_handler = onEndingSignal;
        sa.sa_flags = SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int sig : kRestoreSignals) sigaction(sig, &sa, &gSaved[sig]);
        vorn::setStopHandler(restoreTakenOver);
        return true;
    }

    void restore() {
        if (!active_) return;
        active_ = false;
        vorn::setStopHandler({});
        for (int sig : kRestoreSignals) sigaction(sig, &gSaved[sig], nullptr);
        gTakenOver.store(nullptr);
        if (ownStack_) sigaltstack(&previousStack_, nullptr);
        ownStack_ = false;
        t_.close();
    }

  private:
    term::Terminal& t_;
    bool active_ = false;
    bool ownStack_ = false;
    stack_t previousStack_{};
};

// The file a path names, whatever the path: the same device and inode are the same file.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileIdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Every database opened so far; closed most recent first, errors ignored.
class OpenDatabases {
  public:
    OpenDatabases() = default;
    OpenDatabases(const OpenDatabases&) = delete;
    OpenDatabases& operator=(const OpenDatabases&) = delete;
    ~OpenDatabases() { closeAll(); }

    // removeIfUnwritten: the file was made by this opening and goes again when nothing
    // has been written to it by the time it is closed.
    void add(std::unique_ptr<vorn::DB> db, std::optional<FileId> id, const FileOrigin& how = {}) {
        dbs_.push_back({std::move(db), id, how.created && !how.readOnly, how});
    }
    // The handle already open on the file path names, if any: its lock is ours, and a
    // second one would only wait for it.
    vorn::DB* find(const std::string& path) const {
        const std::optional<FileId> id = fileIdOf(path);
        if (!id) return nullptr;
        for (const auto& o : dbs_) {
            if (o.id == id) return o.db.get();
        }
        return nullptr;
    }
    // Whether the handle was opened read-only.
    bool readOnly(const vorn::DB* db) const {
        for (const auto& o : dbs_) {
            if (o.db.get() == db) return o.how.readOnly;
        }
        return false;
    }
    void closeAll() {
        while (!dbs_.empty()) {
            Entry& e = dbs_.back();
            // Removed while the lock is still held, so no other program has it yet; and
            // only while the name is still this file, not one moved onto it meanwhile.
            if (e.removeIfUnwritten && leftUnwritten(e.how, *e.db) && e.db->IsAt(e.db->Path())) {
                (void)::unlink(e.db->Path().c_str());
            }
            (void)e.db->Close();
            dbs_.pop_back();
        }
    }

  private:
    struct Entry {
        std::unique_ptr<vorn::DB> db;
        std::optional<FileId> id;
        bool removeIfUnwritten;
        FileOrigin how;
    };
    std::vector<Entry> dbs_;
};

}  // namespace

int runVornview(std::span<const std::string> args, const StartupEnv& env) {
    std::ostream& out = *env.out;
    std::ostream& err = *env.err;

    CommandLine cl = parseCommandLine(args);
    switch (cl.outcome) {
        case CommandLine::Outcome::Error:
            err << cl.complaint << '\n' << usageText();
            return 2;
        case CommandLine::Outcome::Help:
            err << usageText();
            return 2;
        case CommandLine::Outcome::Version:
            out << ProgramName << ' ' << ProgramVersion << '\n';
            return 0;
        case CommandLine::Outcome::Run:
            break;
    }
    if (cl.files.empty()) {
        err << usageText();
        return 2;
    }

    std::unique_ptr<term::Terminal> terminal = env.makeTerminal();
    TakeOver takeOver(*terminal);
    if (std::string why; !takeOver.init(&why)) {
        err << why << '\n';
        return 2;
    }
    const Style style = styleFor(*terminal);
    auto runLoop = env.runLoop ? env.runLoop : mainLoop;

    AppState app;
    // The decoders: the command line's first, then the config file's. A file that cannot
    // be used is named in the footer, and the program runs without it.
    decode::Config config = decode::loadConfig(decode::configPath());
    app.decoders = cl.args.Decoders;
    app.decoders.insert(app.decoders.end(), config.rules.begin(), config.rules.end());
    if (!config.error.empty()) app.notice = "Config file not used: " + config.error;
    // The end-to-end tests slow sizing down to a few pages between keys, to see it run on
    // a file of a size a test can make.
    if (const char* pages = std::getenv("VORNVIEW_SIZING_STEP_PAGES")) {
        app.sizingStepPages = std::strtoul(pages, nullptr, 10);
    }
    // Declared after the terminal's guard: databases are closed before the terminal is
    // given back.
    OpenDatabases opened;
    // What each file's browser leaves behind (its window, cursor and problem), so that
    // ] and [ come back to a file as it was left. Declared after the databases: the
    // windows go first.
    struct FileState {
        bool visited = false;
        vorn::DB* db = nullptr;
        std::unique_ptr<vorn::DB> reopened;  // declared first: goes after the window on it
        std::unique_ptr<TreeWindow> window;
        std::string loadProblem;
        bool readOnly = false;
        bool live = false;
        Path cursor;
    };
    std::vector<FileState> states(cl.files.size());
    size_t i = 0;
    while (i < cl.files.size()) {
        const std::string& file = cl.files[i];
        FileState& s = states[i];
        if (!s.visited) {
            s.visited = true;
            if (vorn::DB* same = opened.find(file)) {
                // Named before, by this path or another: browse it again on the open handle.
                s.db = same;
                s.readOnly = opened.readOnly(same);
                s.window = std::make_unique<TreeWindow>(*same);
                s.window->history().setBudget(cl.args.UndoMemory);
                s.window->reload();
                s.loadProblem = "File " + file + " is already open";
                if (!s.window->problem().empty()) s.loadProblem += "; " + s.window->problem();
            } else {
                OpenedFile opening = openForBrowsing(*terminal, file, cl.args.ReadOnly,
                                                     cl.args.DBOpenTimeout, cl.args.Live);
                auto& result = opening.result;
                if (result.err) {
                    if (result.err == vorn::ErrTimeout) {
                        takeOver.restore();
                        out << "File " << file
                            << " is locked. Make sure it's not used by another app and try "
                               "again\n";
                        out.flush();
                        return 1;
                    }
                    if (cl.files.size() == 1) {
                        takeOver.restore();
                        out << "Cannot open " << text::quoteIfNeeded(file) << ": "
                            << text::quoteIfNeeded(whyNotOpened(result.err.message(), file))
                            << '\n';
                        out.flush();
                        return 111;
                    }
                    // Several files: this one's browser shows the invalid-database state.
                } else {
                    vorn::DB& db = *result.value;
                    opened.add(std::move(result.value), fileIdOf(file), opening.origin);
                    s.db = &db;
                    s.readOnly = opening.origin.readOnly;
                    s.live = opening.origin.live;
                    // A damaged part is not fatal here: the browser shows what can be read
                    // and tells the user in its footer when it meets the damage.
                    s.window = std::make_unique<TreeWindow>(db);
                    s.window->history().setBudget(cl.args.UndoMemory);
                    s.window->reload();
                    s.loadProblem = s.window->problem();
                    // What the opening cleared away beside the file is told until the first
                    // reload.
                    if (const auto& gone = db.RemovedLeftovers();
                        !gone.empty() && s.loadProblem.empty()) {
                        s.loadProblem =
                            "Removed " + text::quote(gone.front(), text::QuoteRule::Ascii) +
                            (gone.size() > 1 ? " and " + std::to_string(gone.size() - 1) +
                                                   " more, partial files"
                                             : ", a partial file") +
                            " left by a process that no longer runs";
                    }
                }
            }
        }
        app.currentFilename = file;
        app.db = s.db;
        app.memVorn = std::move(s.window);
        app.loadProblem = s.loadProblem;
        app.readOnly = s.readOnly;
        app.live = s.live;
        app.reopened = std::move(s.reopened);
        app.cursor = s.cursor;
        app.fileIndex = i;
        app.fileCount = cl.files.size();
        app.switchFile = 0;
        runLoop(*terminal, app, style);
        s.window = std::move(app.memVorn);
        // A live file replaced under its name: the browser reopened it and browses that.
        s.reopened = std::move(app.reopened);
        s.db = app.db;
        s.loadProblem = app.loadProblem;
        s.cursor = app.cursor;
        // q leaves this file for the next one, as ] does; [ goes back one.
        if (app.switchFile < 0 && i > 0) {
            --i;
        } else {
            ++i;
        }
    }
    states.clear();
    app.db = nullptr;
    app.memVorn.reset();
    app.reopened.reset();
    opened.closeAll();
    takeOver.restore();
    return 0;
}
