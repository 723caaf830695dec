// Browse mode: cursor moves, jumps, expanding and collapsing, and the keys that open
// the dialogs.
#include <algorithm>

#include "screens/browser.h"
#include "screens/keys.h"
#include "text/hex.h"

namespace {

bool isKey(const term::Event& e, term::Key k) {
    return e.key == k;
}

}  // namespace

int BrowserScreen::handleBrowseKeyEvent(const term::Event& e) {
    if (e.key == term::KeyInvalidByte) {
        // Typed in another encoding, most likely; no key means it.
        setMessage("Ignored a typed byte that is not UTF-8 (0x" + text::hexEncode(e.text) + ")");
        return BrowserScreenIndex;
    }
    const Action a = actionFor(KeyMode::Browse, e);
    if (a == Action::Help) return AboutScreenIndex;
    if (a == Action::Quit) {
        app_.cursor = currentPath_;
        return ExitScreenIndex;
    }
    if (a == Action::NextFile || a == Action::PrevFile) return switchFile(a == Action::NextFile);
    TreeWindow* m = model();
    if (m == nullptr) return BrowserScreenIndex;

    const int H = term_.height();
    // Filtered down to nothing, the cursor's item is not shown: nothing may act on it.
    if (m->filter() != nullptr && m->filter()->size() == 0 && a != Action::Filter &&
        a != Action::Reload && a != Action::Undo && a != Action::Redo && a != Action::Search &&
        a != Action::Jump) {
        setMessage("No matches: \\ and an empty text clear the filter");
        return BrowserScreenIndex;
    }
    if (!m->marks().empty() && handleMarkedAction(a)) return BrowserScreenIndex;
    switch (a) {
        case Action::Mark:
            if (!currentPath_.empty() && m->kind(currentPath_) != ItemKind::None) {
                m->marks().toggle(currentPath_);
                moveCursorDown();
            }
            break;
        case Action::MarkAll:
            markAllHere();
            break;
        case Action::Undo:
        case Action::Redo:
            undoOrRedo(a == Action::Undo);
            break;
        case Action::Top:
            currentPath_ = m->getNextVisiblePath({});
            break;
        case Action::Bottom:
            currentPath_ = m->getPrevVisiblePath({});
            break;
        case Action::Reload:
            refreshDatabase();
            if (live_) (void)followLook(true);
            break;
        case Action::Follow:
            toggleFollowing();
            break;
        case Action::PageDown:
            jumpCursorDown(H / 2);
            break;
        case Action::PageUp:
            jumpCursorUp(H / 2);
            break;
        case Action::Down:
            moveCursorDown();
            break;
        case Action::Up:
            moveCursorUp();
            break;
        case Action::InsertPair:
            startInsertItem(typePair);
            break;
        case Action::InsertPairAtParent:
            startInsertItemAtParent(typePair);
            break;
        case Action::InsertBucket:
            startInsertItem(typeBucket);
            break;
        case Action::InsertBucketAtParent:
            startInsertItemAtParent(typeBucket);
            break;
        case Action::Edit: {
            const ItemKind k = m->kind(currentPath_);
            if (k == ItemKind::Bucket) {
                setMessage("Cannot edit a bucket, did you mean to (r)ename?");
            } else if (k == ItemKind::Pair) {
                startEditItem();
            }
            break;
        }
        case Action::EditInEditor:
            startExternalEdit();
            break;
        case Action::Rename:
            startRenameItem();
            break;
        case Action::SpaceView:
            startSpaceView();
            break;
        case Action::Open: {
            const ItemKind k = m->kind(currentPath_);
            if (k == ItemKind::Bucket) {
                toggleWithCount(*m);
            } else if (k == ItemKind::Pair) {
                // A file that cannot be written shows the value instead of editing it.
                if (app_.readOnly) {
                    startValueView();
                } else {
                    startEditItem();
                }
            } else if (!isKey(e, term::KeyEnter)) {
                setMessage("Not sure what to do here...");
            }
            break;
        }
        case Action::CloseParent:
            closeOrMoveToParent();
            break;
        case Action::Delete:
            startDeleteItem();
            break;
        case Action::ExportValue:
            startExportValue();
            break;
        case Action::ExportJSON:
            startExportJSON();
            break;
        case Action::Search:
            startPrompt(modeSearchPrompt);
            break;
        case Action::NextMatch:
        case Action::PrevMatch:
            if (!lastQuery_) {
                setMessage("No search yet: / starts one");
            } else {
                startSearch(*lastQuery_, a == Action::NextMatch);
            }
            break;
        case Action::Jump:
            startPrompt(modeJumpPrompt);
            break;
        case Action::Filter:
            startPrompt(modeFilterPrompt);
            break;
        case Action::ViewValue:
            startValueView();
            break;
        case Action::ToggleHex:
            hex_ = !hex_;
            setMessage(hex_ ? "Binary names and values in hex" : "Names and values as text");
            break;
        case Action::CopyValue:
            copyToClipboard(false);
            break;
        case Action::CopyPath:
            copyToClipboard(true);
            break;
        default:
            break;
    }
    return BrowserScreenIndex;
}

int BrowserScreen::switchFile(bool next) {
    if (app_.fileCount <= 1) {
        setMessage("Only one file was named");
        return BrowserScreenIndex;
    }
    if (next ? app_.fileIndex + 1 >= app_.fileCount : app_.fileIndex == 0) {
        setMessage(next ? "This is the last file" : "This is the first file");
        return BrowserScreenIndex;
    }
    app_.switchFile = next ? 1 : -1;
    app_.cursor = currentPath_;
    return ExitScreenIndex;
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
