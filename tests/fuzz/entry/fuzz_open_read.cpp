// libFuzzer entry of the open_read target.
#include <cstdlib>

#include "targets.h"
#include "vorn/stop.h"

// An engine stop ends the process with exit(), which libFuzzer would not keep as a crash:
// abort instead, so that the input is saved (the replay test shows the stop's message).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorn::setStopHandler([] { std::abort(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::openRead(data, size);
}
