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

bool BrowserScreen::refuseWrite() {
    if (!app_.readOnly) return false;
    setMessage("The file is read-only: nothing was changed.");
    return true;
}

bool BrowserScreen::startEditItem() {
    if (refuseWrite()) return false;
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
    if (refuseWrite()) return false;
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
    if (refuseWrite()) return false;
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

namespace {

// "<what>: <why>", or what alone when there is no reason to give.
std::string because(std::string_view what, const vorn::Error& err) {
    std::string m(what);
    if (!err.message().empty()) m += ": " + std::string(err.message());
    return m;
}

const vorn::Error& noDatabase() {
    static const vorn::Error e = vorn::Error::make("no database");
    return e;
}

}  // namespace

int BrowserScreen::handleInputKeyEvent(const term::Event& event) {
    if (event.key == term::KeyEsc || !inputModal_) {
        finishInput();
        return BrowserScreenIndex;
    }
    // A field that cannot be seen takes no keys.
    if (dialogTooSmall() && event.key != term::KeyCtrlC) return BrowserScreenIndex;
    inputModal_->HandleEvent(event);
    if (!inputModal_->IsDone()) return BrowserScreenIndex;

    const std::string text = inputModal_->GetValue();
    const GenericItem item = model()->getGenericFromPath(currentPath_);
    vorn::DB* db = app_.db;
    if (item.bucket != nullptr && mode_ == modeChangeKey) {
        const vorn::Error err =
            db == nullptr ? noDatabase() : renameBucket(*db, currentPath_, text);
        if (err) {
            setMessage(because("Error renaming bucket", err));
        } else if (std::string_view(text) == std::string_view(item.bucket->name)) {
            // The same name: nothing was written.
        } else {
            // Renamed in the current model too, so the reload keeps it (and its subtree)
            // expanded under the new name.
            item.bucket->name = text;
            currentPath_.back() = text;
            setMessage("Bucket Renamed!");
            refreshDatabase();
        }
    } else if (item.pair != nullptr && mode_ == modeChangeKey) {
        const vorn::Error err =
            db == nullptr ? noDatabase() : updatePairKey(*db, currentPath_, text);
        if (err) {
            setMessage(because("Error occurred updating Pair", err));
        } else if (std::string_view(text) == std::string_view(item.pair->key)) {
            // The same key: nothing was written.
        } else {
            item.pair->key = text;
            currentPath_.back() = text;
            setMessage("Pair updated!");
            refreshDatabase();
        }
    } else if (item.pair != nullptr && mode_ == modeChangeVal) {
        const vorn::Error err =
            db == nullptr ? noDatabase() : updatePairValue(*db, currentPath_, text);
        if (err) {
            setMessage(because("Error occurred updating Pair", err));
        } else if (std::string_view(text) == std::string_view(item.pair->val)) {
            // Unchanged: updatePairValue wrote nothing, and there is nothing to reload.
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
    if (dialogTooSmall()) {
        // The question cannot be seen: only Esc, which then answers no.
        if (event.key == term::KeyEsc) {
            mode_ = modeBrowse;
            confirmModal_->Clear();
        }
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
