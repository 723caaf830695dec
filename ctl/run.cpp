#include "ctl/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ctl/commands.h"
#include "ctl/common.h"
#include "ctl/json.h"
#include "text/quote.h"
#include "vorn/live.h"

namespace vornctl {

namespace {

int usageError(const ParseResult& p) {
    std::string usage = p.args.command ? commandUsage(*p.args.command) : usageText();
    std::fprintf(stderr, "vornctl: %s\n%s", shortened(p.error).c_str(), usage.c_str());
    return kExitUsage;
}

int fail(const std::string& file, const std::string& cause, int status = kExitError) {
    std::fprintf(stderr, "vornctl: %s: %s\n", showFile(file).c_str(), shortened(cause).c_str());
    return status;
}

// A file the engine laid out for this command, removed again unless kept: a failed
// command must not leave behind a file it made. Only the very file made is removed, not
// one put in its place meanwhile.
class NewFile {
  public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        struct stat st {};
        if (!path_.empty() && ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ &&
            st.st_ino == ino_)
            ::unlink(path_.c_str());
    }

    void watch(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return;
        path_ = path;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    void keep() { path_.clear(); }

  private:
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Says what RemoveLeftovers (or Open for writing) took away.
void tellLeftovers(const std::vector<std::string>& removed) {
    for (const std::string& f : removed) {
        std::fprintf(stderr,
                     "vornctl: removed %s, a partial file left by a process that no longer runs\n",
                     showFile(f).c_str());
    }
}

// A load into a new file is made under a hidden name beside it and takes the name only
// once whole: a crash, a kill or a failure leaves nothing under the name. SIGTERM, SIGINT
// and SIGHUP remove the hidden file before the program ends as they would end it.
char hiddenLoad[4096];

void removeHiddenLoad(int sig) {
    if (hiddenLoad[0] != '\0') ::unlink(hiddenLoad);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class HiddenLoad {
  public:
    explicit HiddenLoad(const std::string& target) {
        const size_t slash = target.rfind('/');
        path_ = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." +
                target.substr(slash == std::string::npos ? 0 : slash + 1) + ".load-" +
                std::to_string(::getpid());
        ::unlink(path_.c_str());  // our own leftover of an earlier run of this process id
        if (path_.size() < sizeof hiddenLoad) {
            std::memcpy(hiddenLoad, path_.c_str(), path_.size() + 1);
            struct sigaction sa {};
            sa.sa_handler = removeHiddenLoad;
            sigemptyset(&sa.sa_mask);
            for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
        }
    }
    HiddenLoad(const HiddenLoad&) = delete;
    HiddenLoad& operator=(const HiddenLoad&) = delete;
    ~HiddenLoad() {
        ::unlink(path_.c_str());
        hiddenLoad[0] = '\0';
    }
    const std::string& path() const { return path_; }
    // The whole file takes the target's name, never over a file made there meanwhile.
    std::string place(const std::string& target) {
        if (::link(path_.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) return "already exists; it was made while the load ran";
            if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return std::strerror(errno);
            // No hard links on this file system: renamed, after a last look.
            if (::access(target.c_str(), F_OK) == 0) return "already exists";
            if (::rename(path_.c_str(), target.c_str()) != 0) return std::strerror(errno);
        }
        const size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        if (int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
        return "";
    }

  private:
    std::string path_;
};

struct Opened {
    std::unique_ptr<vorn::DB> db;
    int status = 0;  // non-zero: already reported
    bool locked = false;
};

// A read command must find a database; the engine would create one.
std::string mustExist(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (st.st_size == 0) return "empty file, not a Vorn database";
    return "";
}

void lockedMessage(const std::string& path) {
    std::fprintf(stderr,
                 "vornctl: File %s is locked. Make sure it's not used by another app and try "
                 "again\n",
                 showFile(path).c_str());
}

// quietOpen: a failure other than the lock is left to the caller, unreported.
Opened openDB(const std::string& path, bool writable, const Args& a, bool quietOpen = false) {
    vorn::Options opts;
    opts.Live = a.live;
    opts.Timeout = a.timeout;
    opts.ReadOnly = !writable;
    Opened o;
    vorn::Result<std::unique_ptr<vorn::DB>> r{nullptr, {}};
    if (a.timeout.count() == 0 && ::isatty(STDERR_FILENO)) {
        // Waiting without limit: one try first, so a person at the terminal is told why
        // nothing happens.
        vorn::Options once = opts;
        once.Timeout = std::chrono::nanoseconds(1);
        r = vorn::Open(path, 0600, &once);
        if (r.err == vorn::ErrTimeout) {
            std::fprintf(stderr, "vornctl: waiting for the lock on %s, held by another program\n",
                         showFile(path).c_str());
            r = vorn::Open(path, 0600, &opts);
        }
    } else {
        r = vorn::Open(path, 0600, &opts);
    }
    if (r.err == vorn::ErrTimeout) {
        lockedMessage(path);
        o.status = kExitError;
        o.locked = true;
    } else if (r.err) {
        o.status = quietOpen ? 1 : fail(path, std::string(r.err.message()));
    } else {
        o.db = std::move(r.value);
    }
    return o;
}

uint64_t newestTx(vorn::DB& db) {
    uint64_t id = 0;
    (void)db.View([&](vorn::Tx& tx) -> vorn::Error {
        id = tx.ID();
        return {};
    });
    return id;
}

// A command on a live handle: its output goes to a scratch file first, and reaches
// standard output only once the pass that made it was verified whole; a pass that met a
// commit is thrown away and made again. dump and check need one state for the whole run
// (--retries passes more at most); get, ls and info read again as often as any batch.
std::string runLive(Context& c, const CommandSpec& cmd) {
    const bool whole = cmd.name == "dump" || cmd.name == "check";
    const int passes = whole ? c.args.retries + 1 : vorn::LiveTries;
    const std::string moved(vorn::ErrStateMoved.message());
    std::FILE* const out = c.out;
    const uint64_t first = newestTx(*c.db);
    std::string err;
    for (int pass = 0; pass < passes; ++pass) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), std::fclose);
        if (!scratch) return std::string("scratch file: ") + std::strerror(errno);
        c.out = scratch.get();
        c.failStatus = kExitError;
        c.quietFailure = false;
        err = cmd.handler(c);
        c.out = out;
        if (err == moved) continue;
        // Verified: what the pass wrote goes out, also beside a failure it reports.
        std::rewind(scratch.get());
        Output o(out);
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, scratch.get())) > 0;)
            o.write(std::string_view(buf, n));
        if (std::ferror(scratch.get())) return "reading the scratch file back failed";
        std::string oe = o.finish();
        return err.empty() ? oe : err;
    }
    c.failStatus = kExitError;
    c.quietFailure = false;
    const uint64_t commits = newestTx(*c.db) - first;
    return "the file changed while it was read (" + std::to_string(commits) +
           (commits == 1 ? " commit" : " commits") + "); nothing was written";
}

