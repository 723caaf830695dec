// Memory for the page buffers and node arrays of one writable transaction, given back all
// at once when it ends.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace vorn {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressChecked = true;
#else
inline constexpr bool addressChecked = false;
#endif
#else
inline constexpr bool addressChecked = false;
#endif

// A commit fills its page buffers long after most of them were made: a big pair's at its
// put, the rest as the nodes are written. In buffers of their own from the heap, each of
// those later touches also missed the address translation cache, and the buffers of one
// commit were faulted in again after the last one gave them back. Here they come from a
// few large regions the kernel may back with huge pages, kept for the next transaction up
// to a bound.
class BufArena {
  public:
    // regions false: every buffer from the heap, as always under the address checker, so
    // that it still sees each buffer's bounds and lifetime.
    explicit BufArena(bool regions = !addressChecked);
    BufArena(const BufArena&) = delete;
    BufArena& operator=(const BufArena&) = delete;
    ~BufArena();

    // n bytes, aligned to a cache line, uninitialised; valid until reset.
    char* alloc(size_t n);
    // Every buffer handed out is dead. Regions past keep stay mapped, but the kernel may
    // take their memory back when it needs it; those past keepLazy are unmapped.
    void reset();

    // Bytes of regions kept across reset, and of closed handles' regions kept for others,
    // as they are; and in all, with those the kernel may take back.
    static constexpr size_t keep = size_t{64} << 20;
    static constexpr size_t keepLazy = size_t{256} << 20;
    // The same memory for containers: what they give back stays until reset.
    std::pmr::memory_resource* resource() { return &resource_; }

    // Regions held now (for tests).
    size_t regionBytes() const {
        size_t b = 0;
        for (const Region& r : regions_) b += r.size;
        return b;
    }

  private:
    struct Region {
        char* base = nullptr;
        size_t size = 0;
    };
    char* fromRegion(size_t n);
    static Region map(size_t n);
    static void unmap(Region r);
    static void lend(Region r);
    // Keeps r as one of held bytes, lent past keep; unmaps it past keepLazy (false).
    static bool retain(size_t& held, Region r);

    struct Resource : std::pmr::memory_resource {
        BufArena* arena;
        explicit Resource(BufArena* a) : arena(a) {}
        void* do_allocate(size_t n, size_t align) override;
        void do_deallocate(void*, size_t, size_t) override {}
        bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
            return this == &o;
        }
    };

    Resource resource_{this};
    bool regionsOn_;
    std::vector<Region> regions_;
    size_t current_ = 0;  // index of the region being filled
    size_t used_ = 0;     // bytes of it handed out
    // Where no region can be had: buffers of their own.
    struct OwnFree {
        void operator()(char* p) const;
    };
    std::vector<std::unique_ptr<char[], OwnFree>> own_;
};

}  // namespace vorn
