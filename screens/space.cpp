// The space screen: rows, order, bars, and going in and out of buckets.
#include "screens/space.h"

#include <algorithm>
#include <cstdio>

#include "screens/keys.h"
#include "text/size.h"
#include "text/width.h"
#include "wendle/util.h"

namespace {

constexpr int kBarCells = 10;
// Ids of rows that are not buckets; buckets are 1 + their index.
constexpr int kIdPairs = -1, kIdFree = -2, kIdPending = -3, kIdMeta = -4, kIdTail = -5,
              kIdLost = -6;

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* orderName(SpaceScreen::Order o) {
    switch (o) {
        case SpaceScreen::Order::Size:
            return "size";
        case SpaceScreen::Order::Name:
            return "name";
        case SpaceScreen::Order::Pairs:
            return "pairs";
    }
    return "";
}

void put(term::Terminal& t, std::string_view s, int x, int y, term::Attribute fg,
         term::Attribute bg) {
    wendle::DrawStringAtPoint(t, s, x, y, fg, bg);
}

}  // namespace

SpaceScreen::SpaceScreen(term::Terminal& t, SpaceSizes& sizes, std::string fileName, Path path,
                         Namer namer)
    : term_(t),
      sizes_(sizes),
      fileName_(std::move(fileName)),
      path_(std::move(path)),
      namer_(std::move(namer)) {
    sizes_.refresh();
    sizes_.prefer(path_);
}

// Once stopped_ is set the screen reports no work, even though the walk itself is unfinished.
bool SpaceScreen::busy() const {
    return !stopped_ && sizes_.running();
}

// The path is handed over again before each step, so the preference follows the user into and out
// of buckets while the walk runs.
void SpaceScreen::work() {
    sizes_.prefer(path_);
    sizes_.step(stepBudget_);
}

// Falls back to the path on show when the cursor is on a row that is no bucket or there are no
// rows. The row's index points into the current walk's Buckets(), which is why draw rebuilds the
// rows when the walk changes.
Path SpaceScreen::cursorBucket() const {
    if (cursor_ < lastRows_.size() && lastRows_[cursor_].kind == Row::Kind::Bucket) {
        Path p = path_;
        p.push_back(sizes_.walk()->Buckets()[lastRows_[cursor_].bucket].name);
        return p;
    }
    return path_;
}

// Leaves the list empty and total at 0 while there is no walk or the walk does not know path_ yet.
// total is what the rows' shares are taken of: the file size at the root, the bucket's own bytes
// below it.
std::vector<SpaceScreen::Row> SpaceScreen::rows(uint64_t& total) const {
    std::vector<Row> out;
    total = 0;
    const vorn::SpaceWalk* w = sizes_.walk();
    if (!w) return out;
    const size_t at = w->Find(path_);
    if (at == vorn::SpaceWalk::npos) return out;
    const auto& all = w->Buckets();
    const vorn::SpaceBucket& b = all[at];
    const vorn::SpaceFile& f = w->File();
    std::vector<Row> tree;
    for (uint32_t c : b.children) {
        const vorn::SpaceBucket& cb = all[c];
        // A bucket row counts everything beneath it (allPairs, allBuckets), while the pairs row
        // further down counts only the pairs held directly. The id is 1 + index, so it meets
        // neither the negative ids nor 0, which stands for no row.
        tree.push_back({Row::Kind::Bucket,
                        c,
                        {},
                        cb.bytes,
                        cb.done,
                        cb.allPairs,
                        cb.allBuckets,
                        1 + static_cast<int>(c)});
    }
    // While the bucket's own pages are walked its pairs are still being counted.
    tree.push_back({Row::Kind::Pairs, at, plural(b.pairs, "pair", "pairs"), b.pairBytes(),
                    b.pagesDone, b.pairs, 0, kIdPairs});
    // The sorts are stable, so rows with equal values keep key order and do not swap places from
    // one redraw to the next. Only tree is sorted; the file rows at the root stay above it in a
    // fixed order.
    switch (order_) {
        case Order::Size:
            std::stable_sort(tree.begin(), tree.end(),
                             [](const Row& x, const Row& y) { return x.bytes > y.bytes; });
            break;
        case Order::Name:
            break;  // key order, the pairs last
        case Order::Pairs:
            std::stable_sort(tree.begin(), tree.end(),
                             [](const Row& x, const Row& y) { return x.pairs > y.pairs; });
            break;
    }
    if (at == 0) {
        total = f.fileSize;
        out.push_back({Row::Kind::File, 0, "free pages", f.freeBytes, true, 0, 0, kIdFree});
        out.push_back(
            {Row::Kind::File, 0, "pending pages", f.pendingBytes, true, 0, 0, kIdPending});
        out.push_back({Row::Kind::File, 0, "meta and free-list pages",
                       f.metaBytes + f.freelistBytes, true, 0, 0, kIdMeta});
        // Unlike the three rows above, which show even at zero, this row and the next appear only
        // when they have bytes.
        if (f.tailBytes)
            out.push_back(
                {Row::Kind::File, 0, "room past the last page", f.tailBytes, true, 0, 0, kIdTail});
        if (f.unreachableBytes)
            out.push_back(
                {Row::Kind::File, 0, "unreachable pages", f.unreachableBytes, true, 0, 0, kIdLost});
    } else {
        total = b.bytes;
    }
    out.insert(out.end(), tree.begin(), tree.end());
    return out;
}

