// Limits of the file format as this engine keeps them.
#pragma once

#include <cstddef>

namespace vorn {

// Buckets nest at most this many levels (a top-level bucket is level 1). CreateBucket
// refuses to go deeper, the checker reports deeper files, and readers may rely on it to
// bound their walks.
constexpr size_t MaxBucketNesting = 10000;

}  // namespace vorn
