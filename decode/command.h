// A decoder command the user named in the config file: the value on its standard input,
// its standard output the text shown. It runs without a shell, in a session of its own
// (so with no terminal), under a time limit and an output cap; stepping it never waits
// longer than asked, so the keys are never held up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace decode {

inline constexpr size_t kCommandOutputCap = size_t{16} << 20;

struct CommandOutcome {
    bool ok = false;      // ran and exited 0
    std::string output;   // its standard output, at most the cap
    std::string failure;  // "exit status 3: first line of stderr", "timed out after 2s", ...
    bool cut = false;     // output reached the cap; the command was stopped there
};

class CommandRun {
  public:
    // Starts argv[0] (looked up on PATH) with input on its standard input.
    CommandRun(std::vector<std::string> argv, std::string input, std::chrono::nanoseconds timeout,
               size_t cap = kCommandOutputCap);
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;
    // A command still running is killed and reaped.
    ~CommandRun();

    // Moves the command on, waiting at most `wait` for it; answers whether it is done.
    bool step(std::chrono::milliseconds wait);
    bool done() const { return done_; }
    const CommandOutcome& outcome() const { return outcome_; }
    // Stops the command now (the view was left); the outcome says so.
    void cancel();

  private:
    void finish(int status);
    void kill();
    void closeFd(int& fd);

    std::string input_;
    size_t written_ = 0;
    size_t cap_;
    std::chrono::nanoseconds timeout_;
    std::chrono::steady_clock::time_point deadline_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string stderr_;
    bool done_ = false;
    std::string name_;
    CommandOutcome outcome_;
};

// Runs the command to its end (for vornctl).
CommandOutcome runCommand(const std::vector<std::string>& argv, std::string input,
                          std::chrono::nanoseconds timeout, size_t cap = kCommandOutputCap);

}  // namespace decode
