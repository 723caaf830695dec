// The value view's state and keys: its forms, scrolling, the search and the write dialog.
#include "screens/valueview.h"

#include <algorithm>

#include "model/wholefile.h"
#include "screens/keys.h"
#include "screens/valueform.h"

namespace {

// In the hex dump top_ counts rows of this many bytes; in the other forms it is the byte offset
// where the top row starts.
constexpr size_t hexPerRow = 16;
// How much of a large value is read to judge whether it is text, or what form it is.
constexpr size_t textProbe = size_t{1} << 20;
constexpr size_t formProbe = size_t{4} << 10;
// Line feeds counted at once for line numbers (a few milliseconds); more are counted in
// steps between keys.
constexpr size_t kCountNow = size_t{64} << 20;

// Valid UTF-8 without control characters other than tab, line feed and carriage return.
bool looksLikeText(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
            ++pos;
            continue;
        }
        const size_t before = pos;
        const char32_t ch = term::decodeUtf8(s, pos);
        // A placeholder that used up a single byte is taken as a malformed sequence; one that took
        // more bytes is a character the value itself holds.
        if (ch == term::Placeholder && pos == before + 1) {
            // A sequence cut by the probe's end is not a fault of the value.
            return s.size() - before < 4 && s.size() >= textProbe;
        }
        // The control characters U+0080 to U+009F are well-formed two-byte sequences, so the
        // decoder alone does not rule them out.
        if (ch >= 0x80 && ch < 0xA0) return false;
    }
    return true;
}

int digits(uint64_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

}  // namespace

// The writer's answer that leads to the overwrite question: handleWriteKey compares the first
// write's error with it.
const vorn::Error ValueView::fileExists = vorn::Error::make("file exists");

// Reads the value once, makes every form it is of inside that read, and picks the form to open in.
// Text and hex are added after the read whatever it gave, so forms_ is never empty and form_
// always has something to index.
ValueView::ValueView(term::Terminal& t, std::string title, Source source, Writer writer,
                     Decoding decoding)
    : term_(t),
      title_(std::move(title)),
      source_(std::move(source)),
      writer_(std::move(writer)),
      decoding_(std::move(decoding)) {
    // Stays true when the source fails before handing over a value: the view then opens as text,
    // with the error as its message.
    bool text = true;
    std::optional<size_t> decoded;
    vorn::Error err = source_([&](std::string_view v) {
        size_ = v.size();
        for (const MadeForm& m : madeForms()) {
            if (v.size() <= m.limit) {
                if (std::optional<std::string> made = m.make(v)) {
                    forms_.push_back(Form{m.name, Form::Kind::Made, std::move(*made), {}});
                }
            } else if (tooLargeNote_.empty() && m.looksLike(v.substr(0, formProbe))) {
                tooLargeNote_ = m.tooLargeNote;
            }
        }
        text = looksLikeText(v.substr(0, std::min(v.size(), textProbe)));
        decoded = addDecodedForms(v);
    });
    if (err) message_ = std::string(err.message());
    // Taken before text and hex are added, so text has index made and hex made + 1.
    const size_t made = forms_.size();
    forms_.push_back(Form{"text", Form::Kind::Bytes, {}, {}});
    forms_.push_back(Form{"hex", Form::Kind::Dump, {}, {}});
    // A decoded form comes first, then the first made one, then text, and hex for bytes that are
    // not text. A JSON value has JSON, text, hex and opens at 0; plain binary has text, hex and
    // opens at 1.
    form_ = decoded ? std::min(*decoded, made + 1) : made > 0 ? 0 : text ? made : made + 1;
}

// Hands fn the text of the form shown: the kept text of a made form, else the value's bytes, read
// again from the source at each call. On false the error is in message_, and fn may not have run,
// so callers must not count on what it sets.
bool ValueView::withDocument(const std::function<void(std::string_view)>& fn) {
    const Form& f = forms_[form_];
    if (f.kind == Form::Kind::Made) {
        fn(f.text);
        return true;
    }
    vorn::Error err = source_([&](std::string_view v) {
        // The counts belong to the text they were made from; a value of another size is counted
        // afresh.
        if (v.size() != size_) lines_.reset();
        size_ = v.size();
        fn(v);
    });
    if (err) {
        message_ = std::string(err.message());
        return false;
    }
    return true;
}

size_t ValueView::rowsPerScreen() const {
    // Never 0, even in a terminal of one or two rows: paging still moves, and scroll() relies on
    // it to keep its index in range.
    return static_cast<size_t>(std::max(1, term_.height() - 2));
}