// Always fills exactly the given number of cells. A share of 0.37 over 10 cells gives 4 '#' and 6
// blanks in plain text; with Unicode it is 30 eighths, so 3 full blocks, one block of six eighths
// and 6 blanks. The clamp keeps the blank count from going negative, since a full bar leaves no
// rest.
std::string SpaceScreen::bar(double share, int cells) const {
    share = std::clamp(share, 0.0, 1.0);
    std::string s;
    if (!term_.unicode()) {
        const int n = static_cast<int>(share * cells + 0.5);
        s.append(static_cast<size_t>(n), '#');
        s.append(static_cast<size_t>(cells - n), ' ');
        return s;
    }
    // Eighths of a cell: full blocks, then one of the left-hand partial blocks.
    const int eighths = static_cast<int>(share * cells * 8 + 0.5);
    const int full = eighths / 8, rest = eighths % 8;
    for (int i = 0; i < full; ++i) term::appendUtf8(s, U'\u2588');
    // The left-hand blocks run downwards from U+2589 for seven eighths to U+258F for one eighth,
    // hence the subtraction.
    if (rest) term::appendUtf8(s, static_cast<char32_t>(0x2590 - rest));
    s.append(static_cast<size_t>(cells - full - (rest ? 1 : 0)), ' ');
    return s;
}

// A '+' after the size says that it is still growing. With a total of 0 the share is 0 instead of
// a division by zero.
std::string SpaceScreen::rowText(const Row& r, uint64_t total, int width) const {
    char head[64];
    const double share = total ? static_cast<double>(r.bytes) / static_cast<double>(total) : 0;
    std::snprintf(head, sizeof head, "%10s%s %5.1f%% ", text::humanBytes(r.bytes).c_str(),
                  r.done ? " " : "+", 100 * share);
    std::string s = head;
    // The bar takes 13 columns with its brackets and blank; on a narrower screen that room goes to
    // the name.
    if (width >= 48) {
        s += '[';
        s += bar(share, kBarCells);
        s += "] ";
    }
    // Names are shown (hex, placeholders) for the rows drawn only: a bucket may hold many.
    std::string name = r.label;
    if (r.kind == Row::Kind::Bucket) {
        name = namer_(sizes_.walk()->Buckets()[r.bucket].name) + "/";
        name += "  (";
        name += plural(r.pairs, "pair", "pairs");
        if (r.buckets) {
            name += ", ";
            name += plural(r.buckets, "bucket", "buckets");
        }
        name += ')';
    }
    const size_t used = text::columns(s);
    const size_t room = width > static_cast<int>(used) ? static_cast<size_t>(width) - used : 0;
    // The dots are part of the room: with 10 columns left, 7 go to the name and 3 to "...".
    if (text::columns(name) > room) {
        name = std::string(text::fitColumns(name, room >= 3 ? room - 3 : 0)) + "...";
    }
    // Padding to the full width lets the cursor colours cover the whole line.
    return text::padColumns(s + name, static_cast<size_t>(std::max(0, width)));
}

