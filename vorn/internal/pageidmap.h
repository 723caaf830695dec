// A map from page ids to small values in one flat table: a writable transaction looks up
// the node of every page a search passes, and a node-based map paid a cache miss or two
// for each step along its chains (and an allocation for each of the commit's pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorn {

// The subset of std::unordered_map's interface the buckets use. Find results point into
// the table: an insert or an erase may move every entry.
template <class V>
class PageIdMap {
  public:
    struct Entry {
        uint64_t first = none;
        V second{};
    };
    using iterator = Entry*;

    iterator end() const { return nullptr; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    iterator find(uint64_t id) {
        if (size_ == 0) return end();
        for (size_t i = slotOf(id); slots_[i].first != none; i = (i + 1) & mask_) {
            if (slots_[i].first == id) return &slots_[i];
        }
        return end();
    }
    std::pair<iterator, bool> try_emplace(uint64_t id, V v) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow(slots_.size() * 2);
        size_t i = slotOf(id);
        for (; slots_[i].first != none; i = (i + 1) & mask_) {
            if (slots_[i].first == id) return {&slots_[i], false};
        }
        slots_[i] = Entry{id, std::move(v)};
        ++size_;
        return {&slots_[i], true};
    }
    V& operator[](uint64_t id) { return try_emplace(id, V{}).first->second; }
    void erase(iterator it) { erase(it->first); }
    size_t erase(uint64_t id) {
        if (size_ == 0) return 0;
        size_t i = slotOf(id);
        while (slots_[i].first != id) {
            if (slots_[i].first == none) return 0;
            i = (i + 1) & mask_;
        }
        // Moves back the entries after it that would no longer be found past the hole.
        for (size_t j = (i + 1) & mask_; slots_[j].first != none; j = (j + 1) & mask_) {
            const size_t home = slotOf(slots_[j].first);
            if (((j - home) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = std::move(slots_[j]);
                i = j;
            }
        }
        slots_[i] = Entry{none, V{}};
        --size_;
        return 1;
    }
    // Moves every entry out, in no order, and leaves the map empty.
    std::vector<Entry> take() {
        std::vector<Entry> out;
        out.reserve(size_);
        for (Entry& e : slots_) {
            if (e.first != none) out.push_back(Entry{e.first, std::move(e.second)});
        }
        clear();
        return out;
    }
    void clear() {
        if (size_ == 0 && slots_.size() == minSlots) return;
        slots_ = emptySlots(minSlots);
        mask_ = minSlots - 1;
        size_ = 0;
    }

  private:
    // Every id but this one can be a key: page 0 stands for an inline bucket's root.
    static constexpr uint64_t none = ~uint64_t{0};
    static constexpr size_t minSlots = 16;

    size_t slotOf(uint64_t id) const {
        return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    void grow(size_t slots) {
        std::vector<Entry> old = std::exchange(slots_, emptySlots(slots));
        mask_ = slots - 1;
        for (Entry& e : old) {
            if (e.first == none) continue;
            size_t i = slotOf(e.first);
            while (slots_[i].first != none) i = (i + 1) & mask_;
            slots_[i] = std::move(e);
        }
    }

    // Default-built, not copied from one empty entry: a value may be move-only.
    static std::vector<Entry> emptySlots(size_t n) { return std::vector<Entry>(n); }

    std::vector<Entry> slots_ = emptySlots(minSlots);
    size_t mask_ = minSlots - 1;
    size_t size_ = 0;
};

}  // namespace vorn