int ValueView::gutterWidth(std::string_view d) {
    if (!lineNumbers_ || dump()) return 0;
    // Wide enough for the last line's number when that is quickly known, else for as many
    // lines as the text has bytes; either way the same at every draw.
    uint64_t last = d.size() + 1;
    if (d.size() <= kCountNow) {
        if (std::optional<uint64_t> n = lines_.lineAt(d, d.size(), kCountNow)) {
            last = *n - (!d.empty() && d.back() == '\n' ? 1 : 0);
        }
    }
    // One column more than the digits parts the numbers from the text, and at least one column is
    // left for the text in a narrow terminal.
    return std::min(digits(last) + 1, std::max(0, term_.width() - 1));
}

RowLayout ValueView::layout(std::string_view d) {
    return RowLayout(term_.width() - gutterWidth(d), wordWrap_);
}

// Turns top_ into a byte offset whichever unit it is in, so that a search can start from the top
// row in either.
size_t ValueView::topOffset() const {
    return dump() ? top_ * hexPerRow : top_;
}

void ValueView::scroll(long rows) {
    withDocument([&](std::string_view d) {
        const size_t n = rowsPerScreen();
        if (dump()) {
            const size_t total = (d.size() + hexPerRow - 1) / hexPerRow;
            const size_t limit = total > n ? total - n : 0;
            if (rows < 0) {
                const auto back = static_cast<size_t>(-rows);
                top_ = top_ > back ? top_ - back : 0;
            } else {
                // Taking the larger of the two keeps a top already past the limit, as after the
                // terminal has grown, from jumping back on a key that moves down.
                top_ = std::max(top_, std::min(limit, top_ + static_cast<size_t>(rows)));
            }
            return;
        }
        const RowLayout l = layout(d);
        if (rows < 0) {
            top_ = l.rowsBefore(d, top_, static_cast<size_t>(-rows));
            return;
        }
        // Forwards by the rows asked for while a whole screen stays below: only those
        // rows and one screen are laid out.
        const auto want = static_cast<size_t>(rows);
        // With 20 rows on screen, 3 asked for and 21 left from the top, 21 starts are found and
        // the view moves by min(3, 21 - 20) = 1. At the end of the text it moves by 0.
        std::vector<size_t> starts;
        for (size_t r = top_; starts.size() < want + n && r < d.size(); r = l.rowEnd(d, r)) {
            starts.push_back(r);
        }
        const size_t k = starts.size();
        const size_t by = std::min(want, k > n ? k - n : 0);
        if (by > 0) top_ = starts[by];
    });
}

void ValueView::toEnd() {
    withDocument([&](std::string_view d) {
        const size_t n = rowsPerScreen();
        if (dump()) {
            const size_t total = (d.size() + hexPerRow - 1) / hexPerRow;
            top_ = total > n ? total - n : 0;
        } else {
            top_ = layout(d).lastTop(d, n);
        }
    });
}

// The top, the match and the line counts are all places in the old form's text and mean nothing in
// the new one, so none is carried over.
void ValueView::setForm(size_t f) {
    form_ = f;
    top_ = 0;
    match_.reset();
    lines_.reset();
}

// Brings offset q on screen, and leaves the view alone when it is there already, so that matches
// close together do not make it jump. It works on the d it is given and can thus be called from
// inside withDocument.
void ValueView::showOffset(std::string_view d, size_t q) {
    const size_t n = rowsPerScreen();
    if (dump()) {
        const size_t row = q / hexPerRow;
        if (row >= top_ && row < top_ + n) return;
        const size_t total = (d.size() + hexPerRow - 1) / hexPerRow;
        top_ = std::min(row, total > n ? total - n : 0);
        return;
    }
    const RowLayout l = layout(d);
    // Rows differ in length, so the end of the screen is found by laying out its rows from the
    // top.
    size_t end = top_;
    for (size_t i = 0; i < n && end < d.size(); ++i) end = l.rowEnd(d, end);
    if (q >= top_ && q < end) return;
    top_ = l.rowContaining(d, q);
    // Not past the top that shows the last screen.
    size_t below = top_;
    size_t rows = 0;
    while (rows < n && below < d.size()) {
        below = l.rowEnd(d, below);
        ++rows;
    }
    // Fewer rows than a screen follow q's row, so the last full screen is shown instead, with q
    // somewhere below its top.
    if (rows < n) top_ = l.lastTop(d, n);
}

// Outside the dump top_ must be the start of a row. Another wrapping or gutter width moves the row
// starts, so call this after the setting has changed: it takes the new row that holds the old top.
// Dump rows depend on neither.
void ValueView::relayout() {
    if (dump()) return;
    withDocument([&](std::string_view d) { top_ = layout(d).rowContaining(d, top_); });
}

bool ValueView::busy() const {
    return search_ != nullptr || command_ != nullptr || full_.valid() ||
           (lineNumbers_ && !dump() && lines_.pending());
}

