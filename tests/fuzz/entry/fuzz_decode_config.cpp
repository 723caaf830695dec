// libFuzzer entry of the decode_config target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::decodeConfig(data, size);
}
