// libFuzzer entry of the decode_protobuf target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::decodeProtobuf(data, size);
}
