// libFuzzer entry of the cmdline target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::commandLine(data, size);
}
