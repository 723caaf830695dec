/*
 * Completes a partly typed name from the sorted names of one bucket, inside a single read
 * transaction. After walking down to the bucket, one cursor goes to the first match, then the
 * last, then back to the first to list. Errors leave through the transaction's result into err; no
 * match gives an empty result without one.
 */
#include "model/complete.h"

namespace {

// The least string greater than every string that starts with prefix; empty when there is
// none (the prefix is empty or all 0xFF bytes).
std::string pastPrefix(std::string_view prefix) {
    // A trailing 0xFF cannot be raised, so it is dropped and the byte before it goes up: "ab\xFF"
    // gives "ac".
    std::string s(prefix);
    while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
    if (!s.empty()) s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
    return s;
}

size_t sharedLength(std::string_view a, std::string_view b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

Completion completeName(vorn::DB& db, const Path& bucket, std::string_view prefix,
                        size_t listLimit) {
    Completion out;
    out.err = db.View([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Bucket* b = nullptr;
        for (size_t i = 0; i < bucket.size(); ++i) {
            b = i == 0 ? tx.Bucket(bucket[0]) : b->SubBucket(bucket[i]);
            if (b == nullptr) return tx.Err() ? tx.Err() : vorn::Error::make("Bucket Not Found");
        }
        vorn::Cursor c = b != nullptr ? b->Cursor() : tx.Cursor();
        auto first = c.Seek(prefix);
        if (c.Err()) return c.Err();
        if (first.first.isNull() || !first.first.view().starts_with(prefix)) return {};
        const std::string firstName = first.first.str();
        const std::string past = pastPrefix(prefix);
        auto last = past.empty() ? c.Last() : c.Seek(past);
        // The seek stops at the first name not below past, so the last match is one step back.
        if (!past.empty()) last = c.Prev();
        if (c.Err()) return c.Err();
        const std::string lastName = last.first.isNull() ? firstName : last.first.str();
        out.common = firstName.substr(0, sharedLength(firstName, lastName));
        auto kv = c.Seek(prefix);
        for (; !kv.first.isNull() && kv.first.view().starts_with(prefix); kv = c.Next()) {
            // Tested before adding, so more is set only when a further match has been seen.
            if (out.names.size() == listLimit) {
                out.more = true;
                break;
            }
            out.names.push_back(kv.first.str());
        }
        return c.Err();
    });
    return out;
}
