// The value view's decoded forms: every form the decoders read the value in, the one the
// rules or the bytes choose first, and a decoder command run between keys.
#include <algorithm>

#include "decode/apply.h"
#include "screens/valueview.h"

namespace {

constexpr auto kCommandStep = std::chrono::milliseconds(20);

std::string joined(const std::vector<std::string>& notes) {
    std::string s;
    for (const std::string& n : notes) {
        if (!s.empty()) s += "; ";
        s += n;
    }
    return s;
}

}  // namespace

std::optional<size_t> ValueView::addDecodedForms(std::string_view v) {
    const auto named = [&](std::string_view name) -> std::optional<size_t> {
        for (size_t i = 0; i < forms_.size(); ++i) {
            if (forms_[i].name == name) return i;
        }
        return std::nullopt;
    };
    // JSON of the value itself is the made form's (screens/valueform.h), laid out up to
    // its own limit; decompressed JSON is the decoders'.
    const bool haveJSON = named("JSON").has_value();
    decode::Limits limits;
    limits.topJSON = false;
    decode::Applied a = decode::applyRules(decoding_.path, v, decoding_.rules, limits);
    if (a.rule != nullptr && a.rule->form && !a.decoded.notes.empty() &&
        a.decoded.notes.front().starts_with("not ")) {
        decodeNote_ = a.decoded.notes.front();
        a.decoded.notes.erase(a.decoded.notes.begin());
    }
    const decode::Form first = a.decoded.chain.front();
    std::vector<decode::Decoded> others =
        decode::decodeEvery(v, limits, {first, decode::Form::JSON});

    std::optional<size_t> chosen;
    const bool plain = a.decoded.chain.size() == 1 &&
                       (first == decode::Form::Text || first == decode::Form::Hex);
    if (!plain) {
        chosen = forms_.size();
        forms_.push_back(Form{a.decoded.title(), Form::Kind::Made, std::move(a.decoded.text),
                              joined(a.decoded.notes)});
    } else if (first == decode::Form::Text && haveJSON) {
        chosen = named("JSON");
    }
    for (decode::Decoded& d : others) {
        forms_.push_back(
            Form{d.title(), Form::Kind::Made, std::move(d.text), joined(d.notes)});
    }
    if (a.needsCommand) {
        const decode::Rule& r = *a.rule;
        commandName_ = r.command.front();
        command_ = std::make_unique<decode::CommandRun>(r.command, std::string(v), r.timeout);
    }
    if (chosen) return chosen;
    // Text or hex: the indices those two get once they are added after the made forms.
    return first == decode::Form::Text ? forms_.size() : forms_.size() + 1;
}

void ValueView::commandStep() {
    if (!command_->step(kCommandStep)) return;
    const decode::CommandOutcome o = command_->outcome();
    command_.reset();
    if (!o.ok) {
        commandFailure_ = o.failure;
        return;
    }
    decode::Rule r;
    r.command = {commandName_};
    decode::Decoded d = decode::fromCommand(r, o, {});
    forms_.insert(forms_.begin(), Form{d.title(), Form::Kind::Made, std::move(d.text),
                                       joined(d.notes)});
    // The command's text is what the user asked for: shown unless t has chosen meanwhile.
    if (formChosen_) {
        ++form_;
    } else {
        setForm(0);
    }
}

std::vector<std::string> ValueView::formNames() const {
    std::vector<std::string> names;
    for (const Form& f : forms_) names.push_back(f.name);
    return names;
}
