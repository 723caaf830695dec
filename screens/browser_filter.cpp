// \: the tree narrowed to the matches of a text and the buckets above them.
#include "screens/browser.h"

namespace {

// Items a step of the filter looks at: a few milliseconds, so keys stay quick.
constexpr uint64_t kFilterStep = 100'000;

}  // namespace

void BrowserScreen::applyFilter(std::string_view typed) {
    TreeWindow* m = model();
    if (m == nullptr || app_.db == nullptr) return;
    const std::optional<SearchQuery> q = SearchQuery::parse(typed);
    if (!q) {
        setMessage("Not a filter: " + std::string(typed) + " (\\x needs pairs of hex digits)");
        return;
    }
    m->setFilter(std::make_unique<TreeFilter>(*app_.db, *q, std::string(typed)));
    // The first step at once: a small tree is filtered before the next draw.
    filterStep();
}

void BrowserScreen::filterStep() {
    TreeWindow* m = model();
    if (m == nullptr || m->filter() == nullptr) return;
    TreeFilter& f = *m->filter();
    (void)f.step(kFilterStep);
    // The cursor goes to the first row found, unless its own item is shown.
    if (f.size() > 0 && f.indexOf(currentPath_) == TreeFilter::npos) {
        currentPath_ = f.at(0).path;
    }
    if (f.done() && f.error()) setMessage("Filter stopped: " + std::string(f.error().message()));
}

void BrowserScreen::clearFilter() {
    TreeWindow* m = model();
    if (m == nullptr || m->filter() == nullptr) return;
    m->setFilter(nullptr);
    // The cursor stays on its item, shown now in the whole tree.
    if (!currentPath_.empty() && m->kind(currentPath_) != ItemKind::None) goTo(currentPath_);
    setMessage("Filter cleared");
}
