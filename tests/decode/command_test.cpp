// Decoder commands: what they print is shown; one that hangs, floods, fails or is missing
// is stopped or named, and stepping one never waits longer than asked.
#include <gtest/gtest.h>

#include <chrono>

#include "decode/command.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string>;

TEST(Command, OutputOfACommand) {
    const auto o = decode::runCommand({"tr", "a-z", "A-Z"}, "hello\n", 5s);
    EXPECT_TRUE(o.ok) << o.failure;
    EXPECT_EQ(o.output, "HELLO\n");
    // A value larger than a pipe holds goes in while the output comes out.
    const std::string big(3 << 20, 'x');
    const auto c = decode::runCommand({"cat"}, big, 10s);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.output.size(), big.size());
    // A command that reads nothing and answers is no failure.
    const auto e = decode::runCommand({"echo", "hi"}, big, 5s);
    EXPECT_TRUE(e.ok) << e.failure;
    EXPECT_EQ(e.output, "hi\n");
}

TEST(Command, FailuresAreNamed) {
    struct Case {
        const char* name;
        Words argv;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"exit status and the first line of stderr",
         {"sh", "-c", "echo 'no schema' >&2; echo more >&2; exit 3"},
         "sh: exit status 3: no schema"},
        {"exit status alone", {"false"}, "false: exit status 1"},
        {"missing", {"no-such-decoder-here"}, "command not found: no-such-decoder-here"},
        {"killed", {"sh", "-c", "kill -9 $$"}, "sh: killed by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = decode::runCommand(c.argv, "value", 5s);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.failure, c.failure);
    }
}

TEST(Command, AHangingCommandIsStoppedAtItsTimeLimit) {
    const auto start = Clock::now();
    const auto o = decode::runCommand({"sleep", "30"}, "", 300ms);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.failure, "sleep: timed out after 300ms");
    EXPECT_LT(Clock::now() - start, 10s);
    // Its children go with it: the whole group is stopped.
    const auto g = decode::runCommand({"sh", "-c", "sleep 30 & sleep 30"}, "", 300ms);
    EXPECT_EQ(g.failure, "sh: timed out after 300ms");
}

TEST(Command, AFloodIsCutAtTheCap) {
    const auto o = decode::runCommand({"yes"}, "", 20s, 1 << 20);
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.cut);
    EXPECT_EQ(o.output.size(), size_t{1} << 20);
    // A flood on stderr is drained and kept short.
    const auto e = decode::runCommand({"sh", "-c", "yes >&2"}, "", 300ms);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.failure, "sh: timed out after 300ms");
}

// The screen steps a command between keys: each step returns within its wait.
TEST(Command, StepsNeverWaitLongerThanAsked) {
    decode::CommandRun run({"sh", "-c", "sleep 1; echo done"}, "", 5s);
    int steps = 0;
    for (;;) {
        const auto start = Clock::now();
        const bool finished = run.step(20ms);
        EXPECT_LT(Clock::now() - start, 500ms);
        ++steps;
        if (finished) break;
    }
    EXPECT_GT(steps, 5);
    EXPECT_TRUE(run.outcome().ok);
    EXPECT_EQ(run.outcome().output, "done\n");
    // Left early, the command is stopped.
    const auto start = Clock::now();
    {
        decode::CommandRun left({"sleep", "30"}, "", 60s);
        left.step(10ms);
    }
    EXPECT_LT(Clock::now() - start, 5s);
}

// The command has no terminal: a session of its own, standard input the value.
TEST(Command, NoTerminal) {
    const auto o = decode::runCommand(
        {"sh", "-c", "(: </dev/tty) 2>/dev/null && echo tty || echo none"}, "", 5s);
    EXPECT_EQ(o.output, "none\n");
}

}  // namespace
