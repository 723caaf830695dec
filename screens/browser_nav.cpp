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

// A jump starts at the cursor's row, or, when the cursor names nothing visible, at the
// row the tree is scrolled to for it; it stops at the first or last row, so it always
// lands on a visible item.
size_t jumpStart(VornDB& m, const Path& p) {
    const size_t i = m.indexOfPath(p);
    return i == VornDB::npos ? m.cursorSpot(p) : i;
}

}  // namespace

int BrowserScreen::handleBrowseKeyEvent(const term::Event& e) {
    if (isChar(e, U'?')) return AboutScreenIndex;
    if (isChar(e, U'q') || isKey(e, term::KeyEsc) || isKey(e, term::KeyCtrlC)) {
        return ExitScreenIndex;
    }
    VornDB* m = model();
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
        const GenericItem item = m->getGenericFromPath(currentPath_);
        if (item.bucket != nullptr) {
            setMessage("Cannot edit a bucket, did you mean to (r)ename?");
        } else if (item.pair != nullptr) {
            startEditItem();
        }
    } else if (isChar(e, U'r')) {
        startRenameItem();
    } else if (isKey(e, term::KeyEnter)) {
        const GenericItem item = m->getGenericFromPath(currentPath_);
        if (item.bucket != nullptr) {
            (void)m->toggleOpenBucket(currentPath_);  // a bucket: it cannot fail
        } else if (item.pair != nullptr) {
            startEditItem();
        }
    } else if (isChar(e, U'l') || isKey(e, term::KeyArrowRight)) {
        const GenericItem item = m->getGenericFromPath(currentPath_);
        if (item.bucket != nullptr) {
            (void)m->toggleOpenBucket(currentPath_);  // a bucket: it cannot fail
        } else if (item.pair != nullptr) {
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

void BrowserScreen::closeOrMoveToParent() {
    VornDB& m = *model();
    const GenericItem item = m.getGenericFromPath(currentPath_);
    if (item.bucket != nullptr && item.bucket->expanded()) {
        (void)m.closeBucket(currentPath_);  // a bucket: it cannot fail
        return;
    }
    if (currentPath_.size() <= 1) {
        (void)m.closeBucket(currentPath_);  // a pair or nothing: the error changes nothing
        return;
    }
    const Path parentPath(currentPath_.begin(), currentPath_.end() - 1);
    const auto parent = m.getBucketFromPath(parentPath);
    if (parent.err) return;
    Path up = parent.value->GetPath();
    (void)m.closeBucket(up);  // the path of a bucket just found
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

bool BrowserScreen::jumpCursorDown(int distance) {
    VornDB& m = *model();
    const size_t count = m.visibleCount();
    if (count == 0) return true;
    const size_t start = jumpStart(m, currentPath_);
    const size_t target = std::min(count - 1, start + static_cast<size_t>(std::max(0, distance)));
    currentPath_ = m.pathAt(target);
    return true;
}

bool BrowserScreen::jumpCursorUp(int distance) {
    VornDB& m = *model();
    const size_t count = m.visibleCount();
    if (count == 0) return true;
    const size_t start = std::min(count - 1, jumpStart(m, currentPath_));
    const size_t d = static_cast<size_t>(std::max(0, distance));
    currentPath_ = m.pathAt(start > d ? start - d : 0);
    return true;
}