// Expects lastRows_ to be filled already and n to be its size. When no row has cursorId_, the old
// index is pulled into range and the row there is adopted: index 8 among 5 rows becomes 4.
void SpaceScreen::clampCursor(size_t n) {
    // The cursor stays on its row when the order changes or sizes come in.
    for (size_t i = 0; i < lastRows_.size(); ++i) {
        if (lastRows_[i].id == cursorId_) {
            cursor_ = i;
            return;
        }
    }
    cursor_ = n == 0 ? 0 : std::min(cursor_, n - 1);
    if (cursor_ < lastRows_.size()) cursorId_ = lastRows_[cursor_].id;
}

void SpaceScreen::draw(const Style& style) {
    const int W = term_.width();
    const int H = term_.height();
    // The rows are built and ordered again only when something they show changed: a
    // bucket may hold many, and a key that only moves the cursor costs the screen alone.
    const vorn::SpaceWalk* walk = sizes_.walk();
    // An address may be used again by a later walk, so the walk's ID is compared along with the
    // pointer.
    const RowsKey key{walk,
                      walk ? walk->ID() : 0,
                      walk ? walk->PagesWalked() : 0,
                      walk ? walk->Buckets().size() : 0,
                      walk && walk->Done(),
                      order_,
                      path_};
    // An empty list is rebuilt on every draw, whatever the key says; going in or out of a bucket
    // relies on this by clearing the rows.
    if (!(key == rowsKey_) || lastRows_.empty()) {
        lastRows_ = rows(total_);
        rowsKey_ = key;
        clampCursor(lastRows_.size());
    }
    const uint64_t total = total_;

    // Title, as the tree has it.
    const std::string title = std::string(ProgramName) + ": " + fileName_;
    // The extra 1 makes up for the halving: at width 80 a title of 31 columns gets 25 blanks on
    // each side, 81 in all, where 24 would leave the last cell without the title colours.
    const int pad = std::max(0, (W - static_cast<int>(text::columns(title))) / 2 + 1);
    put(term_,
        std::string(static_cast<size_t>(pad), ' ') + title +
            std::string(static_cast<size_t>(pad), ' '),
        0, 0, style.titleFg, style.titleBg);

    // Where the rows are, and what they add up to.
    std::string where = "--- /";
    for (size_t i = 0; i < path_.size(); ++i) {
        if (i) where += '/';
        where += namer_(path_[i]);
    }
    const vorn::SpaceWalk* w = sizes_.walk();
    if (w && path_.empty()) {
        where +=
            "  file size " + text::humanBytes(total) + " (" + std::to_string(total) + " bytes)";
    } else if (w && w->Find(path_) != vorn::SpaceWalk::npos) {
        const vorn::SpaceBucket& b = w->Buckets()[w->Find(path_)];
        where += "  " + text::humanBytes(b.bytes) + (b.done ? "" : "+") + ", " +
                 plural(b.allPairs, "pair", "pairs") + ", " +
                 plural(b.allBuckets, "bucket", "buckets");
    }
    where += " ";
    const size_t cols = static_cast<size_t>(std::max(0, W));
    where = std::string(text::fitColumns(where, cols));
    where.append(cols - std::min(cols, text::columns(where)), '-');
    put(term_, where, 0, 1, style.defaultFg, style.defaultBg);

    const int listTop = 2;
    // The title, the path line and the footer take the other three lines.
    const int listRows = std::max(0, H - 3);
    // Scrolls just far enough to show the cursor: with 20 list rows and the cursor at 25, top_
    // becomes 6 and rows 6 to 25 are drawn.
    if (cursor_ < top_) top_ = cursor_;
    if (listRows > 0 && cursor_ >= top_ + static_cast<size_t>(listRows))
        top_ = cursor_ + 1 - static_cast<size_t>(listRows);
    if (top_ >= lastRows_.size()) top_ = 0;
    for (int i = 0; i < listRows; ++i) {
        const size_t at = top_ + static_cast<size_t>(i);
        if (at >= lastRows_.size()) break;
        const bool here = at == cursor_;
        put(term_, rowText(lastRows_[at], total, W), 0, listTop + i,
            here ? style.cursorFg : style.defaultFg, here ? style.cursorBg : style.defaultBg);
    }
    if (lastRows_.empty() && H > 3)
        put(term_, "  (not reached yet)", 0, listTop, style.defaultFg, style.defaultBg);

    // The footer: progress, damage, or the order and the keys.
    std::string foot;
    const std::string err = sizes_.error();
    // Damage outranks progress, so the message stays up even while the walk is still going on.
    if (!err.empty()) {
        foot = "File is damaged, sizes may be incomplete: " + err;
    } else if (w && !w->Done()) {
        const std::string pct = std::to_string(w->Percent()) + " % of pages";
        foot = stopped_ ? "Sizing stopped at " + pct + " (S in the tree goes on); q back"
                        : (term_.unicode() ? "sizing\u2026 " : "sizing... ") + pct + " (Esc stops)";
    } else {
        foot = std::string("order: ") + orderName(order_) + "  o: order  Enter: into  " +
               (term_.unicode() ? "\u2190" : "h") + ": up  q: back to the tree";
    }
    put(term_, text::padColumns(text::fitColumns(foot, cols), cols), 0, H - 1, style.defaultFg,
        style.defaultBg);
}

