// libFuzzer entry of the check_read target.
#include <cstdlib>

#include "targets.h"
#include "vorn/stop.h"

// Turns an engine stop into an abort, which libFuzzer records as a crash with its input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorn::setStopHandler([] { std::abort(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::checkRead(data, size);
}
