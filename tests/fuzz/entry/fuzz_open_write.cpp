// libFuzzer entry of the open_write target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::openWrite(data, size);
}
