// The cross-process property of live reads, under AddressSanitizer (live_property.h).
#include "vorn/live_property.h"

namespace vorn::testutil {
namespace {

TEST(LiveProperty, EveryAcceptedStateIsOneTheWriterCommitted) {
    runLiveProperty(300, 1, 2);
}

}  // namespace
}  // namespace vorn::testutil
