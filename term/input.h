// Terminal input bytes to events. The bytes come in bursts (what one read, and the reads
// right after it, brought); the decoder is fed each burst and told when the input has
// gone quiet, so that a lone Esc, a cut-short sequence and a paste's end can be judged.
// It never waits and never blocks: a byte it cannot place is an event of its own.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "term/term.h"

namespace term {

// An escape sequence that the terminal description names, and the key it stands for.
struct KnownSequence {
    std::string bytes;
    Key key = 0;
    uint8_t mod = 0;
};

class InputDecoder {
  public:
    // How long to wait for the rest of a sequence, or for more of a paste, before the
    // input counts as quiet.
    static constexpr std::chrono::milliseconds kEscapeWait{25};
    static constexpr std::chrono::milliseconds kPasteTailWait{3};
    static constexpr std::chrono::milliseconds kPasteGapWait{1000};

    // Sequences of the terminal's own description; they win over the common forms.
    void setKnownSequences(std::vector<KnownSequence> seqs) { known_ = std::move(seqs); }

    // Appends bytes as read from the terminal.
    void feed(std::string_view bytes);
    // The next whole event into *ev; false when the bytes held do not make one yet.
    // With quiet true (no byte came for waitHint()), what is held is judged now: a lone
    // Esc is the Esc key, a cut-short sequence an unknown key, a paste ends.
    bool next(Event* ev, bool quiet);
    // How long to wait for more bytes before calling next(ev, true); zero when nothing
    // is held.
    std::chrono::milliseconds waitHint() const;
    bool holding() const { return !buf_.empty() || inPaste_; }

  private:
    enum class Parse { Done, NeedMore, Unknown };
    Parse parseKey(Event* ev, size_t* used, bool quiet) const;
    Parse parseEscape(Event* ev, size_t* used, bool quiet) const;
    Parse parseCsi(Event* ev, size_t* used, bool quiet) const;
    Parse parseSs3(Event* ev, size_t* used, bool quiet) const;
    Parse parseKnown(Event* ev, size_t* used, bool quiet) const;
    // Takes paste bytes from buf_; true when the paste is whole.
    bool takePaste(bool quiet);
    void appendPasteText(std::string_view s);

    std::string buf_;
    std::vector<KnownSequence> known_;
    bool inPaste_ = false;
    bool pasteEndSeen_ = false;  // an end marker with nothing after it yet
    bool afterCR_ = false;
    std::string paste_;
};

}  // namespace term
