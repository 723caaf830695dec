// The browser screen: the tree of one database file, the details of the item under the
// cursor, the footer message, and the dialogs that edit, insert, delete and export.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.h"
#include "model/model.h"
#include "model/search.h"
#include "model/space.h"
#include "model/subtree.h"
#include "screens/keys.h"
#include "screens/live.h"
#include "screens/screen.h"
#include "screens/space.h"
#include "screens/valueview.h"
#include "wendle/confirmmodal.h"
#include "wendle/inputmodal.h"

// The delete confirmation's second line.
inline constexpr const char* kUndoable = "u undoes it (until the program ends)";
inline constexpr const char* kNotUndoable = "This cannot be undone: larger than the undo memory";

// Names of a path joined as the screens show them.
inline constexpr std::string_view kArrow = " \u2192 ";

// The screen's mode; the bits group the change, insert and export modes.
enum BrowserMode : int {
    modeBrowse = 16,
    modeChange = 32,
    modeChangeKey = 33,
    modeChangeVal = 34,
    modeInsert = 64,
    modeInsertBucket = 65,
    modeInsertPair = 68,
    modeInsertPairKey = 69,
    modeInsertPairVal = 70,
    modeModToParent = 8,
    modeDelete = 256,
    modeExport = 512,
    modeExportValue = 513,
    modeExportJSON = 514,
    modeSearchPrompt = 1024,
    modeJumpPrompt = 1025,
    modeFilterPrompt = 1026,
    modeValueView = 2048,
    modeCopyConfirm = 4096,
    modeSpace = 8192,
};

// What an insert dialog creates.
enum VornType : int {
    typeBucket = 0,
    typePair = 1,
};

// The tree area of the last draw.
struct ViewPort {
    int bytesPerRow = 0;
    int numberOfRows = 0;
    int firstRow = 0;
};

// An error's message without the names of the operations it passed through
// ("insertPair: key 'k' exists" gives "key 'k' exists").
std::string plainReason(const vorn::Error& err);

// A footer message as it fits in width columns: whole when it does, else cut with "…"
// (at its first line break, if any).
std::string footerText(std::string_view msg, size_t width);

// comparePaths (the joined names are the same bytes) is the model's, from vorn_model.h.

class BrowserScreen : public Screen {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Shows app.memVorn (empty: the invalid-database state) and edits app.db. Message
    // expiry reads the time from clock (steady_clock::now when empty).
    BrowserScreen(term::Terminal& t, AppState& app, Clock clock = {});

    void drawScreen(const Style& style) override;
    int handleKeyEvent(const term::Event& event) override;
    // Nothing to do before a draw: dialogs are fitted to the terminal as they are drawn
    // (browser_layout.cpp).
    void performLayout() override;
    bool busy() override {
        if (mode_ == modeValueView && valueView_ && valueView_->busy()) return true;
        if (mode_ == modeSpace) return space_ && space_->busy();
        return search_ != nullptr || deleteCount_ != nullptr ||
               (model() != nullptr &&
                (model()->countPending() || model()->positionPending() ||
                 (model()->filter() != nullptr && !model()->filter()->done())));
    }
    void work() override;
    // Following a live file (browser_live.cpp).
    std::chrono::milliseconds idleWait() override;
    bool idle() override;

    // Reads the model again from app.db, keeping expanded buckets expanded. Does nothing
    // without a database.
    void refreshDatabase();

    // Footer message: for 2 seconds, for timeout (zero or less: until replaced), or none.
    void setMessage(std::string msg);
    void setMessageWithTimeout(std::string msg, std::chrono::nanoseconds timeout);
    void clearMessage();

    // Cursor moves over the visible items; answer whether the cursor moved.
    bool moveCursorUp();
    bool moveCursorDown();
    // Jump distance visible items, stopping at the first or last one.
    bool jumpCursorUp(int distance);
    bool jumpCursorDown(int distance);

