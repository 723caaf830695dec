// A set of page ids in one flat table: the free list records every id it holds, and a
// node-based set paid an allocation and a cache miss for each freed page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorn {

// Ids 0 and 1 are the meta pages, never free, so 0 marks an empty slot.
class PageSet {
  public:
    // Whether id was added (false: it was there already).
    bool insert(uint64_t id) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow(slots_.size() * 2);
        size_t i = slotOf(id);
        while (slots_[i] != 0) {
            if (slots_[i] == id) return false;
            i = (i + 1) & mask_;
        }
        slots_[i] = id;
        ++size_;
        return true;
    }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }
    size_t count(uint64_t id) const {
        if (size_ == 0) return 0;
        for (size_t i = slotOf(id); slots_[i] != 0; i = (i + 1) & mask_) {
            if (slots_[i] == id) return 1;
        }
        return 0;
    }
    size_t erase(uint64_t id) {
        if (size_ == 0) return 0;
        size_t i = slotOf(id);
        while (slots_[i] != id) {
            if (slots_[i] == 0) return 0;
            i = (i + 1) & mask_;
        }
        // Moves back the ids after it that would no longer be found past the hole.
        for (size_t j = (i + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
            const size_t home = slotOf(slots_[j]);
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = 0;
        --size_;
        return 1;
    }
    friend bool operator==(const PageSet& a, const PageSet& b) {
        if (a.size_ != b.size_) return false;
        for (uint64_t id : a.slots_) {
            if (id != 0 && !b.count(id)) return false;
        }
        return true;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        slots_.assign(minSlots, 0);
        mask_ = minSlots - 1;
        size_ = 0;
    }
    void reserve(size_t n) {
        size_t want = minSlots;
        while (want * 3 < n * 4) want *= 2;
        if (want > slots_.size()) grow(want);
    }

  private:
    static constexpr size_t minSlots = 16;

    size_t slotOf(uint64_t id) const {
        // Groups of eight adjacent ids share a cache line (pages are mostly freed in runs:
        // a value's overflow, a leaf after its neighbour); the groups spread over the table.
        const uint64_t group = ((id >> 3) * 0x9E3779B97F4A7C15ull) >> 29;
        return static_cast<size_t>((group & ~uint64_t{7}) | (id & 7)) & mask_;
    }
    void grow(size_t slots) {
        if (slots < minSlots) slots = minSlots;
        std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(slots, 0));
        mask_ = slots - 1;
        for (uint64_t id : old) {
            if (id == 0) continue;
            size_t i = slotOf(id);
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = id;
        }
    }

    std::vector<uint64_t> slots_ = std::vector<uint64_t>(minSlots, 0);
    size_t mask_ = minSlots - 1;
    size_t size_ = 0;
};

}  // namespace vorn
