// Hidden partial files that writers of a database name leave when they die before their
// rename: the engine's new layout, a load's and a compact's copy.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/db.h"

namespace vorn {

namespace {

// Digits only, at least one; the number they make.
bool number(std::string_view s, long& out) {
    if (s.empty() || s.size() > 9) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// The process id in a leftover's name for name: ".NAME.new-PID-N", ".NAME.load-PID" or
// ".NAME.compact-PID"; 0 for any other name.
long leftoverPid(std::string_view entry, std::string_view name) {
    const std::string head = "." + std::string(name) + ".";
    if (!entry.starts_with(head)) return 0;
    std::string_view rest = entry.substr(head.size());
    long pid = 0, serial = 0;
    if (rest.starts_with("new-")) {
        rest.remove_prefix(4);
        const size_t dash = rest.find('-');
        if (dash == std::string_view::npos || !number(rest.substr(dash + 1), serial)) return 0;
        return number(rest.substr(0, dash), pid) ? pid : 0;
    }
    for (std::string_view kind : {"load-", "compact-"}) {
        if (rest.starts_with(kind)) return number(rest.substr(kind.size()), pid) ? pid : 0;
    }
    return 0;
}

}  // namespace

std::vector<std::string> RemoveLeftovers(const std::string& path) {
    std::vector<std::string> removed;
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return removed;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return removed;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        const long pid = leftoverPid(e->d_name, name);
        // Only of a process that no longer runs: a live one may be writing it now.
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        found.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& f : found) {
        const std::string full = (dir == "/" ? "/" : dir + "/") + f;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(full.c_str()) == 0) removed.push_back(full);
    }
    return removed;
}

}  // namespace vorn
