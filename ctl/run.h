// vornctl's entry: parses the command line, opens the file and runs the command.
#pragma once

#include <string>
#include <vector>

namespace vornctl {

// The process exit status: 0 success, 1 failure (one line on standard error naming the
// file and the cause), 2 usage error (with the usage text).
int run(const std::vector<std::string>& argv);

}  // namespace vornctl
