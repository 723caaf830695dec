// libFuzzer entry of the decode_zstd target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::decodeZstd(data, size);
}
