// Marks: Space and * pick items; with marks, D, X, y and Y act on all of them at once.
#include <algorithm>

#include "screens/browser.h"
#include "text/number.h"
#include "wendle/util.h"

namespace {

// What a terminal takes in one copy.
constexpr size_t kCopyLimit = size_t{1} << 20;

// Only n == 1 takes the singular, so zero reads as "0 pairs".
std::string plural(uint64_t n, std::string_view one, std::string_view many) {
    return text::groupDigits(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

// True means the action was used up here, so the browse handler must not run it on the cursor's
// item as well. The result of startDeleteMarked() is dropped for that reason: a refused delete of
// the marks must not turn into a delete under the cursor.
bool BrowserScreen::handleMarkedAction(Action a) {
    switch (a) {
        case Action::Delete:
            startDeleteMarked();
            return true;
        case Action::ExportJSON: {
            auto dialog = makeEditDialog();
            dialog->SetTitle(wendle::AlignText(
                "Export JSON of " + plural(model()->markCount(), "marked item", "marked items") +
                    " to:",
                term_.width() / 2, wendle::AlignCenter));
            dialog->Show();
            inputModal_ = std::move(dialog);
            mode_ = modeExportJSON;
            exportingMarked_ = true;
            return true;
        }
        case Action::CopyValue:
        case Action::CopyPath:
            copyMarkedPaths();
            return true;
        default:
            return false;
    }
}

// Works on the siblings of the cursor's item, the members of holder. For an item at the top level
// holder is empty.
void BrowserScreen::markAllHere() {
    TreeWindow& m = *model();
    if (currentPath_.empty()) return;
    const Path holder(currentPath_.begin(), currentPath_.end() - 1);
    if (const TreeFilter* f = m.filter()) {
        // Filtered: only the matches shown in this bucket, never the items hidden.
        std::vector<Path> shown;
        bool all = true;
        for (size_t i = 0; i < f->size(); ++i) {
            const TreeFilter::Row& r = f->at(i);
            // A sibling's path is as long as the cursor's and starts with holder. With the cursor
            // on a/b, a/c passes, a/b/d is too long and x/c has another holder. The length is
            // tested first, which keeps std::equal within r.path.
            if (!r.match || r.path.size() != currentPath_.size() ||
                !std::equal(holder.begin(), holder.end(), r.path.begin())) {
                continue;
            }
            shown.push_back(r.path);
            all = all && m.marks().marked(r.path);
        }
        for (const Path& p : shown) {
            // If all matches are marked, each one is unmarked; otherwise only the unmarked ones
            // are toggled. With a marked and b not, both end up marked.
            if (m.marks().marked(p) == all) m.marks().toggle(p);
        }
        setMessage((all ? "Unmarked " : "Marked ") + std::to_string(shown.size()) +
                   " matches here");
        return;
    }
    // The header counts the marks: the bucket's members must be known.
    if (!holder.empty() && !m.counted(holder) &&
        !m.finishCount(holder, progressInFooter("Counting the bucket (pages)"))) {
        setMessage("Cancelled.");
        return;
    }
    if (m.marks().toggleAll(holder)) {
        setMessage("Marked every item of " +
                   (holder.empty() ? std::string("the top level") : "'" + shownName(holder) + "'") +
                   " (* again: none)");
    } else {
        setMessage("Unmarked every item of " +
                   (holder.empty() ? std::string("the top level") : "'" + shownName(holder) + "'"));
    }
}

// Deletes nothing yet: it counts the marked items and opens the question. False means that no
// dialog was opened.
bool BrowserScreen::startDeleteMarked() {
    if (refuseWrite() || app_.db == nullptr) return false;
    TreeWindow& m = *model();
    const auto counted = countMarked(*app_.db, m.marks());
    if (counted.err) {
        setMessage("Cannot count the marked items: " + std::string(counted.err.message()));
        return false;
    }
    // Marks can outlast their items. If none is left the marks are cleared, or later keys would
    // still go to the marks instead of the cursor's item.
    if (counted.value.items == 0) {
        m.marks().clear();
        setMessage("The marked items are gone already");
        return false;
    }
    int x = 0, y = 0, w = 0, h = 0;
    editDialogRect(x, y, w, h);
    auto dialog = wendle::CreateConfirmModal("", x, y, w, h, term::ColorWhite, term::ColorBlack);
    const std::string title = "Delete " + plural(counted.value.buckets, "bucket", "buckets") +
                              " and " + plural(counted.value.pairs, "pair", "pairs") + "?";
    dialog->SetTitle(wendle::AlignText(title, term_.width() / 2 - 1, wendle::AlignCenter));
    dialog->Show();
    dialog->SetText(plural(counted.value.items, "marked item", "marked items") + ". " +
                    (m.undoFits(markedTouched()) ? kUndoable : kNotUndoable));
    confirmModal_ = std::move(dialog);
    mode_ = modeDelete;
    deletingMarked_ = true;
    return true;
}

void BrowserScreen::copyMarkedPaths() {
    if (app_.db == nullptr) return;
    TreeWindow& m = *model();
    std::string text;
    // On failure nothing is copied and the marks stay, so some can be unmarked and the copy tried
    // again.
    if (!markedPaths(*app_.db, m.marks(), kCopyLimit, text)) {
        setMessage("Not copied: the marked paths are more than the 1 MiB a terminal takes");
        return;
    }
    term_.copyToClipboard(text);
    // Taken before clear(), which would leave no count for the message.
    const uint64_t n = m.markCount();
    m.marks().clear();
    setMessage("Copied the paths of " + plural(n, "marked item", "marked items") + " (" +
               std::to_string(text.size()) + " bytes)");
}

std::vector<Path> BrowserScreen::markedTouched() {
    // The leading :: reaches the free function; without it the name would find this member, which
    // takes no arguments.
    return ::markedTouched(*app_.db, model()->marks());
}

std::string BrowserScreen::unkeptNote() const {
    return model()->lastEditKept() ? "" : " It cannot be undone: larger than the undo memory.";
}

// Both directions share the checks and the refresh. After an error the tree is not refreshed and
// the message is the error's own text.
void BrowserScreen::undoOrRedo(bool undo) {
    if (refuseWrite() || app_.db == nullptr) return;
    TreeWindow& m = *model();
    const auto r = undo ? m.undo() : m.redo();
    if (r.err) {
        setMessage(std::string(r.err.message()));
        return;
    }
    refreshDatabase();
    setMessage((undo ? "Undone: " : "Redone: ") + r.value + (undo ? " (^Y redoes it)" : ""));
}
