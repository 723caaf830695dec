// The real terminal, on ncursesw: full screen, raw input, 256 colours, and a back buffer
// of which only the changed cells are written out on flush.
#pragma once

#include <memory>
#include <string>

#include "term/term.h"

namespace term {

class NcursesTerminal final : public Terminal {
  public:
    NcursesTerminal();
    // Restores the terminal if it is still taken over.
    ~NcursesTerminal() override;
    NcursesTerminal(const NcursesTerminal&) = delete;
    NcursesTerminal& operator=(const NcursesTerminal&) = delete;

    // Takes over the controlling terminal (standard input and output). Fails with the
    // library's reason when there is no usable terminal. Calling it again after close()
    // takes the terminal over again.
    bool init(std::string* err) override;
    // Restores the terminal; safe to call twice or before init.
    void close() override;

    // The size of the back buffer, as of the last clear() (0 before init).
    int width() const override;
    int height() const override;
    void clear(Attribute fg, Attribute bg) override;
    // Writes the cells changed since the last flush and refreshes the screen.
    void flush() override;
    // Blocks for the next key, paste or window-size change; Error when not taken over.
    Event pollEvent() override;
    // 0 with NO_COLOR set (any value) or a terminal without colours, else its count.
    int colors() const override;
    // False when the user's locale was not a UTF-8 one (output then still goes out as
    // UTF-8, for the names that need it).
    bool unicode() const override;
    void copyToClipboard(std::string_view bytes) override;
    void showCursor(int x, int y) override;
    Event pollEventFor(std::chrono::milliseconds wait) override;

  protected:
    void putCell(int x, int y, char32_t ch, Attribute fg, Attribute bg) override;
    char32_t cellChar(int x, int y) const override;
    bool putMark(int x, int y, char32_t mark) override;

  private:
    // wait < 0: block; else None after wait milliseconds without input.
    Event poll(int wait);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace term