void ValueView::work() {
    if (full_.valid()) fullStep();
    if (command_) commandStep();
    // A search has this call's remaining time to itself; line feeds are counted on once it has
    // ended.
    if (search_) {
        searchStep();
        return;
    }
    if (lineNumbers_ && lines_.pending()) {
        // A value that cannot be read is not counted again until a draw reads it.
        if (!withDocument([&](std::string_view d) { lines_.extend(d, kCountNow); })) lines_.reset();
    }
}

// Starts a search for the last query, from the current match or, without one, from the top row.
void ValueView::startSearch(bool forward) {
    if (!query_) {
        message_ = "No search yet: / starts one";
        return;
    }
    size_t origin = topOffset();
    // Forwards takes starts at or after the origin, backwards only those before it: with a match
    // at 40, the next one is sought from 41 and the previous one below 40, so the same match comes
    // up again only after a full round.
    if (match_) origin = forward ? *match_ + 1 : *match_;
    search_ = std::make_unique<ValueSearch>(text::ByteFinder(query_->needle, query_->ignoreCase),
                                            origin, forward);
    searchStart_ = std::chrono::steady_clock::now();
    // The first slice at once: a short search is done before the next draw.
    searchStep();
}

// Runs one slice of the search and ends it on a match, on none, or when the value cannot be read.
// Only a search that is still running leaves search_ set, which keeps busy() true.
void ValueView::searchStep() {
    const auto until = std::chrono::steady_clock::now() + searchSlice_;
    ValueSearch::Status st = ValueSearch::Status::Running;
    const bool read = withDocument([&](std::string_view d) {
        st = search_->step(d, until);
        // The view moves while d is still at hand, which spares another read of the value.
        if (st == ValueSearch::Status::Found) showOffset(d, search_->match());
    });
    if (!read) {
        message_ = "Search stopped: " + message_;
        search_.reset();
        return;
    }
    switch (st) {
        case ValueSearch::Status::Running:
            if (std::chrono::steady_clock::now() - searchStart_ >= progressDelay_) {
                // size_ is the value's size even while a made form's longer text is searched,
                // hence the cap at 100 below.
                const uint64_t pct = size_ == 0 ? 100 : search_->bytesSeen() * 100 / size_;
                message_ = "Searching: " + std::to_string(std::min<uint64_t>(pct, 100)) +
                           "% of the value looked at (Esc cancels)";
            }
            return;
        case ValueSearch::Status::Found:
            match_ = search_->match();
            // The empty text also takes away a progress message left by an earlier slice.
            message_ = search_->wrapped() ? "Search wrapped around" : "";
            break;
        case ValueSearch::Status::NotFound:
            // The next search then starts from the top row and not from a match of an older query.
            match_.reset();
            message_ = "No match";
            break;
    }
    search_.reset();
}

int ValueView::handlePromptKey(const term::Event& ev) {
    const Action a = actionFor(KeyMode::Prompt, ev);
    if (a == Action::Cancel || ev.key == term::KeyCtrlC) {
        prompt_.reset();
        return 0;
    }
    if (a != Action::Accept) {
        prompt_->HandleEvent(ev);
        return 0;
    }
    const std::string typed = prompt_->GetValue();
    prompt_.reset();
    if (typed.empty()) return 0;
    const std::optional<SearchQuery> q = SearchQuery::parse(typed);
    if (!q) {
        message_ = "Not a search: " + typed + " (\\x needs pairs of hex digits)";
        return 0;
    }
    query_ = q;
    // Without this the new query would start after the old query's match and not at the top row.
    match_.reset();
    startSearch(true);
    return 0;
}

// Runs the two dialogs of a write. The first asks for the name and tries to write without
// overwriting; only if the file exists does the second ask, and a yes writes again with
// overwriting on.
void ValueView::handleWriteKey(const term::Event& ev) {
    // Ctrl-C in a dialog is its Esc.
    term::Event e = ev;
    if (e.key == term::KeyCtrlC) e = term::Event{.type = term::EventType::Key, .key = term::KeyEsc};
    if (overwriteDialog_) {
        const bool no = e.key == term::KeyEsc;
        if (!no && !overwriteDialog_->HandleEvent(e)) return;
        // The answer has to be read before the dialog is destroyed; Esc is a no without asking it.
        const bool yes = !no && overwriteDialog_->IsAccepted();
        overwriteDialog_.reset();
        if (!yes) {
            message_ = "Nothing written.";
            return;
        }
        vorn::Error err = writer_(pendingFile_, true);
        message_ = err ? "Error writing " + pendingFile_ + ": " + std::string(err.message())
                       : "Value written to file: " + pendingFile_;
        return;
    }
    writeDialog_->HandleEvent(e);
    if (!writeDialog_->IsDone()) return;
    const bool accepted = writeDialog_->isAccepted;
    // Kept in a member because the overwrite question is answered by later events, after this
    // dialog is gone.
    pendingFile_ = writeDialog_->GetValue();
    writeDialog_.reset();
    // Leaving the dialog, or accepting an empty name, writes nothing and says nothing.
    if (!accepted || pendingFile_.empty()) return;
    vorn::Error err = writer_(pendingFile_, false);
    if (err == fileExists) {
        const int w = term_.width();
        // The box is centred across: in 120 columns it starts at 20 and is 80 wide, which leaves
        // 20 on the right.
        overwriteDialog_ = wendle::CreateConfirmModal(overwriteQuestion(pendingFile_, pendingFile_),
                                                      w / 6, term_.height() / 3, w * 2 / 3, 6,
                                                      term::ColorWhite, term::ColorBlack);
        overwriteDialog_->Show();
        return;
    }
    message_ = err ? "Error writing " + pendingFile_ + ": " + std::string(err.message())
                   : "Value written to file: " + pendingFile_;
}

