// The dialogs that create items (a bucket or a pair, at the cursor or one level up) and
// write items to files.
#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "model/wholefile.h"
#include "screens/browser.h"
#include "text/width.h"
#include "wendle/util.h"

namespace {

// UTF-8 stores the arrow in more bytes than the one column it fills, so text built with it is
// measured by text::columns, never by size().
constexpr std::string_view kArrow = " → ";

// The names joined with arrows and one more arrow: where the new item goes.
std::string locationText(const Path& p) {
    return joinPath(p, kArrow) + std::string(kArrow);
}

// The empty path is its own parent. Without that test, end() - 1 on an empty path would be
// undefined. A top-level item has the empty path as its parent.
Path parentOf(const Path& p) {
    return p.empty() ? Path{} : Path(p.begin(), p.end() - 1);
}

// Up to 80 columns the dialog takes all but one column, above that half: 80 gives 79, 81 gives 40.
// A width of 0 gives -1, which is why insertTitle clamps before it converts to size_t. drawDialogs
// repeats this formula when it places the dialog, so the two must change together.
int insertWidth(int W) {
    return W <= 80 ? W - 1 : W / 2;
}

}  // namespace

// The caller owns the dialog until it moves it into inputModal_, so a start that is refused simply
// drops it. The box is centred across: at width 100, iw is 50 and x is 25. On a terminal under 14
// rows the y given here is negative; drawDialogs places the box again at each draw and brings it
// back onto the screen.
std::unique_ptr<wendle::InputModal> BrowserScreen::makeInsertDialog() const {
    const int W = term_.width();
    const int iw = insertWidth(W);
    return wendle::CreateInputModal("", W / 2 - iw / 2, term_.height() / 2 - 7, iw, 7,
                                    term::ColorWhite, term::ColorBlack);
}

std::string BrowserScreen::insertTitle(std::string_view prefix, const Path& location) const {
    const size_t iw = static_cast<size_t>(std::max(0, insertWidth(term_.width())));
    const std::string loc = locationText(location);
    std::string title = std::string(prefix) + loc;
    if (text::columns(title) > iw) {
        // Keep the prefix and the end of the location, the part nearest the new item,
        // counted in columns and cut between whole characters.
        const size_t head = text::columns(prefix) + 3;
        // This test also keeps iw - head from wrapping round, as both are unsigned. "New Pair: "
        // makes head 13, so a dialog 40 columns wide keeps the last 27 columns of the location.
        if (head <= iw) {
            title =
                std::string(prefix) + "..." + std::string(text::fitColumnsFromEnd(loc, iw - head));
        } else {
            title = std::string(text::fitColumns(title, iw));  // too narrow for the prefix
        }
    }
    return wendle::AlignText(title, static_cast<int>(iw), wendle::AlignCenter);
}

// Opens the name dialog for an item at the cursor and returns false when refuseWrite stops it. A
// pair cannot hold items, so on a pair the title names the pair's parent. The location is used for
// the title alone: currentPath_ stays put, and handleInsertKeyEvent works out the place again once
// the name is entered.
bool BrowserScreen::startInsertItem(VornType tp) {
    if (refuseWrite()) return false;
    auto dialog = makeInsertDialog();
    // With all three parts empty, fitTitle returns at once, so parts left by an earlier dialog
    // cannot replace this title.
    title_ = {};  // insertTitle fits its own
    const bool onPair = model()->kind(currentPath_) == ItemKind::Pair;
    const Path location = onPair ? parentOf(currentPath_) : currentPath_;
    dialog->SetTitle(insertTitle(tp == typeBucket ? "New Bucket: " : "New Pair: ", location));
    dialog->Show();
    inputModal_ = std::move(dialog);
    mode_ = tp == typeBucket ? modeInsertBucket : modeInsertPair;
    return true;
}

bool BrowserScreen::startInsertItemAtParent(VornType tp) {
    if (refuseWrite()) return false;
    auto dialog = makeInsertDialog();
    title_ = {};  // insertTitle fits its own
    if (currentPath_.empty()) {
        // A pair needs a bucket to go in; no dialog is kept, so none shows in browse mode.
        if (tp != typeBucket) return false;
        dialog->SetTitle(wendle::AlignText("Create Root Bucket", insertWidth(term_.width()),
                                           wendle::AlignCenter));
        // modeModToParent is or-ed into the insert mode, so later code tests mode_ with masks and
        // not with plain equality. Here the path is empty and so is its parent, which puts the new
        // bucket at the top level.
        mode_ = modeInsertBucket | modeModToParent;
    } else {
        dialog->SetTitle(
            insertTitle(tp == typeBucket ? "New Bucket: " : "New Pair: ", parentOf(currentPath_)));
        mode_ = (tp == typeBucket ? modeInsertBucket : modeInsertPair) | modeModToParent;
    }
    dialog->Show();
    inputModal_ = std::move(dialog);
    return true;
}

