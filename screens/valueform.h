// The forms the value view can show a value in besides its own text and the hex dump:
// each makes a text of the value's bytes (JSON laid out with indents, and decoded forms),
// which the view then lays out a screen of rows at a time as it does the value's own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MadeForm {
    std::string name;  // as the footer shows it ("JSON")
    // Values larger than this are not made into this form.
    size_t limit = 0;
    // The text of the form, or nothing when the bytes are not of this form.
    std::function<std::optional<std::string>(std::string_view bytes)> make;
    // Whether a value above the limit looks like this form, judged by its first bytes,
    // and what the footer then says while the value is shown as text.
    std::function<bool(std::string_view head)> looksLike;
    std::string tooLargeNote;
};

// The made forms tried on every value, in the order `t` shows them, before the text and
// the hex dump. The first that a value is of is the form it opens in.
const std::vector<MadeForm>& madeForms();