std::string closeDB(std::unique_ptr<vorn::DB>& db) {
    vorn::Error e = db->Close();
    db.reset();
    return e ? "close: " + std::string(e.message()) : "";
}

int runCompact(Context& c) {
    const std::string& src = c.args.file;
    const std::string& dstPath = c.args.operands[0];
    if (std::string e = mustExist(src); !e.empty()) return fail(src, e);
    if (::access(dstPath.c_str(), F_OK) == 0)
        return fail(dstPath, "already exists; compact writes a new file only");
    tellLeftovers(vorn::RemoveLeftovers(dstPath));
    Opened in = openDB(src, false, c.args);
    if (!in.db) return in.status;
    c.db = in.db.get();
    vorn::Error damage = in.db->Damage();
    std::string err = c.args.command->handler(c);
    std::string closeIn = closeDB(in.db);
    if (!err.empty()) {
        if (err.rfind("already exists", 0) == 0) return fail(dstPath, err);
        return fail(src, "compact to " + showFile(dstPath) + ": " + err, c.failStatus);
    }
    // The copy holds the state shown, the older one: say so, as every reading command does.
    if (damage)
        return fail(src, "File is damaged: " + std::string(damage.message()), kStatusProblems);
    return 0;
}

// Decodes the operands and bounds as the command and the hex options say. Empty on
// success, else a usage error naming the argument.
std::string decodeOperands(Context& c) {
    const Args& a = c.args;
    const CommandSpec& cmd = *a.command;
    const size_t n = a.operands.size();
    std::vector<bool> hex(n, a.hex);
    bool valueAt = false;  // the last operand is put's value
    if (cmd.kinds == Operands::Path || cmd.opens == Opens::None) hex.assign(n, false);
    if (cmd.kinds == Operands::PathNames && n > 0) hex[0] = false;
    if (!a.prefix && !a.rangeFrom && n > 0) {
        switch (cmd.kinds) {
            case Operands::NamesKey:
                if (a.keyHex) hex[n - 1] = true;
                break;
            case Operands::NamesKeyValue:
                if (a.keyHex) hex[n - 2] = true;
                if (a.valueHex) hex[n - 1] = true;
                valueAt = true;
                break;
            case Operands::Rename:
                if (a.keyHex) hex[n - 1] = hex[n - 2] = true;
                break;
            default:
                break;
        }
    }
    auto bad = [&](size_t at, const std::string& typed, const char* flag) {
        return "argument " + std::to_string(at) + " (" + text::quote(typed) +
               "): not hexadecimal (" + flag + ")";
    };
    auto flagOf = [&](size_t i) {
        if (a.hex) return "--hex";
        return valueAt && i == n - 1 ? "--value-hex" : "--key-hex";
    };
    c.operands.clear();
    for (size_t i = 0; i < n; ++i) {
        const std::string& text = a.operands[i];
        if (valueAt && i == n - 1 && text == "-") {
            c.operands.emplace_back();  // read from standard input below
            continue;
        }
        if (!hex[i]) {
            c.operands.push_back(text);
            continue;
        }
        auto bytes = hexDecode(text);
        if (!bytes) return bad(a.operandAt[i], text, flagOf(i));
        c.operands.push_back(std::move(*bytes));
    }
    const bool boundsHex = a.hex || a.keyHex;
    const char* boundsFlag = a.hex ? "--hex" : "--key-hex";
    auto bound = [&](const std::string& text, size_t at, std::string& out) -> std::string {
        if (!boundsHex) {
            out = text;
            return "";
        }
        auto bytes = hexDecode(text);
        if (!bytes) return bad(at, text, boundsFlag);
        out = std::move(*bytes);
        return "";
    };
    if (a.prefix) return bound(*a.prefix, a.prefixAt, c.prefix);
    if (a.rangeFrom) {
        if (std::string e = bound(*a.rangeFrom, a.rangeAt, c.from); !e.empty()) return e;
        return bound(*a.rangeTo, a.rangeAt + 1, c.to);
    }
    return "";
}