// Passes keys to the dialog until it is done, then works out the place for the new item from the
// cursor and the mode. A bucket is created here; a new pair with a usable name goes on to
// startNewPairValue, which gets the value first. The return value is the index of the screen to
// show next.
int BrowserScreen::handleInsertKeyEvent(const term::Event& event) {
    TreeWindow& m = *model();
    if (event.key == term::KeyEsc || !inputModal_) {
        // The dialog an empty database keeps open: Esc leaves this file.
        if (m.empty()) return ExitScreenIndex;
        finishInput();
        return BrowserScreenIndex;
    }
    // A field that cannot be seen takes no keys.
    if (dialogTooSmall() && event.key != term::KeyCtrlC) return BrowserScreenIndex;
    inputModal_->HandleEvent(event);
    if (!inputModal_->IsDone()) return BrowserScreenIndex;
    const std::string name = inputModal_->GetValue();
    inputModal_->Clear();

    if (!currentPath_.empty()) {
        const ItemKind k = m.kind(currentPath_);
        if (k == ItemKind::None) setMessage("Error Inserting new item. Invalid Path.");
        if (k == ItemKind::Pair) mode_ |= modeModToParent;
    }
    // With the cursor on bucket a/b, a plain insert gives a/b and an insert at the parent gives a.
    // On pair a/k the flag was set just above, so the result is a in both cases.
    const Path at = (mode_ & modeModToParent) ? parentOf(currentPath_) : currentPath_;
    const bool target = !at.empty() && m.kind(at) == ItemKind::Bucket;
    // Where the new item lands: inside the bucket at names, else beside what it names.
    const Path holder = target || at.empty() ? at : parentOf(at);
    Path created = at;
    created.push_back(name);

    vorn::DB* db = app_.db;
    if (db != nullptr) {
        Path made = holder;
        made.push_back(name);
        // Comparing with the full mask, not just testing for nonzero, keeps one insert mode from
        // passing for the other should they share bits, and leaves modeModToParent free to be set
        // beside either.
        if ((mode_ & modeInsertPair) == modeInsertPair) made = created;
        m.recordNext(std::string((mode_ & modeInsertBucket) == modeInsertBucket ? "new bucket '"
                                                                                : "new pair '") +
                         joinPath(made, "/") + "'",
                     {made});
    }
    if ((mode_ & modeInsertBucket) == modeInsertBucket) {
        const vorn::Error err =
            db == nullptr ? vorn::Error::make("no database")
                          : m.edit(
                                holder, {name}, [&] { return insertBucket(*db, at, name); },
                                progressInFooter("Checking the file"));
        if (err) {
            setMessage(insertFailure(err, true, name, holder));
        } else if (target) {
            m.setExpanded(at, true);  // so the new bucket shows
        }
        // A failed insertion moves the cursor only onto an item of that name (the one
        // that was in the way), never onto a path that names nothing.
        if (!err || m.kind(created) != ItemKind::None) currentPath_ = std::move(created);
        mode_ = modeBrowse;
        return BrowserScreenIndex;
    }
    // At the top level (the empty path) too: the pair goes beside the top-level buckets.
    if ((mode_ & modeInsertPair) == modeInsertPair && db != nullptr && !name.empty() &&
        m.kind(created) == ItemKind::None) {
        // Made with its value, in one transaction, once the value is given.
        mode_ = modeBrowse;
        // mode_ goes back to browsing before this call, not after it, so that a mode set by the
        // call stays in force. The same order is kept before startEditItem below.
        startNewPairValue({at, name, target});
        return BrowserScreenIndex;
    }
    // A pair gets here only when there is no database, the name is empty or something already
    // stands at that path. The error is then worded by insertFailure; if the insert succeeds, the
    // pair starts with an empty value and its editor opens.
    if ((mode_ & modeInsertPair) == modeInsertPair) {
        const vorn::Error err = db == nullptr
                                    ? vorn::Error::make("no database")
                                    : m.edit(
                                          at, {name}, [&] { return insertPair(*db, at, name, ""); },
                                          progressInFooter("Checking the file"));
        if (err) {
            setMessage(insertFailure(err, false, name, at));
            mode_ = modeBrowse;
            return BrowserScreenIndex;
        }
        if (target) m.setExpanded(at, true);
        currentPath_ = std::move(created);
        mode_ = modeBrowse;
        startEditItem();  // the new pair's value, at once
        return BrowserScreenIndex;
    }
    return BrowserScreenIndex;
}

