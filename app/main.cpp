// vornview: browse and edit Vorn database files in the terminal.
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "term/ncurses.h"

int main(int argc, char** argv) {
    // A write to a pipe whose reader went away is an error to report, not the end of the
    // program with the terminal left raw.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    StartupEnv env;
    env.makeTerminal = [] { return std::make_unique<term::NcursesTerminal>(); };
    env.out = &std::cout;
    env.err = &std::cerr;
    return runVornview(args, env);
}
