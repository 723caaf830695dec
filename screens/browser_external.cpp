// E: a pair's value edited in the user's own editor through a private temporary file.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "screens/browser.h"

namespace {

// The temporary file, removed on every way out.
class TempFile {
  public:
    TempFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vornview-XXXXXX";
        // mkstemp makes the file 0600: only its owner can read the value.
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) path_.clear();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    bool writeAll(std::string_view s) {
        while (!s.empty()) {
            const ssize_t n = ::write(fd_, s.data(), s.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            s.remove_prefix(static_cast<size_t>(n));
        }
        ::close(fd_);
        fd_ = -1;
        return true;
    }

    // What the editor left there (it may have replaced the file by a new one).
    bool readAll(std::string& out) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

std::string editorCommand() {
    for (const char* var : {"VISUAL", "EDITOR"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') return v;
    }
    return "vi";
}

// Runs the editor on path through the shell (so "code -w" works) and answers its exit
// status: -1 when it could not be started or did not exit normally. As system() does,
// the program ignores Ctrl-C and Ctrl-\ meanwhile; they belong to the editor.
int runEditor(const std::string& editor, const std::string& path) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt {
    }, oldQuit{};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    const std::string script = editor + " \"$1\"";
    const pid_t pid = ::fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);  // ignored by the program, not by the editor's pipes
        ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    int result = -1;
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) result = WEXITSTATUS(status);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return result;
}

}  // namespace

bool BrowserScreen::startExternalEdit() {
    if (refuseWrite()) return false;
    const ItemKind k = model()->kind(currentPath_);
    if (k == ItemKind::Bucket) {
        setMessage("Cannot edit a bucket, did you mean to (r)ename?");
        return false;
    }
    if (k != ItemKind::Pair || app_.db == nullptr) return false;
    // The whole value from the file, not what the model keeps of it for the screen.
    const vorn::Result<std::string> read = readPairValue(*app_.db, currentPath_);
    if (read.err) {
        setMessage("Error reading the value: " + plainReason(read.err));
        return false;
    }
    const std::string& old = read.value;

    TempFile tmp;
    if (!tmp.ok() || !tmp.writeAll(old)) {
        setMessage("Could not make a temporary file for the editor: nothing changed.");
        return false;
    }
    const std::string editor = editorCommand();
    term_.close();
    const int status = runEditor(editor, tmp.path());
    std::string ignored;
    term_.init(&ignored);

    if (status == 127 || status < 0) {
        setMessage("Could not run the editor '" + editor + "': nothing changed.");
        return false;
    }
    if (status != 0) {
        setMessage("The editor exited with status " + std::to_string(status) +
                   ": nothing changed.");
        return false;
    }
    std::string edited;
    if (!tmp.readAll(edited)) {
        setMessage("Could not read the edited value back: nothing changed.");
        return false;
    }
    if (edited == old) {
        setMessage("Value unchanged.");
        return false;
    }
    // Through the window like every edit: the check before a first write, and undo.
    TreeWindow& m = *model();
    m.recordNext("edit in the editor of '" + joinPath(currentPath_, "/") + "'", {currentPath_});
    const Path holder(currentPath_.begin(), currentPath_.end() - 1);
    if (vorn::Error err = m.edit(
            holder, {currentPath_.back()},
            [&] { return updatePairValue(*app_.db, currentPath_, edited); },
            progressInFooter("Checking the file"))) {
        setMessage("Error occurred updating Pair: " + plainReason(err));
        return false;
    }
    setMessage("Pair updated!" + unkeptNote());
    refreshDatabase();
    return true;
}
