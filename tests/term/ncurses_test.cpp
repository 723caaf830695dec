// The real backend, driven in a child process on a pseudo-terminal.
#include "term/ncurses.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Bounds one pumpUntil call, not a whole test; a child that hangs fails its test after about ten
// seconds and is then killed by ~PtyChild.
constexpr auto kTimeout = std::chrono::seconds(10);

// Loops because write may take only part of the bytes. It gives up silently on an error or a zero
// count, so lost bytes show only as a mismatch in what the test compares.
void writeAll(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n <= 0) return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

// In the child: takes the terminal over and clears it, or reports why not and exits 3.
void takeOverOrExit(term::Terminal& t, int report) {
    std::string err;
    // Exit code 3 and the text in the report pipe let the parent show why the first init failed.
    // _exit also keeps the forked copy of the test program from running its exit handlers and
    // flushing inherited stdio buffers.
    if (!t.init(&err)) {
        writeAll(report, err);
        _exit(3);
    }
    t.clear(0, 0);
}

// Puts one decoded character in each cell, moving one column whatever its width. Control
// characters go to setCell unchanged, so replacing them is left to the terminal under test. The
// loop relies on decodeUtf8 advancing pos.
void drawText(term::Terminal& t, int x, int y, std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) t.setCell(x++, y, term::decodeUtf8(s, pos), 0, 0);
}

// A child on a fresh 80x24 pseudo-terminal. Its body reports through a pipe; everything it
// writes to the terminal is collected from the master side.
class PtyChild {
  public:
    // The pipe is made before the fork so that both processes hold it. It is needed because
    // forkpty makes the pseudo-terminal the child's stdin, stdout and stderr, where a report would
    // mix with drawn output. If the pipe or the fork fails, pid_ stays at or below zero and
    // started() is false.
    explicit PtyChild(const std::function<void(int report)>& body, const char* termName) {
        int fds[2];
        if (pipe(fds) != 0) return;
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            ::close(fds[0]);
            // TERM is changed after the fork, so the test process and later children keep their
            // own environment.
            if (termName != nullptr) {
                setenv("TERM", termName, 1);
            } else {
                unsetenv("TERM");
            }
            body(fds[1]);
            // A body that returns counts as success. Without this exit the child would return from
            // the constructor and go on running the parent's test.
            _exit(0);
        }
        ::close(fds[1]);
        report_ = fds[0];
        if (pid_ > 0) {
            // drain reads until a read fails, so on a blocking descriptor its last read would hang
            // and the deadline in pumpUntil would never be tested.
            fcntl(master_, F_SETFL, O_NONBLOCK);
            fcntl(report_, F_SETFL, O_NONBLOCK);
        }
    }
    ~PtyChild() {
        // A reaped pid may already belong to another process, so it must not be signalled. The
        // kill comes before the wait, which would otherwise block on a child that is still
        // running.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (report_ >= 0) ::close(report_);
    }
    // The object owns a process and two descriptors; a copy would kill and close them a second
    // time.
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool started() const { return pid_ > 0; }
    int master() const { return master_; }
    const std::string& output() const { return output_; }
    const std::string& report() const { return reportText_; }

    // Collects output until `want` has appeared in it (or, with an empty `want`, until the
    // child has ended). False on time-out.
    bool pumpUntil(const std::string& want) {
        // Both streams are emptied on each turn even when only one matters, since a child blocked
        // on a full terminal or pipe would never finish. output_ is kept between calls, so text
        // collected earlier satisfies a later `want` at once. The result of poll is not needed: it
        // only limits the wait to 50 ms, and the drains return when there is nothing to read.
        const auto deadline = Clock::now() + kTimeout;
        while (Clock::now() < deadline) {
            if (!want.empty() && output_.find(want) != std::string::npos) return true;
            pollfd p[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
            ::poll(p, 2, 50);
            drain(master_, output_);
            drain(report_, reportText_);
            if (want.empty() && !reaped_) {
                int status = 0;
                // WNOHANG gives 0 while the child runs, so the loop keeps draining. The status can
                // be collected only once, which is why reaped_ is remembered.
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    reaped_ = true;
                    // Death by a signal gives -1, the same as no exit at all, so neither can pass
                    // for the expected 0.
                    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                }
            }
            if (want.empty() && reaped_) {
                // The child may write its last bytes after the drains above and exit before
                // waitpid sees it; this second drain picks those up.
                drain(master_, output_);
                drain(report_, reportText_);
                return true;
            }
        }
        return false;
    }
    int exitCode() const { return exitCode_; }

  private:
    static void drain(int fd, std::string& into) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;  // EAGAIN, or EIO once the child's side is gone
            into.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int report_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
    std::string output_;
    std::string reportText_;
};

