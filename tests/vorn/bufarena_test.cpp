// The page-buffer memory of writable transactions: buffers apart and aligned, regions kept
// for the next transaction and for the next handle, within the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vorn/internal/bufarena.h"

namespace vorn {
namespace {

struct Given {
    char* p;
    size_t n;
    unsigned char mark;
};

// Fills each buffer with its own byte, then checks every buffer still holds only it:
// two buffers that overlap, or one past its region, fail here.
void fillAndCheck(const std::vector<Given>& bufs) {
    for (const Given& b : bufs) std::memset(b.p, b.mark, b.n);
    for (const Given& b : bufs) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % 64, 0u);
        for (size_t i = 0; i < b.n; i += 509) {
            ASSERT_EQ(static_cast<unsigned char>(b.p[i]), b.mark) << "buffer of " << b.n;
        }
        ASSERT_EQ(static_cast<unsigned char>(b.p[b.n - 1]), b.mark);
    }
}

std::vector<Given> take(BufArena& a, const std::vector<size_t>& sizes) {
    std::vector<Given> out;
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.push_back({a.alloc(sizes[i]), sizes[i], static_cast<unsigned char>(i * 37 + 1)});
    }
    return out;
}

TEST(BufArena, BuffersStayApartInBothModes) {
    // Pages, runs of pages, odd sizes, and one larger than any region.
    std::vector<size_t> sizes;
    for (size_t i = 0; i < 3000; ++i) sizes.push_back(4096 * (1 + i % 3) + (i % 7 == 0 ? 100 : 0));
    sizes.push_back(size_t{40} << 20);
    sizes.push_back(1);
    for (bool regions : {true, false}) {
        SCOPED_TRACE(regions ? "regions" : "heap");
        if (!regions) {
            BufArena h(false);
            take(h, {4096});
            EXPECT_EQ(h.regionBytes(), 0u);
        }
        BufArena a(regions);
        fillAndCheck(take(a, sizes));
        a.reset();
        fillAndCheck(take(a, sizes));
    }
}

TEST(BufArena, RegionsAreKeptWithinTheBoundAndReused) {
    const char* first = nullptr;
    {
        BufArena a(true);
        first = a.alloc(4096);
        // Past both bounds, in address space only: nothing here touches the buffers.
        std::vector<size_t> sizes(300, size_t{4} << 20);
        take(a, sizes);
        EXPECT_GT(a.regionBytes(), BufArena::keepLazy);
        a.reset();
        EXPECT_LE(a.regionBytes(), BufArena::keepLazy);
        EXPECT_GT(a.regionBytes(), BufArena::keep);
        // The next transaction starts where the last one did, and its buffers still work
        // in the part the kernel may have taken back.
        EXPECT_EQ(a.alloc(4096), first);
        std::vector<size_t> again(100, size_t{1} << 20);
        fillAndCheck(take(a, again));
    }
    // A closed handle's regions serve the next one.
    BufArena b(true);
    EXPECT_EQ(b.alloc(4096), first);
}

}  // namespace
}  // namespace vorn
