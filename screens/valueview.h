// A full-screen view of one value: text wrapped at the screen width, JSON pretty-printed,
// or a hex dump. Only the rows on screen are formatted, and the value is read afresh for
// each draw, so a value of a gigabyte scrolls as fast as one of a kilobyte.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "screens/screen.h"
#include "wendle/confirmmodal.h"
#include "wendle/inputmodal.h"

class ValueView {
  public:
    enum class Form { Text, JSON, Hex };
    // Calls fn with the value's bytes, valid only during the call (a read transaction).
    using Source = std::function<vorn::Error(const std::function<void(std::string_view)>& fn)>;
    // Writes the value's raw bytes to file; with overwrite false an existing file is left
    // alone and the answer is fileExists.
    using Writer = std::function<vorn::Error(const std::string& file, bool overwrite)>;
    static const vorn::Error fileExists;

    ValueView(term::Terminal& t, std::string title, Source source, Writer writer);

    void draw(const Style& style);
    // Answers false once the view is left (q or Esc outside a dialog).
    bool handleKeyEvent(const term::Event& ev);

    // For tests and the footer.
    Form form() const { return form_; }
    size_t top() const { return top_; }
    const std::string& message() const { return message_; }

    // Values above this are not pretty-printed and are judged text by their first part.
    static constexpr size_t prettyLimit = size_t{16} << 20;

  private:
    // The bytes the current form shows: the pretty text, or the value itself.
    bool withDocument(const std::function<void(std::string_view)>& fn);
    size_t rowsPerScreen() const;
    int textWidth() const;
    // Start of the row after the one starting at pos (text forms).
    size_t rowEnd(std::string_view d, size_t pos) const;
    // Start of the row before the one starting at pos; pos itself at 0.
    size_t rowBefore(std::string_view d, size_t pos) const;
    // The top row that shows the document's last row at the foot of the screen.
    size_t lastTop(std::string_view d) const;
    void scroll(long rows);
    void toEnd();
    void setForm(Form f);
    void drawText(std::string_view d, const Style& style);
    void drawHex(std::string_view d, const Style& style);
    void handleWriteKey(const term::Event& ev);

    term::Terminal& term_;
    std::string title_;
    Source source_;
    Writer writer_;
    Form form_ = Form::Text;
    bool isJSON_ = false;
    std::optional<std::string> pretty_;
    size_t size_ = 0;
    size_t top_ = 0;  // first byte (text) or first row (hex) on screen
    std::string message_;
    std::unique_ptr<wendle::InputModal> writeDialog_;
    std::unique_ptr<wendle::ConfirmModal> overwriteDialog_;
    std::string pendingFile_;
};
