// Start-up of vornview: the command line, the terminal, and each file in turn.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>

#include "app/options.h"
#include "screens/screen.h"

// What start-up needs from the outside world, so that tests can stand in for it.
struct StartupEnv {
    // Makes the terminal to take over; called once, after the command line is read.
    std::function<std::unique_ptr<term::Terminal>()> makeTerminal;
    std::ostream* out = nullptr;  // lock and read-error messages
    std::ostream* err = nullptr;  // usage text and complaints
    // The browser of one file; mainLoop when empty.
    std::function<void(term::Terminal&, AppState&, const Style&)> runLoop;
};

// Runs vornview with the arguments after the program name and answers the exit status:
// 0 when every file was browsed and left, 1 for a locked file, 2 for a bad command line
// or a terminal that cannot be taken over, 111 when the only file named cannot be read.
// The terminal is always given back before anything is written to out or err.
int runVornview(std::span<const std::string> args, const StartupEnv& env);
