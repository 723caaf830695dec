// Helpers shared by the model's source files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace vornmodel_detail {

// Any expanded flag or shape changed in some model: cached visible lists are stale.
void bumpGeneration();
uint64_t currentGeneration();

inline std::string_view nameOf(const VornBucket& b) {
    return b.name;
}
inline std::string_view nameOf(const VornPair& p) {
    return p.key;
}

// The first element named n. Lists come in byte order from the engine, so a binary
// search finds it; a name changed in place may break the order, hence the scan on a miss.
template <class List>
auto findByName(List& v, std::string_view n) -> typename List::value_type* {
    using T = typename List::value_type;
    auto it = std::lower_bound(v.begin(), v.end(), n,
                               [](const T& e, std::string_view x) { return nameOf(e) < x; });
    if (it != v.end() && nameOf(*it) == n) return &*it;
    for (auto& e : v) {
        if (nameOf(e) == n) return &e;
    }
    return nullptr;
}

}  // namespace vornmodel_detail