TEST(NcursesTerminal, NeverWritesControlBytesOfDrawnText) {
    PtyChild child(
        [](int report) {
            term::NcursesTerminal t;
            takeOverOrExit(t, report);
            drawText(t, 0, 0, "M1\x1b[2JM2");
            // The literal is split because a hex escape takes every hex digit that follows:
            // unsplit, \x9b31 would be read as one number. The same holds for the D and B after
            // the escapes below.
            drawText(t, 0, 1,
                     "C1\xc2\x9b"
                     "31mC2");
            drawText(t, 0, 2,
                     "D1\x7f"
                     "D2");
            drawText(t, 0, 3,
                     "B1\x07"
                     "B2");
            drawText(t, 0, 4,
                     "O1\x1b]0;pwned\x07"
                     "O2");
            t.flush();
            // Closing twice must do no harm: a crash here would make the exit code differ from 0.
            t.close();
            t.close();
            // Taken over again after close, as around a suspend.
            if (std::string err; !t.init(&err)) _exit(4);
            t.clear(0, 0);
            drawText(t, 0, 0, "AGAIN");
            t.flush();
            t.close();
            _exit(0);
        },
        "xterm-256color");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.pumpUntil("")) << "child did not finish";
    ASSERT_EQ(child.exitCode(), 0) << child.report();
    const std::string& out = child.output();
    // U+FFFD in UTF-8. Only the control character is replaced, so "M1", ESC, "[2JM2" must come out
    // as "M1", U+FFFD, "[2JM2", with the rest of the sequence left as plain text.
    const std::string ph = "\xef\xbf\xbd";
    EXPECT_NE(out.find("M1" + ph + "[2JM2"), std::string::npos);
    EXPECT_NE(out.find("C1" + ph + "31mC2"), std::string::npos);
    EXPECT_NE(out.find("D1" + ph + "D2"), std::string::npos);
    EXPECT_NE(out.find("B1" + ph + "B2"), std::string::npos);
    EXPECT_NE(out.find("AGAIN"), std::string::npos);
    // The backend sends escape sequences of its own, possibly this very clear, so the search
    // includes the drawn "M2" behind it to tell the two apart.
    EXPECT_EQ(out.find("\x1b[2JM2"), std::string::npos);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(out.find("D1\x7f"), std::string::npos);
    EXPECT_EQ(out.find("B1\x07"), std::string::npos);
    EXPECT_EQ(out.find("\x1b]0;pwned"), std::string::npos);
}

// The child describes the events it gets and the parent those it expects, so the two reports
// compare as text. mod is widened to int because a uint8_t would print as a character. Mouse
// events carry no position here.
std::string describe(const term::Event& e) {
    std::ostringstream s;
    switch (e.type) {
        case term::EventType::Key:
            s << "key " << e.key << " ch " << static_cast<uint32_t>(e.ch) << " mod " << int{e.mod};
            break;
        case term::EventType::Resize:
            s << "resize " << e.width << "x" << e.height;
            break;
        case term::EventType::Mouse:
            s << "mouse";
            break;
        default:
            s << "other " << static_cast<int>(e.type);
            break;
    }
    return s.str();
}

