// A new pair's value, asked for before anything is written: the pair is made with it in
// one commit, and Esc at the value leaves the file as it was.
#include "screens/browser.h"
#include "wendle/util.h"

void BrowserScreen::startNewPairValue(NewPair p) {
    Path shownPath = p.at;
    shownPath.push_back(p.name);
    auto dialog = makeEditDialog();
    dialog->SetTitle(wendle::AlignText(titled("Input new value for '", shownName(shownPath), "'"),
                                       term_.width() / 2, wendle::AlignCenter));
    dialog->Show();
    inputModal_ = std::move(dialog);
    newPair_ = std::move(p);
    mode_ = modeChangeVal;
}

int BrowserScreen::handleNewPairValueKeyEvent(const term::Event& event) {
    if (event.key == term::KeyEsc || !inputModal_) {
        newPair_.reset();
        setMessage("Nothing created.");
        finishInput();
        return BrowserScreenIndex;
    }
    // A field that cannot be seen takes no keys.
    if (dialogTooSmall() && event.key != term::KeyCtrlC) return BrowserScreenIndex;
    inputModal_->HandleEvent(event);
    if (!inputModal_->IsDone()) return BrowserScreenIndex;
    const std::string value = inputModal_->GetValue();
    const NewPair p = std::move(*newPair_);
    newPair_.reset();
    TreeWindow& m = *model();
    vorn::DB* db = app_.db;
    Path created = p.at;
    created.push_back(p.name);
    const vorn::Error err =
        db == nullptr ? vorn::Error::make("no database")
                      : m.edit(
                            p.at, {p.name}, [&] { return insertPair(*db, p.at, p.name, value); },
                            progressInFooter("Checking the file"));
    if (err) {
        setMessage(insertFailure(err, false, p.name, p.at));
    } else {
        if (p.expand) m.setExpanded(p.at, true);
        currentPath_ = std::move(created);
        setMessage("Pair updated!");  // as an edit of its value has always said
    }
    finishInput();
    return BrowserScreenIndex;
}