    // Open a dialog for the item at the cursor; answer whether one was opened.
    bool startEditItem();
    bool startRenameItem();
    bool startDeleteItem();
    bool startInsertItem(VornType tp);
    bool startInsertItemAtParent(VornType tp);
    bool startExportValue();
    bool startExportJSON();
    // E: the pair's value in the user's editor ($VISUAL, else $EDITOR, else vi), the
    // terminal given to it meanwhile; answers whether the value was changed.
    bool startExternalEdit();

    // How long an operation runs before its progress shows and Esc is looked for.
    void setProgressDelay(std::chrono::nanoseconds d) { progressDelay_ = d; }

    // Read access for tests and the main loop.
    const Path& currentPath() const { return currentPath_; }
    void setCurrentPath(Path p) { currentPath_ = std::move(p); }
    int mode() const { return mode_; }
    const std::string& message() const { return message_; }
    const ViewPort& viewPort() const { return viewPort_; }
    const wendle::InputModal* inputModal() const { return inputModal_.get(); }
    const wendle::ConfirmModal* confirmModal() const { return confirmModal_.get(); }
    ValueView* valueView() const { return valueView_.get(); }
    // What the last reload could not read; shown in the footer until a clean reload.
    const std::string& loadProblem() const { return app_.loadProblem; }

    // Draws msg from (startX, startY), wrapping lines longer than maxWidth bytes onto rows
    // that start with indentPadding blanks; answers the rows used (at least 1).
    int drawMultilineText(std::string_view msg, int indentPadding, int startX, int startY,
                          int maxWidth, term::Attribute fg, term::Attribute bg);

  private:
    // Drawing (screen_browser_draw.cpp).
    void drawHeader(const Style& style);
    void drawFooter(const Style& style);
    void drawLeftPane(const Style& style);
    void drawRightPane(const Style& style);
    int drawBucket(const TreeRow& row, bool atCursor, const Style& style, int y);
    int drawPair(const TreeRow& row, bool atCursor, const Style& style, int y);
    int treeWidth() const;