// Strips leading "word: " prefixes, one per turn, while the word is made of ASCII letters alone
// and starts in lower case. "open: file: Not found" becomes "Not found", while "open /tmp/x:
// denied" stays whole because of its space and slashes. A colon at the very start ends the loop,
// so word[0] always exists.
std::string plainReason(const vorn::Error& err) {
    std::string_view m = err.message();
    for (;;) {
        const size_t colon = m.find(": ");
        if (colon == 0 || colon == std::string_view::npos) break;
        const std::string_view word = m.substr(0, colon);
        const bool internal =
            word[0] >= 'a' && word[0] <= 'z' && std::all_of(word.begin(), word.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            });
        if (!internal) break;
        m.remove_prefix(colon + 2);
    }
    return std::string(m);
}

// Turns an error from an insert into a message for the user. The known errors are matched first,
// each with its own wording; whatever is left gets the general sentence with the reason from
// plainReason.
std::string BrowserScreen::insertFailure(const vorn::Error& err, bool bucket, std::string_view name,
                                         const Path& holder) const {
    const std::string where = holder.empty() ? "at the top level" : "in " + shownPath(holder);
    const std::string unchanged = ": nothing was changed";
    if (err == vorn::ErrBucketExists) {
        return "Bucket '" + shown(name) + "' already exists " + where + unchanged;
    }
    if (err == vorn::ErrIncompatibleValue || err == ErrKeyExists) {
        return "Key '" + shown(name) + "' already exists " + where + unchanged;
    }
    // An empty bucket name wins over the errors tested below it and over "no database", so the
    // user is told what to correct first. An empty pair key is recognised by its error alone.
    if (err == vorn::ErrBucketNameRequired || (bucket && name.empty())) {
        return "A bucket needs a name";
    }
    if (err == vorn::ErrKeyRequired) return "A pair needs a key";
    if (err == errCancelled()) return "Cancelled, the file was not changed.";
    return std::string("Could not create ") + (bucket ? "bucket '" : "pair '") + shown(name) +
           "' " + where + ": " + plainReason(err);
}

// Only a pair has a value to export, so anything else gets a message and no dialog opens.
bool BrowserScreen::startExportValue() {
    if (model()->kind(currentPath_) != ItemKind::Pair) {
        const std::string last = currentPath_.empty() ? std::string() : currentPath_.back();
        setMessage("Couldn't do string export on " + last + "(did you mean 'X'?)");
        return false;
    }
    auto dialog = makeEditDialog();
    // titled also stores the three parts, so that fitTitle can shorten the name alone at each draw
    // and keep the words around it.
    dialog->SetTitle(
        wendle::AlignText(titled("Export value of '", shownName(currentPath_), "' to:"),
                          term_.width() / 2, wendle::AlignCenter));
    dialog->Show();
    inputModal_ = std::move(dialog);
    mode_ = modeExportValue;
    return true;
}

bool BrowserScreen::startExportJSON() {
    if (model()->kind(currentPath_) == ItemKind::None) return false;
    const std::string name = shownName(currentPath_);
    auto dialog = makeEditDialog();
    dialog->SetTitle(wendle::AlignText(titled("Export JSON of '", name, "' to:"), term_.width() / 2,
                                       wendle::AlignCenter));
    dialog->Show();
    inputModal_ = std::move(dialog);
    mode_ = modeExportJSON;
    return true;
}

// Runs in two stages: the file name first, then, if that file exists, the question whether to
// replace it. Esc in the first stage, or a missing dialog, ends the export with nothing written.
int BrowserScreen::handleExportKeyEvent(const term::Event& event) {
    if (overwriteAsked_) return handleOverwriteKeyEvent(event);
    if (event.key != term::KeyEsc && inputModal_) {
        // A field that cannot be seen takes no keys.
        if (dialogTooSmall() && event.key != term::KeyCtrlC) return BrowserScreenIndex;
        inputModal_->HandleEvent(event);
        if (!inputModal_->IsDone()) return BrowserScreenIndex;
        // The name is kept in a member because the answer to the overwrite question comes with a
        // later key, when runExport needs it again.
        exportName_ = inputModal_->GetValue();
        runExport(false);
        if (overwriteAsked_) {
            inputModal_->Clear();
            return BrowserScreenIndex;  // the mode stays until y or n
        }
    }
    finishInput();
    return BrowserScreenIndex;
}

