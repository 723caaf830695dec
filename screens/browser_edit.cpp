// The dialogs that change existing items: edit a value, rename, delete.
#include <chrono>
#include <utility>

#include "screens/browser.h"
#include "wendle/util.h"

namespace {

// An edit stopped by Esc during the check before the first write, or during a rename.
constexpr const char* kCancelled = "Cancelled, the file was not changed.";

// Whether a path names an item of the file now, for checking a cursor target.
bool names(TreeWindow& m, const Path& p) {
    // The empty path is turned away first, so the model is asked only about paths with at least
    // one name.
    return !p.empty() && m.kind(p) != ItemKind::None;
}

// The path without its last name: {a, b} gives {a}, and a single name gives the empty path, which
// stands for the top level. The empty path is answered apart, because end() - 1 would step in
// front of its beginning.
Path holderOf(const Path& p) {
    return p.empty() ? Path{} : Path(p.begin(), p.end() - 1);
}

// 1139863 as "1,139,863".
std::string grouped(uint64_t n) {
    // Commas go in from the right, so the positions still to come do not shift. For 1139863, i is
    // 7 and a comma goes in at 4, then i is 4 and one goes in at 1; i is then 1 and the loop ends.
    // Three digits or fewer stay as they are.
    std::string digits = std::to_string(n);
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

// Only exactly 1 takes the singular; 0 takes the plural form.
std::string counted(uint64_t n, const char* one, const char* many) {
    return grouped(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The one rectangle shared by the edit, rename, delete and copy dialogs, worked out from the
// terminal's present size. At 80 by 24 it is x 20, y 6, 40 wide and 6 high.
void BrowserScreen::editDialogRect(int& x, int& y, int& w, int& h) const {
    const int W = term_.width();
    const int H = term_.height();
    x = W / 2 - W / 4;
    y = H / 2 - 6;
    w = W / 2;
    h = 6;
}

// The dialog comes back without a title and not yet shown: the caller sets title and value, calls
// Show, and only then moves it into inputModal_.
std::unique_ptr<wendle::InputModal> BrowserScreen::makeEditDialog() const {
    int x = 0, y = 0, w = 0, h = 0;
    editDialogRect(x, y, w, h);
    return wendle::CreateInputModal("", x, y, w, h, term::ColorWhite, term::ColorBlack);
}

// True means the caller must stop, and the message saying why is already set. The start methods
// ask this before they build a dialog or change mode_, so a refusal leaves the screen in the mode
// it was in.
bool BrowserScreen::refuseWrite() {
    if (app_.live) {
        setMessage("Live view: read-only");
        return true;
    }
    if (!app_.readOnly) return false;
    // Damage says more: the file would not be written even if it could be.
    syncProblem();
    // loadProblem is read only after syncProblem has run. The test is on the wording at its start,
    // so a change to that text has to be made here too.
    if (app_.loadProblem.starts_with("File is damaged")) {
        setMessage(app_.loadProblem);
    } else {
        setMessage("The file is read-only: nothing was changed.");
    }
    return true;
}

bool BrowserScreen::startEditItem() {
    if (refuseWrite()) return false;
    const TreeItem item = model()->item(currentPath_);
    if (item.kind == ItemKind::None) return false;
    auto dialog = makeEditDialog();
    if (item.isPair()) {
        dialog->SetTitle(
            wendle::AlignText(titled("Input new value for '", shownName(currentPath_), "'"),
                              term_.width() / 2, wendle::AlignCenter));
        // The field starts with the model's value, the same one handleInputKeyEvent compares the
        // answer with, so accepting it untouched writes nothing.
        dialog->SetValue(item.value);
    }
    dialog->Show();
    inputModal_ = std::move(dialog);
    mode_ = modeChangeVal;
    return true;
}

bool BrowserScreen::startRenameItem() {
    if (refuseWrite()) return false;
    const ItemKind k = model()->kind(currentPath_);
    if (k == ItemKind::None) return false;
    auto dialog = makeEditDialog();
    const std::string old = currentPath_.back();
    const std::string oldShown = shownName(currentPath_);
    const std::string title =
        titled(k == ItemKind::Bucket ? "Rename Bucket '" : "Rename Key '", oldShown, "' to:");
    dialog->SetTitle(wendle::AlignText(title, term_.width() / 2, wendle::AlignCenter));
    // The title spells the name as the tree shows it, but the field gets the raw name: its text is
    // compared with currentPath_.back() and written as the new name without any conversion back.
    dialog->SetValue(old);
    dialog->Show();
    inputModal_ = std::move(dialog);
    mode_ = modeChangeKey;
    return true;
}

// Only asks the question; the delete itself happens in handleDeleteKeyEvent once the dialog is
// accepted. The title may first say "and everything in it" and be replaced by deleteCountStep when
// the numbers are there.
bool BrowserScreen::startDeleteItem() {
    if (refuseWrite()) return false;
    const ItemKind k = model()->kind(currentPath_);
    if (k == ItemKind::None) return false;
    int x = 0, y = 0, w = 0, h = 0;
    editDialogRect(x, y, w, h);
    auto dialog = wendle::CreateConfirmModal("", x, y, w, h, term::ColorWhite, term::ColorBlack);
    const std::string name = shownName(currentPath_);
    const std::string contents = k == ItemKind::Bucket ? bucketContents(currentPath_) : "";
    const std::string what = k == ItemKind::Bucket ? "Bucket '" : "Pair '";
    // Kept for the messages after the answer, when the item may be gone and can no longer be
    // described from the model. It reads like "Bucket 'logs' with 2 buckets and 1,200 pairs".
    deleteWhat_ = what + name + "'" + contents;
    const std::string title = titled("Delete " + what, name, "'" + contents + "?");
    dialog->SetTitle(wendle::AlignText(title, term_.width() / 2 - 1, wendle::AlignCenter));
    dialog->Show();
    dialog->SetText(model()->undoFits({currentPath_}) ? kUndoable : kNotUndoable);
    confirmModal_ = std::move(dialog);
    mode_ = modeDelete;
    // Not known yet: counted between keys while the question waits for its answer.
    deleteCount_.reset();
    // A pair needs no count, and a bucket the model has already counted has its numbers in the
    // title. The reset above comes first so that a count left from another item cannot fill in
    // this question.
    if (k == ItemKind::Bucket && !model()->subtreeCounts(currentPath_).known && app_.db) {
        deleteCount_ = std::make_unique<SubtreeCount>(*app_.db, currentPath_);
    }
    return true;
}

namespace {

// Starts with a blank so that it can follow the quoted name directly. 2 and 1200 give " with 2
// buckets and 1,200 pairs", 0 and 1 give " with 1 pair"; the "and" appears only when both parts
// do.
std::string contents(uint64_t buckets, uint64_t pairs) {
    if (buckets == 0 && pairs == 0) return " (empty)";
    std::string s = " with ";
    if (buckets > 0) s += counted(buckets, "bucket", "buckets");
    if (buckets > 0 && pairs > 0) s += " and ";
    if (pairs > 0) s += counted(pairs, "pair", "pairs");
    return s;
}

// How long one step of the count behind the delete question may keep a key waiting.
constexpr std::chrono::milliseconds kDeleteCountSlice{15};

}  // namespace

std::string BrowserScreen::bucketContents(const Path& path) const {
    // Only what the model has counted already: the question must not wait for a count.
    const TreeCounts c = model()->subtreeCounts(path);
    if (!c.known) return " and everything in it";
    return contents(c.buckets, c.pairs);
}

// Returns at once until step answers true. The count is then dropped in either case, but the
// question is reworded only if it is done; otherwise the title keeps "and everything in it".
void BrowserScreen::deleteCountStep() {
    if (!deleteCount_ || !deleteCount_->step(kDeleteCountSlice)) return;
    if (deleteCount_->done() && confirmModal_ && mode_ == modeDelete) {
        const std::string what = contents(deleteCount_->buckets(), deleteCount_->pairs());
        const std::string name = shownName(currentPath_);
        // The stored description changes together with the title, so the message after the delete
        // gives the same numbers as the question.
        deleteWhat_ = "Bucket '" + name + "'" + what;
        confirmModal_->SetTitle(wendle::AlignText(titled("Delete Bucket '", name, "'" + what + "?"),
                                                  term_.width() / 2 - 1, wendle::AlignCenter));
    }
    deleteCount_.reset();
}

// The common end of an input dialog, whether it was accepted, cancelled or failed. The dialog is
// cleared but not released, so inputModal_ stays set until the next one replaces it.
void BrowserScreen::finishInput() {
    mode_ = modeBrowse;
    exportingMarked_ = false;
    if (inputModal_) inputModal_->Clear();
}

namespace {

// "<what>: <why>", or what alone when there is no reason to give.
std::string because(std::string_view what, const vorn::Error& err) {
    std::string m(what);
    if (!err.message().empty()) m += ": " + plainReason(err);
    return m;
}

// A static object, so the reference stays valid after the return. It lets a missing database go
// through the same error messages as a failed write.
const vorn::Error& noDatabase() {
    static const vorn::Error e = vorn::Error::make("no database");
    return e;
}

}  // namespace

// Keys go to the dialog until it is done; then mode_ and the kind of item choose what is written.
// Esc is tested before the size check, so it closes even a dialog too small to be seen.
int BrowserScreen::handleInputKeyEvent(const term::Event& event) {
    if (newPair_) return handleNewPairValueKeyEvent(event);
    if (event.key == term::KeyEsc || !inputModal_) {
        finishInput();
        return BrowserScreenIndex;
    }
    // A field that cannot be seen takes no keys.
    if (dialogTooSmall() && event.key != term::KeyCtrlC) return BrowserScreenIndex;
    inputModal_->HandleEvent(event);
    if (!inputModal_->IsDone()) return BrowserScreenIndex;

    const std::string text = inputModal_->GetValue();
    TreeWindow& m = *model();
    const ItemKind k = m.kind(currentPath_);
    vorn::DB* db = app_.db;
    // Each edit commits once; the model then counts what changed and the next draw reads
    // the rows on screen again.
    if (k != ItemKind::None && mode_ == modeChangeKey && text == currentPath_.back()) {
        // The same name: nothing to write.
    } else if (k == ItemKind::Pair && mode_ == modeChangeVal &&
               text == m.item(currentPath_).value) {
        // Unchanged: nothing to write, not even the check before a first write.
    } else if (k == ItemKind::Bucket && mode_ == modeChangeKey) {
        // currentPath_ keeps the old name until the edit has succeeded, because the holder, the
        // rename and the messages all still need it. Renaming a/b to c gives the holder {a}, the
        // names b and c, and renamedTo a/c.
        Path renamedTo = currentPath_;
        renamedTo.back() = text;
        // Taken before the write, since setSpaceMessage below needs the state from before it.
        const auto space = spaceBefore();
        m.recordNext("rename of '" + joinPath(currentPath_, "/") + "'", {currentPath_, renamedTo});
        const vorn::Error err =
            db == nullptr ? noDatabase()
                          : m.edit(
                                holderOf(currentPath_), {currentPath_.back(), text},
                                [&] {
                                    // Runs inside edit, with a progress line of its own apart from
                                    // the one for the check. The model is told of the new name
                                    // only when the rename worked, so a failure leaves its
                                    // expanded buckets under the old one.
                                    vorn::Error e = renameBucket(*db, currentPath_, text,
                                                                 progressInFooter("Renaming"));
                                    // Its expanded buckets stay expanded under the new name.
                                    if (!e) m.renamed(currentPath_, renamedTo);
                                    return e;
                                },
                                progressInFooter("Checking the file"));
        // A cancel arrives as an error too, so it is told apart before the general case, which
        // would report it as a failed rename.
        if (err == errCancelled()) {
            setMessage(kCancelled);
        } else if (err) {
            setMessage(because("Error renaming bucket", err));
        } else {
            currentPath_ = std::move(renamedTo);
            setSpaceMessage("Bucket Renamed!" + unkeptNote(), space);
        }
    } else if (k == ItemKind::Pair && mode_ == modeChangeKey) {
        Path renamedTo = currentPath_;
        renamedTo.back() = text;
        // Both paths are recorded, since a rename touches two names: the old one goes and the new
        // one appears.
        m.recordNext("rename of '" + joinPath(currentPath_, "/") + "'", {currentPath_, renamedTo});
        const vorn::Error err = db == nullptr
                                    ? noDatabase()
                                    : m.edit(
                                          holderOf(currentPath_), {currentPath_.back(), text},
                                          [&] { return updatePairKey(*db, currentPath_, text); },
                                          progressInFooter("Checking the file"));
        if (err) {
            setMessage(err == errCancelled() ? kCancelled
                                             : because("Error occurred updating Pair", err));
        } else {
            currentPath_.back() = text;
            setMessage("Pair updated!" + unkeptNote());
        }
    } else if (k == ItemKind::Pair && mode_ == modeChangeVal) {
        // A value edit leaves the name alone, so one path and one name are enough and the cursor
        // needs no change.
        m.recordNext("value edit of '" + joinPath(currentPath_, "/") + "'", {currentPath_});
        const vorn::Error err = db == nullptr
                                    ? noDatabase()
                                    : m.edit(
                                          holderOf(currentPath_), {currentPath_.back()},
                                          [&] { return updatePairValue(*db, currentPath_, text); },
                                          progressInFooter("Checking the file"));
        if (err) {
            setMessage(err == errCancelled() ? kCancelled
                                             : because("Error occurred updating Pair", err));
        } else {
            setMessage("Pair updated!" + unkeptNote());
        }
    }
    // Reached after a failure as well: the dialog closes, the typed text is gone, and the message
    // set above tells what happened.
    finishInput();
    return BrowserScreenIndex;
}

int BrowserScreen::handleDeleteKeyEvent(const term::Event& event) {
    if (!confirmModal_) {
        mode_ = modeBrowse;
        return BrowserScreenIndex;
    }
    // Esc answers no, whether the question can be seen or not.
    if (event.key == term::KeyEsc) {
        mode_ = modeBrowse;
        confirmModal_->Clear();
        deleteCount_.reset();
        return BrowserScreenIndex;
    }
    if (dialogTooSmall()) return BrowserScreenIndex;
    confirmModal_->HandleEvent(event);
    if (!confirmModal_->IsDone()) return BrowserScreenIndex;
    if (deletingMarked_) {
        deletingMarked_ = false;
        if (confirmModal_->IsAccepted() && app_.db != nullptr) {
            TreeWindow& m = *model();
            vorn::DB& db = *app_.db;
            m.recordNext("delete of " + std::to_string(m.markCount()) + " marked items",
                         markedTouched());
            const vorn::Error err = m.edit(
                {}, {}, [&] { return deleteMarked(db, m.marks()); },
                progressInFooter("Checking the file"));
            if (err == errCancelled()) {
                setMessage(kCancelled);
            } else if (err) {
                setMessage("Nothing deleted: " + std::string(err.message()));
            } else {
                // The marks go only after a successful delete. After a cancel or an error they
                // stay, so the same items can be tried again.
                m.marks().clear();
                refreshDatabase();
                setMessage("Deleted the marked items" + unkeptNote());
            }
        }
        mode_ = modeBrowse;
        confirmModal_->Clear();
        return BrowserScreenIndex;
    }
    if (confirmModal_->IsAccepted() && app_.db != nullptr) {
        // The neighbours are looked up while the row still exists; afterwards there would be no
        // place to count from. The path is copied as well, because placeCursorAfterDelete
        // overwrites currentPath_ while it still reads the deleted path.
        const Path next = model()->getNextVisiblePath(currentPath_);
        const Path prev = model()->getPrevVisiblePath(currentPath_);
        const Path deleted = currentPath_;
        vorn::DB& db = *app_.db;
        const auto space = spaceBefore();
        model()->recordNext("delete of '" + joinPath(deleted, "/") + "'", {deleted});
        const vorn::Error err = deleted.empty() ? deleteKey(db, deleted)
                                                : model()->edit(
                                                      holderOf(deleted), {deleted.back()},
                                                      [&] { return deleteKey(db, deleted); },
                                                      progressInFooter("Checking the file"));
        if (!err) {
            placeCursorAfterDelete(deleted, next, prev);
            // What went, and what the file's size did, if that is worth a word.
            setSpaceMessage("Deleted " + deleteWhat_ + ".", space);
        } else if (err == errCancelled()) {
            setMessage(kCancelled);
        } else {
            // The cursor is not moved here: the item is still there to stand on.
            setMessage("Could not delete " + deleteWhat_ + ": " + plainReason(err));
        }
    }
    mode_ = modeBrowse;
    confirmModal_->Clear();
    deleteCount_.reset();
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
    TreeWindow& m = *model();
    // Deleting the expanded bucket a, whose first child is x, makes next a/x, which went with it.
    // The cursor then takes prev if that still names an item, or else the row the model gives
    // after the empty path. An empty currentPath_ is left as it is.
    if (!currentPath_.empty() && !names(m, currentPath_)) {
        currentPath_ = names(m, prev) ? prev : m.getNextVisiblePath({});
    }
}
