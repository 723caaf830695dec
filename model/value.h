// One pair's value read in place, for views that show a part of it at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "model/model.h"

// Runs fn with the value of the pair named by path, in one read-only transaction; the
// view lives only during the call. "Pair Not Found" when path names no pair.
vorn::Error readPairValue(vorn::DB& db, const Path& path,
                          const std::function<void(std::string_view)>& fn);
// Writes the pair's raw bytes to fName (nothing added). Without overwrite an existing
// file is left alone and the error is exists.
vorn::Error writePairValue(vorn::DB& db, const Path& path, const std::string& fName, bool overwrite,
                           const vorn::Error& exists);
