// A full-screen view of one value: its text wrapped at the screen width, a form made of it
// (JSON laid out, screens/valueform.h), or a hex dump. Only the rows on screen are laid
// out, and the value is read afresh for each draw, so a value of a gigabyte scrolls as
// fast as one of a kilobyte; a search and the count behind line numbers run in steps
// between keys.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/command.h"
#include "decode/rules.h"
#include "model/search.h"
#include "screens/screen.h"
#include "screens/valuelayout.h"
#include "screens/valuesearch.h"
#include "wendle/confirmmodal.h"
#include "wendle/inputfield.h"
#include "wendle/inputmodal.h"

class ValueView {
  public:
    // Calls fn with the value's bytes, valid only during the call (a read transaction).
    using Source = std::function<vorn::Error(const std::function<void(std::string_view)>& fn)>;
    // Writes the value's raw bytes to file; with overwrite false an existing file is left
    // alone and the answer is fileExists.
    using Writer = std::function<vorn::Error(const std::string& file, bool overwrite)>;
    static const vorn::Error fileExists;
    // What the decoders go by: the pair's path (bucket names, then the key) for the rules.
    struct Decoding {
        std::vector<std::string> path;
        std::vector<decode::Rule> rules;
    };

    ValueView(term::Terminal& t, std::string title, Source source, Writer writer,
              Decoding decoding = {});
    ValueView(const ValueView&) = delete;
    ValueView& operator=(const ValueView&) = delete;
    // A decoding still running is told to stop, and waited for.
    ~ValueView();

    void draw(const Style& style);
    // Answers false once the view is left (q, Esc or Ctrl-C outside a dialog or search).
    bool handleKeyEvent(const term::Event& ev);
    // Work between keys: a search running, lines being counted.
    bool busy() const;
    void work();

    // For tests and the footer.
    std::string_view formName() const { return forms_[form_].name; }
    size_t top() const { return top_; }
    const std::string& message() const { return message_; }
    bool wordWrap() const { return wordWrap_; }
    bool lineNumbers() const { return lineNumbers_; }
    bool searching() const { return search_ != nullptr; }
    // Every form t goes through, in order.
    std::vector<std::string> formNames() const;
    // A decoder command still running.
    bool decoding() const { return command_ != nullptr; }
    // How long a search runs before the footer shows its progress.
    void setProgressDelay(std::chrono::nanoseconds d) { progressDelay_ = d; }
    // How long one search step runs (at least one block of the text is looked at).
    void setSearchSlice(std::chrono::nanoseconds d) { searchSlice_ = d; }

  private:
    // One form the value can be shown in.
    struct Form {
        enum class Kind { Bytes, Made, Dump };
        std::string name;
        Kind kind;
        std::string text;  // Made: the text made of the value
        std::string note;  // what the footer adds: "output cut at 64 MiB"
    };

    // Decoders (valueview_decode.cpp): the forms that decode v, added after the made ones;
    // answers the index the view opens in, when the decoders choose it.
    std::optional<size_t> addDecodedForms(std::string_view v);
    void commandStep();
    // A large compressed value: its first part is shown at once and the whole decoded on
    // a thread of its own, taken in by fullStep between keys.
    void startFull(decode::Form f, std::string_view v, size_t form, const decode::Limits& l);
    void fullStep();
    void stopFull();

    // Calls fn with the text the current form shows: the made text, or the value itself.
    bool withDocument(const std::function<void(std::string_view)>& fn);
    bool dump() const { return forms_[form_].kind == Form::Kind::Dump; }
    size_t rowsPerScreen() const;
    // Columns the line numbers take (digits and a blank), 0 when they are off.
    int gutterWidth(std::string_view d);
    RowLayout layout(std::string_view d);
    // The first row of the screen as a byte offset, for a search to start at.
    size_t topOffset() const;
    void scroll(long rows);
    void toEnd();
    void setForm(size_t f);
    // Puts the row holding offset q on screen (at the top unless it is shown already).
    void showOffset(std::string_view d, size_t q);
    // Lays the text out again from the row now holding the top row's first byte.
    void relayout();

    void startSearch(bool forward);
    void searchStep();
    int handlePromptKey(const term::Event& ev);
    void handleWriteKey(const term::Event& ev);

    // Drawing (valueview_draw.cpp).
    void drawText(std::string_view d, const Style& style, size_t& shownEnd);
    void drawHex(std::string_view d, const Style& style, size_t& shownEnd);
    void drawFooter(const Style& style, size_t shownEnd);
    // Starts and ends of the matches that overlap [from, to) of d.
    std::vector<std::pair<size_t, size_t>> matchesIn(std::string_view d, size_t from,
                                                     size_t to) const;
    // The bytes of the match last found, when there is one.
    std::optional<std::pair<size_t, size_t>> currentMatch() const;

    term::Terminal& term_;
    std::string title_;
    Source source_;
    Writer writer_;
    std::vector<Form> forms_;
    size_t form_ = 0;
    Decoding decoding_;
    // A decoder command of the config file, running between keys; what it printed becomes
    // the first form, its failure stays in the footer.
    std::unique_ptr<decode::CommandRun> command_;
    std::string commandName_;
    std::string commandFailure_;
    std::string decodeNote_;  // a rule named a form the value is not of
    std::future<std::optional<decode::Decoded>> full_;
    std::shared_ptr<std::atomic<bool>> cancelFull_;
    size_t fullForm_ = 0;  // the form whose text the whole decoding replaces
    bool fullStopped_ = false;
    bool formChosen_ = false;   // t was pressed: a command's late answer does not move the view
    std::string tooLargeNote_;  // shown while the value is shown as its text
    size_t size_ = 0;
    size_t top_ = 0;  // first byte (text forms) or first row (hex) on screen
    bool wordWrap_ = true;
    bool lineNumbers_ = false;
    int laidWidth_ = 0;  // the text width of the last draw: a change lays out again
    LineCounter lines_;
    std::string message_;

    std::unique_ptr<wendle::InputField> prompt_;
    std::optional<SearchQuery> query_;
    std::optional<size_t> match_;  // the match last found, in the current form
    std::unique_ptr<ValueSearch> search_;
    std::chrono::steady_clock::time_point searchStart_;
    std::chrono::nanoseconds progressDelay_{std::chrono::milliseconds(500)};
    // A step stops after this long, so a key waits no more than that for its answer.
    std::chrono::nanoseconds searchSlice_{std::chrono::milliseconds(30)};

    std::unique_ptr<wendle::InputModal> writeDialog_;
    std::unique_ptr<wendle::ConfirmModal> overwriteDialog_;
    std::string pendingFile_;
};
