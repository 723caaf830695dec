#include "model/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "model/model.h"

namespace {

constexpr int maxLinks = 40;  // as the system's own limit on a path's symlinks

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a file that is not a regular one is, in the words of a message.
const char* kindOf(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The target and what lstat says of it; err set when the links do not end.
struct Resolved {
    WriteTarget t;
    struct stat st {};
    int err = 0;
};

Resolved resolve(const std::string& fName) {
    Resolved r;
    r.t.path = fName;
    for (int hops = 0;; ++hops) {
        if (::lstat(r.t.path.c_str(), &r.st) != 0) {
            if (errno != ENOENT) r.err = errno;
            return r;  // to be made: at the end of the links, or the name itself
        }
        if (!S_ISLNK(r.st.st_mode)) {
            r.t.exists = true;
            return r;
        }
        if (hops >= maxLinks) {
            r.err = ELOOP;
            return r;
        }
        std::string to(4096, '\0');
        const ssize_t n = ::readlink(r.t.path.c_str(), to.data(), to.size());
        if (n < 0) {
            r.err = errno;
            return r;
        }
        to.resize(static_cast<size_t>(n));
        r.t.viaLink = true;
        r.t.path = to.starts_with('/') ? to : folderOf(r.t.path) + "/" + to;
    }
}

// A refusal, or none, for a target found.
vorn::Error refusal(const Resolved& r) {
    if (r.err) return vorn::osError(r.err);
    if (!r.t.exists) return {};
    if (!S_ISREG(r.st.st_mode)) {
        return vorn::Error::make(r.t.path + " is " + kindOf(r.st.st_mode) + ": nothing written");
    }
    const std::string db = vorn::OpenDatabaseAt(static_cast<uint64_t>(r.st.st_dev),
                                                static_cast<uint64_t>(r.st.st_ino));
    if (!db.empty()) return vorn::Error::make("that is the open database " + db);
    // Replacing it takes only the folder's leave; a file the user may not write stays.
    if (::access(r.t.path.c_str(), W_OK) != 0) return vorn::osError(errno);
    return {};
}

}  // namespace

WriteTarget writeTarget(const std::string& fName) {
    return resolve(fName).t;
}

std::string overwriteQuestion(const std::string& shown, const std::string& fName) {
    const WriteTarget t = writeTarget(fName);
    if (t.viaLink) {
        return "'" + shown + "' is a symlink to '" + t.path +
               "', which exists. Overwrite it? (y/n)";
    }
    return "File '" + shown + "' exists. Overwrite? (y/n)";
}

vorn::Error writeAll(int fd, std::string_view s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return vorn::osError(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

vorn::Error writeWholeFile(const std::string& fName, bool overwrite,
                           const std::function<vorn::Error(int fd)>& fill) {
    const Resolved r = resolve(fName);
    if (vorn::Error e = refusal(r)) return e;
    if (r.t.exists && !overwrite) return ErrFileExists;

    // A dot name of this process beside the target: the rename then stays in one folder.
    const std::string dir = folderOf(r.t.path);
    std::string tmp;
    Fd f;
    for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
        static std::atomic<unsigned> serial{0};
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".export-%d-%u", static_cast<int>(::getpid()),
                      serial.fetch_add(1, std::memory_order_relaxed));
        tmp = (dir == "/" ? "/" : dir + "/") + "." + baseOf(r.t.path) + suffix;
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (f.fd < 0 && errno != EEXIST) return vorn::osError(errno);
    }
    if (f.fd < 0) return vorn::osError(EEXIST);
    auto fail = [&](vorn::Error e) {
        ::unlink(tmp.c_str());
        return e;
    };
    // A replaced file keeps its permission bits (and its owner, where that may be set).
    if (r.t.exists) {
        (void)::fchmod(f.fd, r.st.st_mode & 07777);
        if (::fchown(f.fd, r.st.st_uid, r.st.st_gid) != 0) {
            // Not ours to give: the new file stays the user's.
        }
    }
    if (vorn::Error e = fill(f.fd)) return fail(e);
    if (::fsync(f.fd) != 0) return fail(vorn::osError(errno));
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return fail(vorn::osError(errno));

    // Looked at again: what took the name meanwhile is no more to be replaced than before.
    const Resolved now = resolve(r.t.path);
    if (vorn::Error e = refusal(now)) return fail(e);
    if (overwrite) {
        if (::rename(tmp.c_str(), r.t.path.c_str()) != 0) return fail(vorn::osError(errno));
    } else {
        // Never over a file made since the look: link fails on an existing name.
        if (::link(tmp.c_str(), r.t.path.c_str()) == 0) {
            ::unlink(tmp.c_str());
        } else if (errno == EEXIST) {
            return fail(ErrFileExists);
        } else if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) {
            return fail(vorn::osError(errno));
        } else if (::rename(tmp.c_str(), r.t.path.c_str()) != 0) {
            // A file system without hard links: renamed after the look above.
            return fail(vorn::osError(errno));
        }
    }
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) (void)::fsync(d.fd);
    return {};
}
