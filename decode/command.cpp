/*
 * Runs one external program with pipes on its three standard streams and collects what it writes,
 * at a pace the caller sets. The constructor starts the process; step() then polls the open pipes,
 * feeds input_, gathers output and stderr_, and once the pipes are closed waits for the exit,
 * which finish() turns into outcome_. Time-out, output cap and cancel() end it earlier through
 * kill(), which also reaps. Each ending sets done_, after which step() answers true at once.
 */
#include "decode/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/duration.h"

extern char** environ;

namespace decode {
namespace {

// Beyond this many bytes step() still reads stderr but drops it, so a chatty command does not
// block on a full pipe.
constexpr size_t kStderrKept = 4096;

// poll() promises room for some bytes, not for a whole chunk: on a blocking pipe a large write
// would hold step() until the command had read it.
void setNonBlocking(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// A write to a command that has stopped reading must not end this program: SIGPIPE is
// held back for the write and a pending one taken away again.
ssize_t writeNoSigpipe(int fd, const char* p, size_t n) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t w = ::write(fd, p, n);
    // The calls below may change errno, and step() decides by it whether to close the input.
    const int saved = errno;
    if (w < 0 && saved == EPIPE) {
        const timespec zero{0, 0};
        // The zero time-out makes this a check, not a wait: it ends at once when nothing is
        // pending.
        while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return w;
}

std::string firstLine(const std::string& s) {
    std::string line = s.substr(0, s.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

CommandRun::CommandRun(std::vector<std::string> argv, std::string input,
                       std::chrono::nanoseconds timeout, size_t cap)
    : input_(std::move(input)), cap_(cap), timeout_(timeout) {
    deadline_ = std::chrono::steady_clock::now() + timeout;
    name_ = argv.empty() ? std::string() : argv[0];
    if (argv.empty()) {
        done_ = true;
        outcome_.failure = "no command";
        return;
    }
    // dup2 in the child clears close-on-exec on its copies 0, 1 and 2. Without the flag the
    // command would also inherit the write end of its own input and never see it end.
    int pin[2], pout[2], perr[2];
    if (pipe2(pin, O_CLOEXEC) != 0) {
        done_ = true;
        outcome_.failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (pipe2(pout, O_CLOEXEC) != 0) {
        ::close(pin[0]);
        ::close(pin[1]);
        done_ = true;
        outcome_.failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (pipe2(perr, O_CLOEXEC) != 0) {
        for (int fd : {pin[0], pin[1], pout[0], pout[1]}) ::close(fd);
        done_ = true;
        outcome_.failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
    posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
    posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    // A session of its own: no controlling terminal, and one group to stop on time-out.
    sigset_t none, all;
    // Blocked and ignored signals would otherwise pass through exec to the command.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setflags(&at,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &fa, &at, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    ::close(pin[0]);
    ::close(pout[1]);
    ::close(perr[1]);
    // The child's ends are closed above because a write end still open here would keep out_ and
    // err_ from reaching end of file.
    in_ = pin[1];
    out_ = pout[0];
    err_ = perr[0];
    if (rc != 0) {
        // A failed spawn leaves pid_ unspecified; -1 makes kill() do nothing.
        pid_ = -1;
        closeFd(in_);
        closeFd(out_);
        closeFd(err_);
        done_ = true;
        outcome_.failure =
            rc == ENOENT ? "command not found: " + name_ : name_ + ": " + std::strerror(rc);
        return;
    }
    for (int fd : {in_, out_, err_}) setNonBlocking(fd);
    if (input_.empty()) closeFd(in_);
}

CommandRun::~CommandRun() {
    if (!done_) cancel();
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

// The -1 also takes the stream out of step()'s poll list and makes a second call harmless.
void CommandRun::closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The child leads its own session, so its pid is also its group id and -pid_ reaches processes it
// started that stayed in the group. pid_ is cleared once reaped, as the system may reuse the
// number.
void CommandRun::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void CommandRun::cancel() {
    kill();
    done_ = true;
    outcome_.ok = false;
    if (outcome_.failure.empty()) outcome_.failure = "stopped";
}

// Called after waitpid() has reaped the child, so there is nothing left to kill. Exit status 3
// with "bad header\nusage" on stderr gives "name: exit status 3: bad header"; output gathered so
// far is kept.
void CommandRun::finish(int status) {
    pid_ = -1;
    done_ = true;
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome_.ok = true;
        return;
    }
    std::string what = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                       : WIFSIGNALED(status)
                           ? "killed by signal " + std::to_string(WTERMSIG(status))
                           : "failed";
    const std::string line = firstLine(stderr_);
    if (!line.empty()) what += ": " + line;
    outcome_.failure = name_ + ": " + what;
}

bool CommandRun::step(std::chrono::milliseconds wait) {
    if (done_) return true;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[3];
        nfds_t n = 0;
        if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
        if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline_) {
            kill();
            done_ = true;
            outcome_.output.clear();
            outcome_.failure = name_ + ": timed out after " + text::formatDuration(timeout_);
            return true;
        }
        // With wait at 100 ms, 30 ms of it used and the deadline 50 ms off, left is 50 ms.
        const auto left = std::min(deadline_ - now, wait - (now - start));
        if (n == 0) {
            // Every pipe closed: wait for the exit, a little at a time.
            int status = 0;
            // A command can close its streams and run on, so closed pipes alone do not mean it has
            // ended.
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                finish(status);
                return true;
            }
            if (left <= std::chrono::nanoseconds(0)) return false;
            usleep(static_cast<useconds_t>(std::min<long>(
                2000, std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1)));
            continue;
        }
        // Clamped at zero because a negative time-out would make poll() wait without limit.
        const int ms = static_cast<int>(
            std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        const int pr = ::poll(fds, n, ms);
        if (pr < 0 && errno != EINTR) {
            cancel();
            outcome_.failure = std::string("poll: ") + std::strerror(errno);
            return true;
        }
        if (pr <= 0) {
            if (std::chrono::steady_clock::now() - start >= wait) return false;
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Hang-ups and errors are reported unasked; the read or write below then meets them
            // and closes the stream.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_) {
                const size_t chunk = std::min<size_t>(input_.size() - written_, 65536);
                const ssize_t w = writeNoSigpipe(in_, input_.data() + written_, chunk);
                // Writes may be partial, so written_ carries the position to the next round.
                // Closing after the last byte is what tells the command its input has ended.
                if (w > 0) written_ += static_cast<size_t>(w);
                // A command that stops reading early may still answer: not a failure.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written_ == input_.size())
                    closeFd(in_);
            } else {
                char buf[65536];
                const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    if (fds[i].fd == out_) {
                        closeFd(out_);
                    } else {
                        closeFd(err_);
                    }
                    continue;
                }
                if (r < 0) continue;
                const auto got = static_cast<size_t>(r);
                if (fds[i].fd == err_) {
                    if (stderr_.size() < kStderrKept)
                        stderr_.append(buf, std::min(got, kStderrKept - stderr_.size()));
                    continue;
                }
                // Reaching the cap exactly counts as cut: with a cap of 10 and 8 bytes held, room
                // is 2, and a read of 2 already stops the command.
                const size_t room = cap_ - outcome_.output.size();
                outcome_.output.append(buf, std::min(got, room));
                if (got >= room) {
                    // A flood: what came so far is shown, the command stopped.
                    kill();
                    done_ = true;
                    outcome_.ok = true;
                    outcome_.cut = true;
                    closeFd(in_);
                    closeFd(out_);
                    closeFd(err_);
                    return true;
                }
            }
        }
    }
}

// The loop ends at the latest by the deadline, which step() checks each round. The outcome is
// returned as a copy, since run dies here.
CommandOutcome runCommand(const std::vector<std::string>& argv, std::string input,
                          std::chrono::nanoseconds timeout, size_t cap) {
    CommandRun run(argv, std::move(input), timeout, cap);
    while (!run.step(std::chrono::milliseconds(100))) {
    }
    return run.outcome();
}

}  // namespace decode
