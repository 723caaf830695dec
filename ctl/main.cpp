// vornctl: scripting, checking and repairing Vorn files from the shell.
#include <string>
#include <vector>

#include "ctl/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return vornctl::run(args);
}