    // Key handling per mode.
    int handleBrowseKeyEvent(const term::Event& event);
    int handleInputKeyEvent(const term::Event& event);
    int handleDeleteKeyEvent(const term::Event& event);
    int handleInsertKeyEvent(const term::Event& event);
    int handleExportKeyEvent(const term::Event& event);
    // Finding and reading (browser_find.cpp).
    int handlePromptKeyEvent(const term::Event& event);
    int handleMouseEvent(const term::Event& event);
    void startPrompt(int mode);
    void startSearch(const SearchQuery& q, bool forward);
    void searchStep();
    void jumpTo(std::string_view typed);
    // Expands the buckets above path and puts the cursor on it.
    void goTo(const Path& path);
    bool startValueView();
    // The space screen (browser_space.cpp), on the bucket under the cursor.
    bool startSpaceView();
    int handleSpaceKeyEvent(const term::Event& event);
    // The file's figures before an edit, and what the edit changed in them, for the
    // footer; empty when nothing worth telling changed.
    std::optional<vorn::SpaceFile> spaceBefore() const;
    std::string spaceChange(const std::optional<vorn::SpaceFile>& before) const;
    // head (may be empty) and the change, for longer than a plain message when there
    // is one; head alone otherwise.
    void setSpaceMessage(const std::string& head, const std::optional<vorn::SpaceFile>& before);
    // y and Y; a value holding ESC is copied only once confirmed (copyAnyway), since a
    // paste of it would send that ESC to whatever reads the paste.
    void copyToClipboard(bool path, bool copyAnyway = false);
    int handleCopyConfirmKeyEvent(const term::Event& event);
    void drawPrompt(const Style& style);
    // Tab in the go-to prompt: the name before the cursor completed in its bucket.
    void completeInPrompt();
    // Up (step -1) and Down (+1) through the prompt's history of this session.
    void walkHistory(int step);
    // A name, key or value as the tree shows it: hex for bytes that are not printable
    // text while the H toggle is on.
    std::string shown(std::string_view bytes) const;
    // Valid UTF-8 without control characters: what shown() keeps as it is.
    static bool printableBytes(std::string_view bytes);
    std::string shownPath(const Path& path) const;
    // The last name of path as the tree shows it: as shown(), or, with the toggle on, a
    // binary key of 8 bytes as its big-endian value ("#1700000000123") when every key of
    // its bucket is 8 bytes long.
    std::string shownName(const Path& path) const;
    bool numbered(const Path& path) const;
    bool allKeysEightBytes(const Path& bucket) const;
    // The pair's value as the details pane shows it: decoded under the rules, kept while
    // the cursor stays on the same value.
    const decode::Decoded& detailsDecoded(const Path& path, const std::string& value);
    // The start of the value shown() would give, as much as rows × cols cells can hold:
    // a large value is cut before it is spelled, measured and wrapped. After
    // detailsDecoded for the same value.
    std::string paneValue(const std::string& value, int rows, int cols) const;
    // The path as Y copies it: in the go-to prompt's spelling.
    std::string copiedPath(const Path& path) const;
    void closeOrMoveToParent();
    // Marks (browser_marks.cpp). With marks, D, X, y and Y act on the marked items:
    // answers whether a was such a key.
    bool handleMarkedAction(Action a);
    void markAllHere();
    // u and Ctrl-Y / U (browser_marks.cpp).
    void undoOrRedo(bool undo);
    // After an edit recorded for undo: tells when it was too large to keep.
    std::string unkeptNote() const;
    bool startDeleteMarked();
    // The items a marked delete changes: the marked ones, and each bucket marked whole.
    std::vector<Path> markedTouched();
    void copyMarkedPaths();
    bool deletingMarked_ = false;
    bool exportingMarked_ = false;
    // ] and [: leave for the next / previous file named, keeping this one open.
    int switchFile(bool next);
    void toggleWithCount(TreeWindow& m);

    // Dialog helpers.
    // The open dialog's title in parts: a name (or path) and the words around it; drawn
    // with the middle of the name elided when the whole does not fit the frame.
    struct DialogTitle {
        std::string head, name, tail;
        std::string fitted;  // the form last drawn, when the whole did not fit
    };
    std::string titled(std::string head, std::string name, std::string tail);
    void fitTitle(int columns);
    // What deleting the bucket at path takes with it, as far as is known without reading
    // more: " with 3 buckets and 10 pairs", or " and everything in it".
    std::string bucketContents(const Path& path) const;
    void editDialogRect(int& x, int& y, int& w, int& h) const;
    std::unique_ptr<wendle::InputModal> makeEditDialog() const;
    std::unique_ptr<wendle::InputModal> makeInsertDialog() const;
    std::string insertTitle(std::string_view prefix, const Path& location) const;
    void finishInput();
    // Why creating name in holder failed, in words: what is in the way or missing, where.
    std::string insertFailure(const vorn::Error& err, bool bucket, std::string_view name,
                              const Path& holder) const;
    // In a read-only file: tells so in the footer and answers true.
    bool refuseWrite();
    // Dialogs on top of the screen, or "Terminal too small" when none fits.
    void drawDialogs();
    bool dialogTooSmall() const;
    bool dialogOpen() const;
    int handleOverwriteKeyEvent(const term::Event& event);
    void runExport(bool overwrite);
    void placeCursorAfterDelete(const Path& deleted, const Path& next, const Path& prev);