// Offers the event to whatever is on top: an open dialog, then the search prompt, then the view
// itself. The order matters, since letters typed into a field would otherwise act as the view's
// keys. False means the view is left.
bool ValueView::handleKeyEvent(const term::Event& ev) {
    if (writeDialog_ || overwriteDialog_) {
        handleWriteKey(ev);
        return true;
    }
    if (prompt_) {
        handlePromptKey(ev);
        return true;
    }
    if (ev.type == term::EventType::Mouse) {
        if (ev.mouse == term::MouseAction::WheelDown) scroll(3);
        if (ev.mouse == term::MouseAction::WheelUp) scroll(-3);
        return true;
    }
    const Action a = actionFor(KeyMode::ValueView, ev);
    // Esc stops a large value's decoding (what is decoded stays); a second one goes back.
    if (!search_ && full_.valid() && !fullStopped_ && ev.key == term::KeyEsc) {
        stopFull();
        return true;
    }
    if (search_) {
        // Esc and Ctrl-C stop a running search; keys that would start another one or
        // change what it reads stop it first; the others work meanwhile.
        if (ev.key == term::KeyEsc || ev.key == term::KeyCtrlC) {
            search_.reset();
            message_ = "Search cancelled";
            return true;
        }
        if (a == Action::ToggleForm || a == Action::Search || a == Action::NextMatch ||
            a == Action::PrevMatch) {
            search_.reset();
        }
    }
    // A message lasts until the next key, but the progress of a running search stays up.
    if (!search_) message_.clear();
    const long page = static_cast<long>(rowsPerScreen());
    switch (a) {
        case Action::Quit:
            return false;
        case Action::Down:
            scroll(1);
            break;
        case Action::Up:
            scroll(-1);
            break;
        case Action::PageDown:
            scroll(page);
            break;
        case Action::PageUp:
            scroll(-page);
            break;
        case Action::HalfPageDown:
            // In a screen of one row half a page would be 0 and the key would do nothing.
            scroll(std::max(1L, page / 2));
            break;
        case Action::HalfPageUp:
            scroll(-std::max(1L, page / 2));
            break;
        case Action::Top:
            // Zero is the start both as a row number and as an offset, so the form does not matter
            // here.
            top_ = 0;
            break;
        case Action::Bottom:
            toEnd();
            break;
        case Action::ToggleForm:
            // Each form in turn: the made ones (when the value is of them), text, hex.
            setForm((form_ + 1) % forms_.size());
            formChosen_ = true;
            break;
        case Action::ToggleWrap:
            // Changed before relayout(), which lays the text out by the new setting.
            wordWrap_ = !wordWrap_;
            relayout();
            message_ = wordWrap_ ? "Wrapping at words" : "Wrapping at characters";
            break;
        case Action::ToggleLineNumbers:
            lineNumbers_ = !lineNumbers_;
            relayout();
            break;
        case Action::Search: {
            // In a terminal of 24 rows the corner is at row 22, which puts the field on row 23,
            // the last.
            const int w = term_.width();
            // The field draws one row below and one column right of its corner.
            prompt_ = std::make_unique<wendle::InputField>(wendle::CreateInputField(
                0, term_.height() - 2, std::max(1, w - 1), 0, term::ColorWhite, term::ColorBlack));
            break;
        }
        case Action::NextMatch:
        case Action::PrevMatch:
            startSearch(a == Action::NextMatch);
            break;
        case Action::WriteValue: {
            const int w = term_.width();
            writeDialog_ =
                wendle::CreateInputModal("Write the value's bytes to:", w / 6, term_.height() / 3,
                                         w * 2 / 3, 6, term::ColorWhite, term::ColorBlack);
            break;
        }
        default:
            break;
    }
    return true;
}
