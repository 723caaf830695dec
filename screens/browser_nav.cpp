// Browse mode: cursor moves, jumps, expanding and collapsing, and the keys that open
// the dialogs.
#include <algorithm>

#include "screens/browser.h"

namespace {

bool isChar(const term::Event& e, char32_t c) {
    return e.key == 0 && e.ch == c;
}
bool isKey(const term::Event& e, term::Key k) {
    return e.key == k;
}

}  // namespace

int BrowserScreen::handleBrowseKeyEvent(const term::Event& e) {
    if (isChar(e, U'?')) return AboutScreenIndex;
    if (isChar(e, U'q') || isKey(e, term::KeyEsc) || isKey(e, term::KeyCtrlC)) {
        return ExitScreenIndex;
    }
    TreeWindow* m = model();
    if (m == nullptr) return BrowserScreenIndex;

    const int H = term_.height();
    if (isChar(e, U'g')) {
        currentPath_ = m->getNextVisiblePath({});
    } else if (isChar(e, U'G')) {
        currentPath_ = m->getPrevVisiblePath({});
    } else if (isKey(e, term::KeyCtrlR)) {
        refreshDatabase();
    } else if (isKey(e, term::KeyCtrlF)) {
        jumpCursorDown(H / 2);
    } else if (isKey(e, term::KeyCtrlB)) {
        jumpCursorUp(H / 2);
    } else if (isChar(e, U'j') || isKey(e, term::KeyArrowDown)) {
        moveCursorDown();
    } else if (isChar(e, U'k') || isKey(e, term::KeyArrowUp)) {
        moveCursorUp();
    } else if (isChar(e, U'p')) {
        startInsertItem(typePair);
    } else if (isChar(e, U'P')) {
        startInsertItemAtParent(typePair);
    } else if (isChar(e, U'b')) {
        startInsertItem(typeBucket);
    } else if (isChar(e, U'B')) {
        startInsertItemAtParent(typeBucket);
    } else if (isChar(e, U'e')) {
        const ItemKind k = m->kind(currentPath_);
        if (k == ItemKind::Bucket) {
            setMessage("Cannot edit a bucket, did you mean to (r)ename?");
        } else if (k == ItemKind::Pair) {
            startEditItem();
        }
    } else if (isChar(e, U'E')) {
        startExternalEdit();
    } else if (isChar(e, U'r')) {
        startRenameItem();
    } else if (isKey(e, term::KeyEnter)) {
        const ItemKind k = m->kind(currentPath_);
        if (k == ItemKind::Bucket) {
            toggleWithCount(*m);
        } else if (k == ItemKind::Pair) {
            startEditItem();
        }
    } else if (isChar(e, U'l') || isKey(e, term::KeyArrowRight)) {
        const ItemKind k = m->kind(currentPath_);
        if (k == ItemKind::Bucket) {
            toggleWithCount(*m);
        } else if (k == ItemKind::Pair) {
            startEditItem();
        } else {
            setMessage("Not sure what to do here...");
        }
    } else if (isChar(e, U'h') || isKey(e, term::KeyArrowLeft)) {
        closeOrMoveToParent();
    } else if (isChar(e, U'D')) {
        startDeleteItem();
    } else if (isChar(e, U'x')) {
        startExportValue();
    } else if (isChar(e, U'X')) {
        startExportJSON();
    }
    return BrowserScreenIndex;
}

void BrowserScreen::toggleWithCount(TreeWindow& m) {
    // Opening a bucket shows its nested buckets first, so they must all be known: a large
    // bucket not yet counted is counted now, with its progress in the footer.
    if (!m.expanded(currentPath_) && !m.counted(currentPath_) &&
        !m.finishCount(currentPath_, progressInFooter("Reading the bucket (pages)"))) {
        setMessage("Cancelled.");
        return;
    }
    (void)m.toggleOpenBucket(currentPath_);  // a bucket: it cannot fail
}

void BrowserScreen::closeOrMoveToParent() {
    TreeWindow& m = *model();
    const TreeItem item = m.item(currentPath_);
    if (item.isBucket() && item.expanded) {
        (void)m.closeBucket(currentPath_);  // a bucket: it cannot fail
        return;
    }
    if (currentPath_.size() <= 1) {
        (void)m.closeBucket(currentPath_);  // a pair or nothing: the error changes nothing
        return;
    }
    Path up(currentPath_.begin(), currentPath_.end() - 1);
    if (m.kind(up) != ItemKind::Bucket) return;
    (void)m.closeBucket(up);  // a bucket, just looked at
    currentPath_ = std::move(up);
}

bool BrowserScreen::moveCursorDown() {
    Path next = model()->getNextVisiblePath(currentPath_);
    if (next.empty()) return false;
    currentPath_ = std::move(next);
    return true;
}

bool BrowserScreen::moveCursorUp() {
    Path prev = model()->getPrevVisiblePath(currentPath_);
    if (prev.empty()) return false;
    currentPath_ = std::move(prev);
    return true;
}

// A jump starts at the cursor's row, or, when the cursor names nothing visible, at the
// row the tree is scrolled to for it; it stops at the first or last row, so it always
// lands on a visible item.
bool BrowserScreen::jumpCursorDown(int distance) {
    TreeWindow& m = *model();
    const Path start = m.spotOf(currentPath_);
    if (start.empty()) return true;
    currentPath_ = m.step(start, std::max(0, distance));
    return true;
}

bool BrowserScreen::jumpCursorUp(int distance) {
    TreeWindow& m = *model();
    const Path start = m.spotOf(currentPath_);
    if (start.empty()) return true;
    currentPath_ = m.step(start, -static_cast<long>(std::max(0, distance)));
    return true;
}
