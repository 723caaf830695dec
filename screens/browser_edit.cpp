// The dialogs that change existing items: edit a value, rename, delete.
#include <utility>

#include "screens/browser.h"
#include "wendle/util.h"

namespace {

// The items a path names in the freshly loaded model, for checking a cursor target.
bool names(VornDB& m, const Path& p) {
    return !p.empty() && !m.getGenericFromPath(p).err;
}

}  // namespace

void BrowserScreen::editDialogRect(int& x, int& y, int& w, int& h) const {
    const int W = term_.width();
    const int H = term_.height();
    x = W / 2 - W / 4;
    y = H / 2 - 6;
    w = W / 2;
    h = 6;
}

std::unique_ptr<wendle::InputModal> BrowserScreen::makeEditDialog() const {
    int x = 0, y = 0, w = 0, h = 0;
    editDialogRect(x, y, w, h);
    return wendle::CreateInputModal("", x, y, w, h, term::ColorWhite, term::ColorBlack);
}

bool BrowserScreen::startEditItem() {
    const GenericItem item = model()->getGenericFromPath(currentPath_);
    if (item.err) return false;
    auto dialog = makeEditDialog();
    if (item.pair != nullptr) {
        dialog->SetTitle(
            wendle::AlignText("Input new value for '" + std::string(item.pair->key) + "'",
                              term_.width() / 2, wendle::AlignCenter));
        dialog->SetValue(item.pair->val);
    }
    dialog->Show();
    inputModal_ = std::move(dialog);
    mode_ = modeChangeVal;
    return true;
}

bool BrowserScreen::startRenameItem() {
    const GenericItem item = model()->getGenericFromPath(currentPath_);
    if (item.err) return false;
    auto dialog = makeEditDialog();
    const std::string old(item.bucket != nullptr ? std::string_view(item.bucket->name)
                                                 : std::string_view(item.pair->key));
    const std::string title =
        item.bucket != nullptr ? "Rename Bucket '" + old + "' to:" : "Rename Key '" + old + "' to:";
    dialog->SetTitle(wendle::AlignText(title, term_.width() / 2, wendle::AlignCenter));
    dialog->SetValue(old);
    dialog->Show();
    inputModal_ = std::move(dialog);
    mode_ = modeChangeKey;
    return true;
}

bool BrowserScreen::startDeleteItem() {
    const GenericItem item = model()->getGenericFromPath(currentPath_);
    if (item.err) return false;
    int x = 0, y = 0, w = 0, h = 0;
    editDialogRect(x, y, w, h);
    auto dialog = wendle::CreateConfirmModal("", x, y, w, h, term::ColorWhite, term::ColorBlack);
    const std::string title = item.bucket != nullptr
                                  ? "Delete Bucket '" + item.bucket->name + "'?"
                                  : "Delete Pair '" + std::string(item.pair->key) + "'?";
    dialog->SetTitle(wendle::AlignText(title, term_.width() / 2 - 1, wendle::AlignCenter));
    dialog->Show();
    dialog->SetText("This cannot be undone!");
    confirmModal_ = std::move(dialog);
    mode_ = modeDelete;
    return true;
}

void BrowserScreen::finishInput() {
    mode_ = modeBrowse;
    if (inputModal_) inputModal_->Clear();
}

int BrowserScreen::handleInputKeyEvent(const term::Event& event) {
    if (event.key == term::KeyEsc || !inputModal_) {
        finishInput();
        return BrowserScreenIndex;
    }
    inputModal_->HandleEvent(event);
    if (!inputModal_->IsDone()) return BrowserScreenIndex;

    const std::string text = inputModal_->GetValue();
    const GenericItem item = model()->getGenericFromPath(currentPath_);
    vorn::DB* db = app_.db;
    if (item.bucket != nullptr && mode_ == modeChangeKey) {
        if (db == nullptr || renameBucket(*db, currentPath_, text)) {
            setMessage("Error renaming bucket.");
        } else {
            // Renamed in the current model too, so the reload keeps it (and its subtree)
            // expanded under the new name.
            item.bucket->name = text;
            currentPath_.back() = text;
            setMessage("Bucket Renamed!");
            refreshDatabase();
        }
    } else if (item.pair != nullptr && mode_ == modeChangeKey) {
        if (db == nullptr || updatePairKey(*db, currentPath_, text)) {
            setMessage("Error occurred updating Pair.");
        } else {
            item.pair->key = text;
            currentPath_.back() = text;
            setMessage("Pair updated!");
            refreshDatabase();
        }
    } else if (item.pair != nullptr && mode_ == modeChangeVal) {
        if (db == nullptr || updatePairValue(*db, currentPath_, text)) {
            setMessage("Error occurred updating Pair.");
        } else {
            item.pair->val = text;
            setMessage("Pair updated!");
            refreshDatabase();
        }
    }
    finishInput();
    return BrowserScreenIndex;
}

int BrowserScreen::handleDeleteKeyEvent(const term::Event& event) {
    if (!confirmModal_) {
        mode_ = modeBrowse;
        return BrowserScreenIndex;
    }
    confirmModal_->HandleEvent(event);
    if (!confirmModal_->IsDone()) return BrowserScreenIndex;
    if (confirmModal_->IsAccepted() && app_.db != nullptr) {
        const Path next = model()->getNextVisiblePath(currentPath_);
        const Path prev = model()->getPrevVisiblePath(currentPath_);
        const Path deleted = currentPath_;
        if (!deleteKey(*app_.db, deleted)) {
            refreshDatabase();
            placeCursorAfterDelete(deleted, next, prev);
        }
    }
    mode_ = modeBrowse;
    confirmModal_->Clear();
    return BrowserScreenIndex;
}

void BrowserScreen::placeCursorAfterDelete(const Path& deleted, const Path& next,
                                           const Path& prev) {
    if (!next.empty()) {
        const bool sameHolder = next.size() >= 2 && deleted.size() >= 2 &&
                                next[next.size() - 2] == deleted[deleted.size() - 2];
        currentPath_ = next.size() <= 2 || sameHolder ? next : prev;
    } else {
        currentPath_ = prev;
    }
    // The next row of an expanded bucket was its own first child, gone with it: the
    // cursor must not be left on a path that names nothing.
    VornDB& m = *model();
    if (!currentPath_.empty() && !names(m, currentPath_)) {
        currentPath_ = names(m, prev) ? prev : m.getNextVisiblePath({});
    }
}