// Esc counts as no, even when the terminal is too small to show the question. Other keys wait
// until the question can be seen and has been answered.
int BrowserScreen::handleOverwriteKeyEvent(const term::Event& event) {
    const bool cancel = event.key == term::KeyEsc;
    if (!cancel) {
        if (dialogTooSmall()) return BrowserScreenIndex;
        confirmModal_->HandleEvent(event);
        if (!confirmModal_->IsDone()) return BrowserScreenIndex;
    }
    // The answer is read before Clear, so it does not depend on what Clear resets.
    const bool yes = !cancel && confirmModal_->IsAccepted();
    overwriteAsked_ = false;
    confirmModal_->Clear();
    if (yes) {
        runExport(true);
    } else {
        setMessage("Nothing exported: '" + exportName_ + "' was left as it was.");
    }
    finishInput();
    return BrowserScreenIndex;
}

// Exports the marked items, one value or one item as JSON, as mode_ and exportingMarked_ decide.
// The first call passes false, and an existing file then leads to the question instead of a write;
// a yes calls this again with true. Both calls read the same mode_, cursor and marks, so these
// must not change in between.
void BrowserScreen::runExport(bool overwrite) {
    const ItemKind k = model()->kind(currentPath_);
    const std::string& fileName = exportName_;
    const std::string target = expandHome(fileName);
    vorn::DB* db = app_.db;
    vorn::Error err;
    const bool marked = exportingMarked_ && mode_ == modeExportJSON;
    if (marked) {
        if (db == nullptr) {
            err = vorn::Error::make("no database");
        } else {
            const auto json = markedJSON(*db, model()->marks());
            // O_EXCL together with O_CREAT makes the open itself fail when the file exists, so no
            // file can slip in between a check and the write. O_TRUNC is used only after the user
            // has agreed.
            err = json.err ? json.err
                           : writeToFile(target, json.value,
                                         O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL));
        }
        // Marks are dropped only after a successful write. When the file already exists they stay,
        // as the second call needs them.
        if (!err) model()->marks().clear();
    } else if (mode_ == modeExportValue && k == ItemKind::Pair) {
        err = db == nullptr ? vorn::Error::make("no database")
                            : exportValue(*db, currentPath_, target, overwrite);
    } else if (mode_ == modeExportJSON && k != ItemKind::None) {
        err = db == nullptr
                  ? vorn::Error::make("no database")
                  : exportJSON(*db, currentPath_, target, progressInFooter("Exporting"), overwrite);
    } else {
        return;  // nothing to export
    }
    if (err == errCancelled()) {
        setMessage("Export cancelled.");
        return;
    }
    if (err == ErrFileExists) {
        // Replaced only when the user says so.
        int x = 0, y = 0, w = 0, h = 0;
        editDialogRect(x, y, w, h);
        confirmModal_ =
            wendle::CreateConfirmModal("", x, y, w, h, term::ColorWhite, term::ColorBlack);
        // The file's name loses its middle when the question is too wide for the frame.
        const std::string question = overwriteQuestion(fileName, target);
        // If overwriteQuestion returned the question unshortened, it is split so that fitTitle
        // cuts only the file name. A question already shortened is stored whole as the name part,
        // and any further cut falls in its middle.
        const std::string plain = "File '" + fileName + "' exists. Overwrite? (y/n)";
        const std::string title = question == plain
                                      ? titled("File '", fileName, "' exists. Overwrite? (y/n)")
                                      : titled("", question, "");
        confirmModal_->SetTitle(wendle::AlignText(title, w - 1, wendle::AlignCenter));
        confirmModal_->Show();
        overwriteAsked_ = true;
        return;
    }
    if (err) {
        setMessage("Error Exporting to file " + fileName + ": " + plainReason(err));
    } else {
        // marked is tested first because k describes the item at the cursor, which need not be
        // among the marked ones.
        const std::string what = marked                  ? "Marked items"
                                 : k == ItemKind::Bucket ? "Bucket"
                                                         : "Value";
        setMessage(what + " exported to file: " + fileName);
    }
}
