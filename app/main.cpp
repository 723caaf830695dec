// vornview: browse and edit Vorn database files in the terminal.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "term/ncurses.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    StartupEnv env;
    env.makeTerminal = [] { return std::make_unique<term::NcursesTerminal>(); };
    env.out = &std::cout;
    env.err = &std::cerr;
    return runVornview(args, env);
}
