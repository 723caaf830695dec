// Cursor: walks the keys of one bucket in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "vorn/bytes.h"
#include "vorn/errors.h"

namespace vorn {

class Bucket;
class Tx;
class KeyProbe;
struct node;

// A position in one bucket of an open transaction. Keys and values it returns are views
// that live until the transaction ends; a nested bucket comes with a null value. After the
// transaction has ended every move gives a null key and Err() is ErrTxClosed.
class Cursor {
  public:
    explicit Cursor(vorn::Bucket* b);  // made by Bucket::Cursor()

    // The first key and its value; a null key when the bucket is empty or a damaged page
    // stopped the walk (then the transaction's Err() tells).
    std::pair<Bytes, Bytes> First();
    // The key after the current one; a null key past the last key.
    std::pair<Bytes, Bytes> Next();
    // The first key not less than key, moving on across leaves; a null key when none.
    std::pair<Bytes, Bytes> Seek(std::string_view key);
    // The last key and its value; a null key when the bucket is empty or damaged.
    std::pair<Bytes, Bytes> Last();
    // The key before the current one; a null key before the first key. After a null
    // key from Next or Seek (past the end), Prev gives the last key; after a null key
    // from Prev, Next gives the first.
    std::pair<Bytes, Bytes> Prev();
    // The bucket walked.
    vorn::Bucket* bucket() const { return bucket_; }
    // Why the last move gave a null key early: a damaged page (equal to ErrCorrupt) or
    // ErrTxClosed; none at the plain end of the walk.
    Error Err() const { return err_; }

  private:
    friend class vorn::Bucket;
    friend class Tx;
    friend class TxSource;

    // One level of the path from the bucket's root.
    struct elemRef {
        const char* page;  // the page when there is no node
        size_t ext;        // readable bytes of the page
        vorn::node* node;  // takes precedence over page
        uint64_t id;       // page id of this level
        int index;
        int count;
        bool leaf;
    };
    struct kv {
        std::string_view key;
        std::string_view value;
        uint32_t flags = 0;
        bool ok = false;  // false: no element (end of the walk or a damaged page)
    };
    static constexpr size_t maxDepth = 64;

    std::pair<Bytes, Bytes> result(const kv& e) const;
    kv seek(std::string_view key);
    vorn::node* node();
    // The node of level `level` of the path, the levels above it made nodes too; null
    // when a damaged page is on the way.
    vorn::node* nodeAt(size_t level);
    void descend(bool toLast);
    kv next();
    kv prev();
    void search(std::string_view key, uint64_t pgid);
    void nsearch(std::string_view key, const KeyProbe& probe);
    // Inlined in the search: as a call it cost a fifth of a random Get of small pairs.
    [[gnu::always_inline]] inline void prefetchPage(const elemRef* branch, size_t index,
                                                    uint64_t id) const;
    // Reads in key order over leaves of one page: see Bucket::leafParent_.
    [[gnu::noinline]] void prefetchLeafAfter(const elemRef& parent, size_t index) const;
    [[gnu::noinline]] bool prefetchValueEnd(const elemRef& branch, size_t index, uint64_t id,
                                            const char* page, uint64_t mapped) const;
    kv keyValue();
    bool push(uint64_t pgid);
    void damage(const char* what, uint64_t id);
    // Whether the transaction has ended; then Err() says ErrTxClosed.
    bool closed();

    vorn::Bucket* bucket_;
    std::array<elemRef, maxDepth> stack_;
    size_t depth_ = 0;
    bool damaged_ = false;
    Error err_;
};

}  // namespace vorn