    TreeWindow* model() const { return app_.memVorn.get(); }
    // Live (browser_live.cpp): looks at the file (force: at once); true when it moved.
    bool followLook(bool force);
    void toggleFollowing();
    void reopenReplaced();
    // After the state moved: a cursor whose item went away goes to its nearest neighbour
    // among the rows drawn before.
    void keepCursorNear();
    // The rows to draw of a live file: the ones read, or the last ones verified while the
    // file cannot be read; marks what changed.
    std::vector<TreeRow> liveRows(std::vector<TreeRow> rows, size_t n);
    void markRow(int y);
    std::string liveHeader() const;
    // For a long operation: after half a second its progress shows in the footer, and
    // Esc cancels it (the callback then answers false).
    Progress progressInFooter(std::string what);
    // After an edit committed: the model's counts are brought up to date by edit(); what
    // the screen shows is read again at the next draw.
    void syncProblem();
    std::chrono::steady_clock::time_point now() const;

    term::Terminal& term_;
    AppState& app_;
    Clock clock_;

    ViewPort viewPort_;
    Style style_{};  // of the last draw, for the footer of a long operation
    std::chrono::nanoseconds progressDelay_{std::chrono::milliseconds(500)};
    Path currentPath_;
    std::string message_;
    int mode_ = 0;
    std::unique_ptr<wendle::InputModal> inputModal_;
    std::unique_ptr<wendle::ConfirmModal> confirmModal_;
    std::unique_ptr<wendle::InputField> prompt_;
    // What was entered at each prompt (search, go-to) in this session, oldest first; the
    // entry ↑/↓ show (size(): the text being typed, kept in historyDraft_).
    std::vector<std::string> promptHistory_[3];
    static size_t historyOf(int mode) {
        return mode == modeSearchPrompt ? 0 : mode == modeJumpPrompt ? 1 : 2;
    }
    // \ (browser_filter.cpp): the filter from the typed text; empty text clears it.
    void applyFilter(std::string_view typed);
    void clearFilter();
    void filterStep();
    size_t historyPos_ = 0;
    std::string historyDraft_;
    // A completion's list or word, on the row above the prompt until the next key.
    std::string promptNote_;
    bool tabArmed_ = false;  // a Tab that could not complete more: the next one lists
    std::optional<SearchQuery> lastQuery_;
    std::unique_ptr<Searcher> search_;
    std::chrono::steady_clock::time_point searchStart_{};
    std::unique_ptr<ValueView> valueView_;
    std::unique_ptr<SpaceSizes> sizes_;  // kept until the file changes, for every visit
    std::unique_ptr<SpaceScreen> space_;
    bool hex_ = false;
    std::vector<Path> drawnRows_;  // the path of each tree row on screen, from row 2
    struct DetailsCache {
        Path path;
        std::string value;
        decode::Decoded decoded;
        bool printable = true;  // the whole value, as shown() judges it
        bool valid = false;
    } details_;
    std::chrono::nanoseconds messageTimeout_{-1};
    std::chrono::steady_clock::time_point messageTime_{};
    bool standingMessage_ = false;  // message_ is the help hint or the load problem
    // An export whose file exists, waiting for y or n.
    bool overwriteAsked_ = false;
    std::string exportName_;
    // A new pair waiting for its value: made with it in one transaction, or not at all.
    struct NewPair {
        Path at;           // the bucket it goes in
        std::string name;  // its key
        bool expand;       // the bucket is opened to show it
    };
    std::optional<NewPair> newPair_;
    void startNewPairValue(NewPair p);
    int handleNewPairValueKeyEvent(const term::Event& event);
    // A live file: the watch and the marks, made at the first draw of one.
    std::unique_ptr<LiveFollow> live_;
    vorn::DB* liveDb_ = nullptr;  // the handle live_ watches
    std::vector<TreeRow> lastRows_;
    uint64_t shownTx_ = 0;
    bool liveBroken_ = false;  // the last look could not read the meta pages
    size_t marksShown_ = 0;
    long headerSecond_ = 0;
    DialogTitle title_;
    std::string deleteWhat_;  // "Bucket 'a' with 3 pairs": for the footer after a delete
    // While the delete question is open: the count of what the bucket holds, when it was
    // not known already; the question is told the total when it is done.
    std::unique_ptr<SubtreeCount> deleteCount_;
    void deleteCountStep();
};