// Answers false when the screen is to be left. Moves work on the rows of the last draw, so they do
// nothing before the first one.
bool SpaceScreen::handleKeyEvent(const term::Event& ev) {
    if (ev.type != term::EventType::Key) return true;
    const size_t n = lastRows_.size();
    // One less than the list's height, so a row of the old page stays in view: 20 of 21 rows at
    // height 24.
    const size_t page = static_cast<size_t>(std::max(1, term_.height() - 4));
    // cursorId_ has to change together with cursor_; otherwise the next rebuild would find the old
    // id and put the cursor back.
    auto moveTo = [&](size_t i) {
        if (n == 0) return;
        cursor_ = std::min(i, n - 1);
        cursorId_ = lastRows_[cursor_].id;
    };
    switch (actionFor(KeyMode::Space, ev)) {
        case Action::Down:
            moveTo(cursor_ + 1);
            break;
        case Action::Up:
            moveTo(cursor_ == 0 ? 0 : cursor_ - 1);
            break;
        case Action::Top:
            moveTo(0);
            break;
        case Action::Bottom:
            moveTo(n ? n - 1 : 0);
            break;
        case Action::PageDown:
            moveTo(cursor_ + page);
            break;
        case Action::PageUp:
            moveTo(cursor_ > page ? cursor_ - page : 0);
            break;
        case Action::Open:
            if (cursor_ < n && lastRows_[cursor_].kind == Row::Kind::Bucket) {
                // Has to come before the resets below, because cursorBucket reads cursor_ and
                // lastRows_. The id 0 then matches no row, so the cursor starts on the first one.
                path_ = cursorBucket();
                cursor_ = top_ = 0;
                cursorId_ = 0;
                lastRows_.clear();
                rowsKey_ = {};
                sizes_.prefer(path_);
            }
            break;
        case Action::CloseParent:
            if (!path_.empty()) {
                // A copy, because pop_back destroys the element and the name is still needed for
                // the search below.
                const std::string name = path_.back();
                path_.pop_back();
                // The cursor lands on the bucket just left.
                const size_t at = sizes_.find(path_);
                cursorId_ = 0;
                if (at != vorn::SpaceWalk::npos) {
                    for (uint32_t c : sizes_.walk()->Buckets()[at].children) {
                        if (sizes_.walk()->Buckets()[c].name == name)
                            cursorId_ = 1 + static_cast<int>(c);
                    }
                }
                // Clearing the rows makes the next draw rebuild them and call clampCursor, which
                // turns the id set above into a position in whatever order is on.
                lastRows_.clear();
                rowsKey_ = {};
                top_ = 0;
            }
            break;
        case Action::CycleOrder:
            // No reset is needed here: the order is part of the rows' key, so the next draw sorts
            // again and finds the cursor's row by id.
            order_ = order_ == Order::Size   ? Order::Name
                     : order_ == Order::Name ? Order::Pairs
                                             : Order::Size;
            break;
        case Action::Quit:
            // Esc first stops a walk under way; the sizes known so far stay.
            if (ev.key == term::KeyEsc && busy()) {
                // busy() is false from now on, so a second Esc leaves the screen. The other quit
                // keys leave at once, even during a walk.
                stopped_ = true;
                break;
            }
            return false;
        default:
            break;
    }
    return true;
}
