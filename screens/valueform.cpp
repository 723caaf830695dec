/*
 * Builds the list of made forms at its first use and keeps it for the rest of the run; JSON is its
 * one entry, laid out whole up to its limit and judged by its first bytes above it.
 */
#include "screens/valueform.h"

#include "text/json_pretty.h"

namespace {

constexpr size_t kJSONLimit = size_t{16} << 20;

std::vector<MadeForm> makeForms() {
    std::vector<MadeForm> forms;
    forms.push_back(MadeForm{
        .name = "JSON",
        .limit = kJSONLimit,
        .make = [](std::string_view v) -> std::optional<std::string> {
            std::optional<std::string> pretty = text::prettyJSON(v);
            // A lone number or string is JSON too, but nothing to lay out.
            if (!pretty || pretty->find('\n') == std::string::npos) return std::nullopt;
            return pretty;
        },
        .looksLike =
            [](std::string_view head) {
                // A head that is empty or all blanks gives npos and answers no, so head[i] is read
                // only where a byte exists.
                const size_t i = head.find_first_not_of(" \t\r\n");
                return i != std::string_view::npos && (head[i] == '{' || head[i] == '[');
            },
        .tooLargeNote = "JSON layout is off above 16 MiB: shown as text",
    });
    return forms;
}

}  // namespace

const std::vector<MadeForm>& madeForms() {
    static const std::vector<MadeForm> forms = makeForms();
    return forms;
}