TEST(NcursesTerminal, MapsKeysAndReportsResizes) {
    struct Input {
        std::string bytes;
        std::string want;
    };
    const auto k = [](term::Key key, uint32_t ch = 0, int mod = 0) {
        return describe(term::Event{
            .type = term::EventType::Key, .mod = static_cast<uint8_t>(mod), .key = key, .ch = ch});
    };
    // Each entry must yield exactly one event. \x03 and \x1a arrive as keys only if the terminal
    // no longer turns them into signals, which would kill or stop the child.
    const Input inputs[] = {
        {"\r", k(term::KeyEnter)},
        {"\n", k(term::KeyEnter)},
        {"\x7f", k(term::KeyBackspace2)},
        {"\x08", k(term::KeyBackspace)},
        {"\x03", k(term::KeyCtrlC)},
        {"\x1a", k(term::KeyCtrlZ)},
        {"\x15", k(term::KeyCtrlU)},
        {"\x02", k(term::KeyCtrlB)},
        {"\x06", k(term::KeyCtrlF)},
        {"\x12", k(term::KeyCtrlR)},
        {"\t", k(term::KeyTab)},
        {" ", k(term::KeySpace, U' ')},
        {"a", k(0, U'a')},
        {"\xc3\xa9", k(0, 0xE9)},
        {"\x1bOA", k(term::KeyArrowUp)},
        {"\x1bOB", k(term::KeyArrowDown)},
        {"\x1bOC", k(term::KeyArrowRight)},
        {"\x1bOD", k(term::KeyArrowLeft)},
        {"\x1bx", k(0, U'x', term::ModAlt)},
        {"\x1b", k(term::KeyEsc)},
        // Bytes that are not UTF-8 and sequences the entry lacks: each a key of its own,
        // and the keys after them still arrive.
        {"\xff", k(term::KeyInvalidByte)},
        {"\xc3", k(term::KeyInvalidByte)},
        {"q", k(0, U'q')},
        {"\x1b[1~", k(term::KeyHome)},
        {"\x1b[3~", k(term::KeyDelete)},
        {"\x1b[8~", k(term::KeyEnd)},
        {"\x1b[15~", k(term::KeyUnknown)},
        {"\x1b[<0;3;2M", "mouse"},
    };
    // 28 inputs and the resize make 29. A missing event leaves the child waiting until the
    // time-out; an extra one uses up a turn, and the resize line drops out of the report. Being
    // constexpr, the count can be used in the lambda without a capture.
    constexpr int kEvents = static_cast<int>(std::size(inputs)) + 1;  // and one resize
    PtyChild child(
        [](int report) {
            term::NcursesTerminal t;
            takeOverOrExit(t, report);
            drawText(t, 0, 0, "READY");
            t.flush();
            for (int i = 0; i < kEvents; ++i) {
                term::Event e = t.pollEvent();
                std::string line = describe(e);
                if (e.type == term::EventType::Resize) {
                    // The buffer size is read after the clear, so the line shows the size the next
                    // frame would be drawn at.
                    t.clear(0, 0);
                    line +=
                        " buffer " + std::to_string(t.width()) + "x" + std::to_string(t.height());
                }
                writeAll(report, line + "\n");
            }
            t.close();
            _exit(0);
        },
        "xterm-256color");
    ASSERT_TRUE(child.started());
    // No key may be sent before init is done: in the terminal's initial mode \x03 would interrupt
    // the child instead of reaching pollEvent.
    ASSERT_TRUE(child.pumpUntil("READY")) << child.report();
    std::string want;
    for (const auto& in : inputs) {
        writeAll(child.master(), in.bytes);
        want += in.want + "\n";
        // Apart enough that a lone Esc is not taken for the start of a sequence.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    // Setting a size that differs from 80x24 on the master makes the kernel send SIGWINCH to the
    // child's foreground group.
    ioctl(child.master(), TIOCSWINSZ, &ws);
    want += "resize 100x30 buffer 100x30\n";
    ASSERT_TRUE(child.pumpUntil("")) << "child did not finish: " << child.report();
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.report(), want);
}

TEST(NcursesTerminal, InitFailsWithAReasonWithoutATerminal) {
    struct Case {
        const char* termName;  // nullptr: unset
        bool tty;
        std::string wantInError;
    };
    // Each case breaks one condition only: the last has a valid TERM, so its failure can come only
    // from the redirected descriptors.
    const Case cases[] = {
        {nullptr, true, "TERM"},
        {"vornview-no-such-terminal", true, "vornview-no-such-terminal"},
        {"xterm-256color", false, "not a terminal"},
    };
    for (const auto& c : cases) {
        PtyChild child(
            [&c](int report) {
                if (!c.tty) {
                    int null = ::open("/dev/null", O_RDWR);
                    dup2(null, STDIN_FILENO);
                    dup2(null, STDOUT_FILENO);
                }
                term::NcursesTerminal t;
                std::string err;
                const bool ok = t.init(&err);
                writeAll(report, err);
                t.close();
                // The codes are turned round: a failed init is the expected result and exits 0.
                // close is called even then, so it must cope with a terminal that was never taken
                // over.
                _exit(ok ? 1 : 0);
            },
            c.termName);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.pumpUntil(""));
        EXPECT_EQ(child.exitCode(), 0) << "init succeeded for " << c.wantInError;
        EXPECT_NE(child.report().find(c.wantInError), std::string::npos) << child.report();
    }
}

}  // namespace
