#include "vorn/internal/bufarena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace vorn {

namespace {
constexpr size_t huge = size_t{2} << 20;  // the huge page size regions are aligned to
// A small transaction takes a small region: a huge page costs its whole size in zeroing
// when first touched. Each further region of a transaction doubles, up to the largest.
constexpr size_t firstRegion = size_t{1} << 20;
constexpr size_t largestRegion = size_t{32} << 20;
constexpr size_t line = 64;

constexpr size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// Regions of closed handles, for the next handle's transactions: a program that opens
// files one after another would otherwise fault in its buffers anew for each.
struct Spare {
    std::mutex lock;
    std::vector<std::pair<char*, size_t>> regions;
    size_t bytes = 0;
};
Spare& spare() {
    static Spare* s = new Spare;  // never destroyed: handles may close during exit
    return *s;
}
}  // namespace

void* BufArena::Resource::do_allocate(size_t n, size_t align) {
    if (align > line) throw std::bad_alloc();
    return arena->alloc(n);
}

void BufArena::OwnFree::operator()(char* p) const {
    ::operator delete[](p, std::align_val_t{line});
}

BufArena::BufArena(bool regions) : regionsOn_(regions) {}

BufArena::~BufArena() {
    Spare& sp = spare();
    std::lock_guard<std::mutex> g(sp.lock);
    for (Region r : regions_) {
        if (retain(sp.bytes, r)) sp.regions.emplace_back(r.base, r.size);
    }
}

bool BufArena::retain(size_t& held, Region r) {
    if (held + r.size > keepLazy) {
        unmap(r);
        return false;
    }
    if (held + r.size > keep) lend(r);
    held += r.size;
    return true;
}

BufArena::Region BufArena::map(size_t n) {
    // Room to start on a huge-page boundary; a region smaller than a huge page is left
    // in small pages.
    const size_t span = n >= huge ? n + huge : n;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    auto* raw = static_cast<char*>(p);
    if (span == n) return {raw, n};
    const auto at = reinterpret_cast<uintptr_t>(raw);
    char* base = raw + (roundUp(at, huge) - at);
    // The unaligned ends go back at once.
    if (base > raw) ::munmap(raw, static_cast<size_t>(base - raw));
    char* end = base + n;
    if (end < raw + span) ::munmap(end, static_cast<size_t>(raw + span - end));
#ifdef MADV_HUGEPAGE
    // Only a hint: without it the region works the same, in small pages.
    (void)::madvise(base, n, MADV_HUGEPAGE);
#endif
    return {base, n};
}

void BufArena::unmap(Region r) {
    if (r.base) ::munmap(r.base, r.size);
}

void BufArena::lend(Region r) {
    // Written again, the memory is ours as it was, unless the kernel took it meanwhile:
    // then it comes back zeroed, as on first use. Nothing here relies on its bytes.
#ifdef MADV_FREE
    (void)::madvise(r.base, r.size, MADV_FREE);
#else
    (void)r;
#endif
}

char* BufArena::fromRegion(size_t n) {
    while (current_ < regions_.size()) {
        Region& r = regions_[current_];
        if (r.size - used_ >= n) {
            char* at = r.base + used_;
            used_ += n;
            return at;
        }
        ++current_;
        used_ = 0;
    }
    const size_t grown =
        regions_.empty() ? firstRegion : std::min(largestRegion, regions_.back().size * 2);
    const size_t want = std::max(grown, roundUp(n, firstRegion));
    Region r;
    {
        Spare& sp = spare();
        std::lock_guard<std::mutex> g(sp.lock);
        for (size_t i = 0; i < sp.regions.size(); ++i) {
            if (sp.regions[i].second >= n) {
                r = {sp.regions[i].first, sp.regions[i].second};
                sp.bytes -= r.size;
                sp.regions.erase(sp.regions.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    if (!r.base) r = map(want);
    if (!r.base) return nullptr;
    regions_.push_back(r);
    current_ = regions_.size() - 1;
    used_ = n;
    return r.base;
}

char* BufArena::alloc(size_t n) {
    n = roundUp(n == 0 ? 1 : n, line);
    if (regionsOn_) {
        if (char* p = fromRegion(n)) return p;
    }
    own_.emplace_back(static_cast<char*>(::operator new[](n, std::align_val_t{line})));
    return own_.back().get();
}

void BufArena::reset() {
    own_.clear();
    size_t kept = 0, i = 0;
    for (Region r : regions_) {
        if (retain(kept, r)) regions_[i++] = r;
    }
    regions_.resize(i);
    current_ = 0;
    used_ = 0;
}

}  // namespace vorn
