// Memory for a loaded model: a million pairs are a million keys and values, and taking
// each from malloc, on pages the kernel faults in one at a time, costs several times the
// engine's own walk over the file. The arena hands out memory from large mappings that
// may be backed by huge pages, and gives it all back at once. The mappings of the model
// freed last are kept for the next one: the browser reloads the whole file after every
// edit, and memory it already holds needs no faulting in and no zeroing by the kernel.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <unordered_map>
#include <vector>

class ModelArena final : public std::pmr::memory_resource {
  public:
    ModelArena() = default;
    ~ModelArena() override;
    ModelArena(const ModelArena&) = delete;
    ModelArena& operator=(const ModelArena&) = delete;

    // Bytes mapped from the system, in use or not.
    size_t mappedBytes() const { return mapped_; }

  private:
    void* do_allocate(size_t bytes, size_t align) override;
    void do_deallocate(void* p, size_t bytes, size_t align) override;
    bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
        return this == &o;
    }

    static constexpr size_t kHuge = size_t{2} << 20;
    // Requests from here up get a mapping of their own, unmapped when freed: these are
    // the arrays of large buckets, which grow by doubling.
    static constexpr size_t kOwnMapping = size_t{1} << 20;
    // Freed blocks from here up are kept for a request of the same size (arrays of the
    // next bucket growing the same way); smaller ones are left until the arena goes.
    static constexpr size_t kReuse = 512;

    // A mapping of at least bytes (a multiple of the page size); sets got to its size.
    char* map(size_t bytes, size_t& got);

    char* cur_ = nullptr;
    char* end_ = nullptr;
    size_t nextChunk_ = kHuge;
    size_t mapped_ = 0;
    std::vector<std::pair<void*, size_t>> chunks_;
    std::unordered_map<void*, size_t> own_;  // blocks with a mapping of their own
    // Freed blocks that had a mapping of their own: the next chunks to hand out from,
    // so that an array outgrown by its bucket holds keys and values next.
    std::vector<std::pair<char*, size_t>> loose_;
    std::unordered_map<size_t, std::vector<void*>> spare_;
};
