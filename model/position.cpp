// The place of an item among the members of its bucket, for the footer's "row N of M".
#include <algorithm>

#include "model/window.h"
#include "vorn/vorn.h"

std::optional<uint64_t> TreeWindow::position(const Path& path) {
    if (path.empty()) return std::nullopt;
    const Path holder(path.begin(), path.end() - 1);
    // The top level is in key order, buckets among the pairs: every member is walked.
    uint64_t bucketsFirst = 0;
    if (!holder.empty()) {
        auto c = census_.find(holder);
        if (c == census_.end() || !c->second.count.done) return std::nullopt;
        const auto& names = c->second.count.bucketNames;
        if (const auto it = std::lower_bound(names.begin(), names.end(), path.back());
            it != names.end() && *it == path.back()) {
            return static_cast<uint64_t>(it - names.begin());
        }
        bucketsFirst = c->second.count.buckets;
    } else if (kind(path) == ItemKind::None) {
        return std::nullopt;
    }
    if (walk_.known && walk_.holder == holder && walk_.key == path.back() && !walk_.active) {
        return bucketsFirst + walk_.before;
    }
    if (!walk_.known || walk_.holder != holder) {
        walk_ = {};
        walk_.holder = holder;
        walk_.known = true;  // before no key (the empty one) there is no pair
    }
    if (!walk_.active || walk_.target != path.back()) {
        walk_.active = true;
        walk_.target = path.back();
    }
    positionStep();
    if (!walk_.active && walk_.key == path.back()) return bucketsFirst + walk_.before;
    return std::nullopt;
}

uint64_t TreeWindow::markCount() {
    return marks_.count([&](const Path& holder) -> uint64_t {
        if (holder.empty()) return topMembers().value_or(0);
        const TreeCounts c = counts(holder);
        return c.known ? c.buckets + c.pairs : 0;
    });
}

void TreeWindow::positionStep() {
    if (!walk_.active) return;
    const auto until = std::chrono::steady_clock::now() + stepBudget_;
    vorn::Error err = db_.View([&](vorn::Tx& tx) -> vorn::Error {
        if (!topLoaded_) loadTop(tx);
        const bool top = walk_.holder.empty();
        vorn::Bucket* b = top ? nullptr : tx.Bucket(walk_.holder[0]);
        for (size_t i = 1; b && i < walk_.holder.size(); ++i) b = b->SubBucket(walk_.holder[i]);
        if (!b && !top) {
            walk_ = {};
            return {};
        }
        vorn::Cursor cur = top ? tx.Cursor() : b->Cursor();
        const std::string& target = walk_.target;
        size_t n = 0;
        auto timeUp = [&] {
            return (++n & 1023) == 0 && std::chrono::steady_clock::now() >= until;
        };
        if (walk_.key < target) {
            // Forward: every pair from key up to the target is one more before it.
            auto [k, v] = cur.Seek(walk_.key);
            while (!k.isNull() && k.view() < target) {
                if (top || !v.isNull()) ++walk_.before;
                std::tie(k, v) = cur.Next();
                if (!k.isNull() && timeUp()) {
                    walk_.key = k.str();
                    return tx.Err();
                }
            }
        } else if (target < walk_.key) {
            // Backward: every pair from the target up to below key is one fewer.
            auto [k, v] = cur.Seek(walk_.key);
            std::tie(k, v) = cur.Prev();
            while (!k.isNull() && !(k.view() < target)) {
                if (top || !v.isNull()) --walk_.before;
                walk_.key = k.str();
                std::tie(k, v) = cur.Prev();
                if (timeUp()) return tx.Err();
            }
        }
        if (cur.Err()) {
            walk_ = {};
            return cur.Err();
        }
        walk_.key = target;
        walk_.active = false;
        return tx.Err();
    });
    if (err) {
        walk_ = {};
        // A live file that moved meanwhile: the place is found again at the next ask.
        if (err != vorn::ErrStateMoved) noteDamage(err);
    }
}

std::optional<uint64_t> TreeWindow::topMembers() {
    if (topMembers_) return topMembers_;
    uint64_t n = 0;
    vorn::Error err = db_.View([&](vorn::Tx& tx) -> vorn::Error {
        vorn::Cursor c = tx.Cursor();
        for (auto kv = c.First(); !kv.first.isNull(); kv = c.Next()) ++n;
        if (c.Err()) return c.Err();
        return tx.Err();
    });
    if (err) {
        if (err != vorn::ErrStateMoved) noteDamage(err);
        return std::nullopt;
    }
    topMembers_ = n;
    return topMembers_;
}
