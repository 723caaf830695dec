// libFuzzer entry of the open_read target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::openRead(data, size);
}
