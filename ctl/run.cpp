#include "ctl/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ctl/commands.h"
#include "ctl/json.h"

namespace vornctl {

namespace {

int usageError(const std::string& error) {
    std::fprintf(stderr, "vornctl: %s\n%s", error.c_str(), usageText().c_str());
    return 2;
}

int fail(const std::string& file, const std::string& cause) {
    std::fprintf(stderr, "vornctl: %s: %s\n", file.c_str(), cause.c_str());
    return 1;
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

// quietOpen: a failure other than the lock is left to the caller, unreported.
Opened openDB(const std::string& path, bool writable, const Args& a, bool quietOpen = false) {
    vorn::Options opts;
    opts.Timeout = a.timeout;
    opts.ReadOnly = !writable;
    auto r = vorn::Open(path, 0600, &opts);
    Opened o;
    if (r.err == vorn::ErrTimeout) {
        std::fprintf(stderr,
                     "File %s is locked. Make sure it's not used by another app and try again\n",
                     path.c_str());
        o.status = 1;
        o.locked = true;
    } else if (r.err) {
        o.status = quietOpen ? 1 : fail(path, std::string(r.err.message()));
    } else {
        o.db = std::move(r.value);
    }
    return o;
}

std::string closeDB(std::unique_ptr<vorn::DB>& db) {
    vorn::Error e = db->Close();
    db.reset();
    return e ? "close: " + std::string(e.message()) : "";
}

std::string dispatch(Context& c) {
    std::string_view name = c.args.command->name;
    if (name == "dump") return cmdDump(c);
    if (name == "load") return cmdLoad(c);
    if (name == "get") return cmdGet(c);
    if (name == "put") return cmdPut(c);
    if (name == "delete") return cmdDelete(c);
    if (name == "mkbucket") return cmdMkbucket(c);
    if (name == "ls") return cmdLs(c);
    if (name == "check") return cmdCheck(c);
    if (name == "info") return cmdInfo(c);
    if (name == "demo") return cmdDemo(c);
    return "unknown command";
}

int runCompact(Context& c) {
    const std::string& src = c.args.file;
    const std::string& dstPath = c.args.operands[0];
    if (std::string e = mustExist(src); !e.empty()) return fail(src, e);
    struct stat st {};
    mode_t mode = ::stat(src.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    if (::access(dstPath.c_str(), F_OK) == 0)
        return fail(dstPath, "already exists; compact writes a new file only");
    Opened in = openDB(src, false, c.args);
    if (!in.db) return in.status;
    vorn::Error damage = in.db->Damage();
    vorn::Options out;
    out.Timeout = c.args.timeout;
    vorn::Error err = compactFile(*in.db, dstPath, mode, kCompactBatchBytes, out);
    std::string closeIn = closeDB(in.db);
    if (err) {
        const std::string why(err.message());
        if (why.rfind("already exists", 0) == 0) return fail(dstPath, why);
        return fail(src, "compact to " + dstPath + ": " + why);
    }
    // The copy holds the state shown, the older one: say so, as every reading command does.
    if (damage) {
        std::fprintf(stderr, "vornctl: %s: File is damaged: %s\n", src.c_str(),
                     std::string(damage.message()).c_str());
        return kStatusProblems;
    }
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& argv) {
    ParseResult p = parseArgs(argv);
    if (p.args.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!p.error.empty()) return usageError(p.error);
    const Args& a = p.args;
    const CommandSpec& cmd = *a.command;
    Context c{a, {}};

    if (cmd.name == "compact") return runCompact(c);

    std::vector<std::string> raw = a.operands;
    std::optional<std::string> stdinValue;
    if (cmd.name == "put" && raw.back() == "-") {
        stdinValue = readAll(stdin);
        if (!stdinValue)
            return fail(a.file, std::string("reading standard input: ") + std::strerror(errno));
        if (a.hex) {
            // Hex text from a pipe usually ends in a line feed.
            while (!stdinValue->empty() &&
                   std::isspace(static_cast<unsigned char>(stdinValue->back())))
                stdinValue->pop_back();
            auto bytes = hexDecode(*stdinValue);
            if (!bytes) return fail(a.file, "standard input is not hexadecimal");
            stdinValue = std::move(bytes);
        }
        raw.back().clear();  // replaced below; "-" itself is no hexadecimal
    }
    auto names = decodeNames(raw, a.hex);
    if (!names) return usageError("an argument is not hexadecimal");
    c.operands = std::move(*names);
    if (stdinValue) c.operands.back() = std::move(*stdinValue);

    const bool existed = exists(a.file);
    if (cmd.name == "demo" && existed)
        return fail(a.file, "already exists; demo writes a new file only");
    if (!cmd.writes) {
        if (std::string e = mustExist(a.file); !e.empty()) return fail(a.file, e);
    }

    // check and info read the file's bytes themselves: the shared lock keeps writers out
    // while they do, and a file the engine refuses is theirs to describe all the same.
    const bool inspects = cmd.name == "check" || cmd.name == "info";
    Opened o = inspects ? openDB(a.file, false, a, true) : openDB(a.file, cmd.writes, a);
    if (!o.db && (!inspects || o.locked)) return o.status;
    NewFile created;
    if (!existed && o.db && o.db->Created()) created.watch(a.file);
    if (cmd.name == "demo" && !o.db->Created()) {
        (void)closeDB(o.db);
        return fail(a.file, "already exists; demo writes a new file only");
    }
    c.db = o.db.get();
    vorn::Error damage = c.db ? c.db->Damage() : vorn::Error();
    std::string err = dispatch(c);
    std::string closeErr = o.db ? closeDB(o.db) : "";
    if (!err.empty() && damage && !inspects) err = "File is damaged: " + err;
    if (!err.empty()) {
        if (c.quietFailure) return c.failStatus;
        fail(a.file, err);
        return c.failStatus;
    }
    created.keep();
    if (!closeErr.empty()) return fail(a.file, closeErr);
    // A reading command on a file shown at an older state says so (check has).
    if (damage && cmd.name != "check") {
        std::fprintf(stderr, "vornctl: %s: File is damaged: %s\n", a.file.c_str(),
                     std::string(damage.message()).c_str());
        return kStatusProblems;
    }
    return 0;
}

}  // namespace vornctl
