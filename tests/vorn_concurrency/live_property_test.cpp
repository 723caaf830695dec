// The cross-process property of live reads, under ThreadSanitizer (live_property.h): a
// writer process commits, reader threads here verify their states.
#include "vorn/live_property.h"

namespace vorn::testutil {
namespace {

TEST(LivePropertyTSan, EveryAcceptedStateIsOneTheWriterCommitted) {
    runLiveProperty(300, 3, 3);
}

}  // namespace
}  // namespace vorn::testutil
