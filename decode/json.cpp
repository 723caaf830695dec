// JSON cut short (a decompression stopped at its limit): laid out as far as it goes, in
// the layout of the whole-document form, so the first screens of a huge compressed
// document read as they would whole. Strings and numbers are kept byte for byte.
#include "decode/forms.h"
#include "decode/layout.h"

namespace decode::detail {
namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<std::string> jsonPrefixText(std::string_view b, const Limits& lim,
                                          std::vector<std::string>& notes) {
    size_t i = 0;
    while (i < b.size() && blank(b[i])) ++i;
    if (i == b.size() || (b[i] != '{' && b[i] != '[')) return std::nullopt;
    Layout layout(lim.maxDepth, lim.maxText);
    std::vector<bool> inMap;  // the open containers: a map or an array
    size_t steps = 0;
    while (i < b.size() && !layout.full()) {
        if (++steps % 65536 == 0 && cancelled(lim.cancel)) return std::nullopt;
        const char c = b[i];
        if (blank(c) || c == ',') {
            ++i;
            continue;
        }
        if (c == ':') {
            ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            layout.open(c, c == '{' ? '}' : ']', c == '{');
            inMap.push_back(c == '{');
            ++i;
            continue;
        }
        if (c == '}' || c == ']') {
            if (inMap.empty() || inMap.back() != (c == '}')) return std::nullopt;
            layout.close();
            inMap.pop_back();
            ++i;
            if (inMap.empty()) break;
            continue;
        }
        size_t end = i;
        if (c == '"') {
            for (end = i + 1; end < b.size() && b[end] != '"'; ++end) {
                const auto u = static_cast<unsigned char>(b[end]);
                if (u < 0x20) return std::nullopt;
                if (b[end] == '\\') ++end;
            }
            if (end >= b.size()) break;  // cut inside the string: the rest is not shown
            ++end;
        } else {
            while (end < b.size() && !blank(b[end]) && b[end] != ',' && b[end] != '}' &&
                   b[end] != ']' && b[end] != ':')
                ++end;
            const std::string_view word = b.substr(i, end - i);
            const bool number = word.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
            if (end == b.size()) break;  // a number or word cut short
            if (!number && word != "true" && word != "false" && word != "null") return std::nullopt;
        }
        layout.scalar(b.substr(i, end - i));
        i = end;
    }
    if (inMap.empty()) return std::nullopt;  // whole: the strict form's business
    return layout.finish(notes);
}

}  // namespace decode::detail