// Whatever a command wrote reached its destination: a full disk or a closed pipe is an
// error, not a success with the output cut short.
int written(std::FILE* out, const std::string& file = "") {
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out)) return kExitOk;
    std::string cause =
        std::string("writing standard output: ") + std::strerror(errno ? errno : EIO);
    if (file.empty()) {
        std::fprintf(stderr, "vornctl: %s\n", cause.c_str());
        return kExitError;
    }
    return fail(file, cause);
}

}  // namespace

int run(const std::vector<std::string>& argv) {
    ParseResult p = parseArgs(argv);
    if (p.args.version || p.args.help) {
        Output out(stdout);
        if (p.args.version)
            out.write("vornctl " + std::string(VORN_VERSION) + "\n");
        else
            out.write(p.args.command ? commandHelp(*p.args.command) : usageText());
        std::string e = out.finish();
        if (e.empty()) return kExitOk;
        std::fprintf(stderr, "vornctl: %s\n", e.c_str());
        return kExitError;
    }
    if (!p.error.empty()) return usageError(p);
    const Args& a = p.args;
    const CommandSpec& cmd = *a.command;
    Context c{a, {}};
    if (std::string e = decodeOperands(c); !e.empty()) {
        p.error = e;
        return usageError(p);
    }

    if (cmd.opens == Opens::None) {
        std::string err = cmd.handler(c);
        if (err.empty()) return written(c.out);
        p.error = err;
        return usageError(p);
    }
    if (cmd.opens == Opens::Copy) return runCompact(c);
    if (cmd.opens == Opens::Pair) {
        std::string err = cmd.handler(c);
        if (!err.empty()) std::fprintf(stderr, "vornctl: %s\n", shortened(err).c_str());
        return c.failStatus;
    }

    if (cmd.kinds == Operands::NamesKeyValue && !a.operands.empty() && a.operands.back() == "-") {
        auto value = readAll(stdin);
        if (!value)
            return fail(a.file, std::string("reading standard input: ") + std::strerror(errno));
        if (a.hex || a.valueHex) {
            // Hex text from a pipe usually ends in a line feed.
            while (!value->empty() && std::isspace(static_cast<unsigned char>(value->back())))
                value->pop_back();
            auto bytes = hexDecode(*value);
            if (!bytes) return fail(a.file, "standard input is not hexadecimal");
            value = std::move(bytes);
        }
        c.operands.back() = std::move(*value);
    }

    // A check of a name clears what dead writers of it left, the file there or not.
    if (cmd.name == "check") tellLeftovers(vorn::RemoveLeftovers(a.file));
    const bool existed = exists(a.file);
    if (cmd.opens == Opens::NewFile && existed)
        return fail(a.file, "already exists; " + std::string(cmd.name) + " writes a new file only");
    if (cmd.opens == Opens::Read) {
        if (std::string e = mustExist(a.file); !e.empty()) return fail(a.file, e);
    }

    // check and info read the file's bytes themselves: the shared lock keeps writers out
    // while they do, and a file the engine refuses is theirs to describe all the same.
    // info of buckets reads through the engine like any reading command.
    const bool inspects =
        cmd.name == "check" || (cmd.name == "info" && !a.buckets && a.operands.empty());
    std::unique_ptr<HiddenLoad> hidden;
    if (cmd.name == "load" && !existed) {
        tellLeftovers(vorn::RemoveLeftovers(a.file));
        hidden = std::make_unique<HiddenLoad>(a.file);
    }
    const std::string& openPath = hidden ? hidden->path() : a.file;
    Opened o = inspects ? openDB(a.file, false, a, true) : openDB(openPath, cmd.writes(), a);
    if (!o.db && (!inspects || o.locked)) return o.status;
    if (o.db) tellLeftovers(o.db->RemovedLeftovers());
    NewFile created;
    if (!existed && o.db && o.db->Created()) created.watch(openPath);
    if (cmd.opens == Opens::NewFile && !o.db->Created()) {
        (void)closeDB(o.db);
        return fail(a.file, "already exists; " + std::string(cmd.name) + " writes a new file only");
    }
    c.db = o.db.get();
    c.createdFile = !existed && o.db && o.db->Created();
    vorn::Error damage = c.db ? c.db->Damage() : vorn::Error();
    std::string err = a.live ? runLive(c, cmd) : cmd.handler(c);
    std::string closeErr = o.db ? closeDB(o.db) : "";
    if (!err.empty() && damage && !inspects) err = "File is damaged: " + err;
    if (!err.empty()) {
        if (c.quietFailure) return c.failStatus;
        return fail(a.file, err, c.failStatus);
    }
    if (hidden) {
        if (!closeErr.empty()) return fail(a.file, closeErr);
        if (std::string e = hidden->place(a.file); !e.empty()) return fail(a.file, e);
    } else {
        created.keep();
        if (!closeErr.empty()) return fail(a.file, closeErr);
    }
    if (int st = written(c.out, a.file); st != kExitOk) return st;
    // A reading command on a file shown at an older state says so (check has).
    if (damage && cmd.name != "check")
        return fail(a.file, "File is damaged: " + std::string(damage.message()), kStatusProblems);
    return kExitOk;
}

}  // namespace vornctl
