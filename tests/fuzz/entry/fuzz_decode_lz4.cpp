// libFuzzer entry of the decode_lz4 target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::decodeLz4(data, size);
}
