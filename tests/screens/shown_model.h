// What a browser's window shows of a file with every bucket open, as a whole-tree model,
// for comparing with what the file holds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "model/window.h"

namespace browser_test {

// Walks the visible rows of a fresh window on w's file, opening every bucket it meets;
// problem, when given, is set to what the walk could not read. A model has no place for
// the pairs shown beside the top-level buckets: they go to topPairs, when given.
inline std::unique_ptr<VornDB> shownModel(
    TreeWindow& w, std::string* problem = nullptr, size_t maxRows = 10'000'000,
    std::vector<std::pair<std::string, std::string>>* topPairs = nullptr) {
    struct Node {
        std::map<std::string, Node> buckets;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    Node root;
    TreeWindow fresh(w.db());
    fresh.reload();
    size_t n = 0;
    for (Path p = fresh.getNextVisiblePath({}); !p.empty() && n < maxRows;
         p = fresh.getNextVisiblePath(p), ++n) {
        Node* at = &root;
        for (size_t i = 0; i + 1 < p.size(); ++i) at = &at->buckets[p[i]];
        const TreeItem it = fresh.item(p);
        if (it.isBucket()) {
            at->buckets[p.back()];
            fresh.setExpanded(p, true);
        } else if (it.isPair() && p.size() == 1) {
            if (topPairs) topPairs->emplace_back(p.back(), it.value);
        } else if (it.isPair()) {
            at->pairs.emplace_back(p.back(), it.value);
        }
    }
    if (problem) *problem = fresh.problem();
    auto m = std::make_unique<VornDB>();
    std::function<void(VornBucket&, const Node&)> fill = [&](VornBucket& b, const Node& nd) {
        for (const auto& [k, v] : nd.pairs) b.addPair(k, v);
        for (const auto& [name, c] : nd.buckets) fill(b.addBucket(name), c);
    };
    for (const auto& [name, c] : root.buckets) fill(m->addBucket(name), c);
    return m;
}

}  // namespace browser_test
