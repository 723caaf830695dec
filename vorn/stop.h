// Stopping the program on a broken invariant of the engine.
#pragma once

#include <functional>

namespace vorn {

// Sets the process-wide handler that runs first when the engine stops the program
// (the program's restores the terminal). An empty function clears it.
void setStopHandler(std::function<void()> handler);

}  // namespace vorn
