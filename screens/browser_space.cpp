// The space screen from the tree, and what an edit did to the file's size.
#include "screens/browser.h"
#include "screens/keys.h"
#include "text/size.h"

bool BrowserScreen::startSpaceView() {
    TreeWindow* m = model();
    if (m == nullptr || app_.db == nullptr) return false;
    if (!sizes_) sizes_ = std::make_unique<SpaceSizes>(*app_.db);
    // The bucket under the cursor; a pair's bucket; the top level for a pair there.
    Path at = currentPath_;
    if (!at.empty() && m->kind(at) != ItemKind::Bucket) at.pop_back();
    space_ = std::make_unique<SpaceScreen>(term_, *sizes_, app_.currentFilename, std::move(at),
                                           [this](std::string_view name) { return shown(name); });
    if (app_.sizingStepPages != 0) {
        sizes_->setPagesPerStep(app_.sizingStepPages);
        space_->setStepBudget(std::chrono::microseconds(0));
    }
    mode_ = modeSpace;
    return true;
}

int BrowserScreen::handleSpaceKeyEvent(const term::Event& event) {
    if (!space_) {
        mode_ = modeBrowse;
        return BrowserScreenIndex;
    }
    // The help screen comes back to the space screen: the mode stays.
    if (event.type == term::EventType::Key && actionFor(KeyMode::Space, event) == Action::Help)
        return AboutScreenIndex;
    if (space_->handleKeyEvent(event)) return BrowserScreenIndex;
    // Back in the tree on the bucket the cursor was on.
    const Path at = space_->cursorBucket();
    space_.reset();
    mode_ = modeBrowse;
    if (!at.empty() && model() != nullptr && model()->kind(at) == ItemKind::Bucket) goTo(at);
    return BrowserScreenIndex;
}

std::optional<vorn::SpaceFile> BrowserScreen::spaceBefore() const {
    if (app_.db == nullptr) return std::nullopt;
    auto f = SpaceSizes::fileFigures(*app_.db);
    if (f.err) return std::nullopt;
    return f.value;
}

std::string BrowserScreen::spaceChange(const std::optional<vorn::SpaceFile>& before) const {
    const auto after = spaceBefore();
    if (!before || !after) return {};
    // A page or two moved by every small edit, and the zeros a commit writes ahead of the
    // pages in use, are not worth a word; megabytes of new pages or of idle ones are.
    constexpr uint64_t worthTelling = uint64_t{1} << 20;
    const uint64_t P = after->pageSize;
    const bool grew = after->highWater * P >= before->highWater * P + worthTelling &&
                      after->fileSize > before->fileSize;
    // Pending pages are free once no reader of an older state is left.
    const uint64_t idle = after->freeBytes + after->pendingBytes;
    const uint64_t idleBefore = before->freeBytes + before->pendingBytes;
    std::string s;
    if (grew) {
        s = " The file grew by " + text::humanBytes(after->fileSize - before->fileSize) + " to " +
            text::humanBytes(after->fileSize);
    }
    if (idle >= idleBefore + worthTelling || (grew && idle > 0)) {
        s += std::string(grew ? ";" : "") + " the file now holds " + text::humanBytes(idle) +
             " of free pages: `vornctl compact` returns them to the disk";
    }
    if (s.size() > 1 && s[1] >= 'a' && s[1] <= 'z') s[1] = static_cast<char>(s[1] - 'a' + 'A');
    return s;
}

void BrowserScreen::setSpaceMessage(const std::string& head,
                                    const std::optional<vorn::SpaceFile>& before) {
    std::string change = spaceChange(before);
    if (change.empty()) {
        if (!head.empty()) setMessage(head);
        return;
    }
    if (head.empty()) change.erase(0, 1);
    // Worth the time to read it.
    setMessageWithTimeout(head + change, std::chrono::seconds(10));
}
