// The pages one live transaction has read (vorn/live.cpp), each whole with its overflow
// pages; views into them live until the transaction is destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "vorn/internal/page.h"

namespace vorn {

struct LivePages {
    struct Page {
        std::unique_ptr<char[]> data;
        size_t size = 0;
    };
    std::unordered_map<pgid, Page> pages;
};

}  // namespace vorn
