// The value view's decoded forms: every form the decoders read the value in, the one the
// rules or the bytes choose first, and a decoder command run between keys.
#include <algorithm>
#include <system_error>

#include "decode/apply.h"
#include "screens/valueview.h"

namespace {

constexpr auto kCommandStep = std::chrono::milliseconds(20);
// A compressed value larger than this opens with its first MiB decoded; the rest follows
// from a thread of its own, so the first screen and every key stay quick.
constexpr size_t kStepAbove = size_t{256} << 10;
constexpr size_t kFirstPart = size_t{1} << 20;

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
    decode::Limits firstPart = limits;
    if (v.size() > kStepAbove) firstPart.maxOutput = kFirstPart;
    decode::Applied a = decode::applyRules(decoding_.path, v, decoding_.rules, firstPart);
    if (a.rule != nullptr && a.rule->form && !a.decoded.notes.empty() &&
        a.decoded.notes.front().starts_with("not ")) {
        decodeNote_ = a.decoded.notes.front();
        a.decoded.notes.erase(a.decoded.notes.begin());
    }
    const decode::Form first = a.decoded.chain.front();
    std::vector<decode::Decoded> others =
        decode::decodeEvery(v, firstPart, {first, decode::Form::JSON});
    // Cut at the first part's limit, not at the real one: the whole is decoded meanwhile.
    const std::string firstCut = "output cut at 1 MiB";
    auto cutAt = std::find(a.decoded.notes.begin(), a.decoded.notes.end(), firstCut);
    const bool stepped = firstPart.maxOutput == kFirstPart && decode::isCompressed(first) &&
                         cutAt != a.decoded.notes.end();
    if (stepped) {
        a.decoded.notes.erase(cutAt);
        a.decoded.notes.push_back("decoding the rest\u2026 (Esc stops)");
    }

    std::optional<size_t> chosen;
    const bool plain =
        a.decoded.chain.size() == 1 && (first == decode::Form::Text || first == decode::Form::Hex);
    if (!plain) {
        chosen = forms_.size();
        forms_.push_back(Form{a.decoded.title(), Form::Kind::Made, std::move(a.decoded.text),
                              joined(a.decoded.notes)});
        if (stepped) startFull(first, v, *chosen, limits);
    } else if (first == decode::Form::Text && haveJSON) {
        chosen = named("JSON");
    }
    for (decode::Decoded& d : others) {
        forms_.push_back(Form{d.title(), Form::Kind::Made, std::move(d.text), joined(d.notes)});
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
    forms_.insert(forms_.begin(),
                  Form{d.title(), Form::Kind::Made, std::move(d.text), joined(d.notes)});
    if (full_.valid()) ++fullForm_;
    // The command's text is what the user asked for: shown unless t has chosen meanwhile.
    if (formChosen_) {
        ++form_;
    } else {
        setForm(0);
    }
}

void ValueView::startFull(decode::Form f, std::string_view v, size_t form,
                          const decode::Limits& l) {
    fullForm_ = form;
    cancelFull_ = std::make_shared<std::atomic<bool>>(false);
    decode::Limits whole = l;
    whole.cancel = cancelFull_.get();
    try {
        full_ =
            std::async(std::launch::async, [bytes = std::string(v), f, whole, keep = cancelFull_] {
                return decode::decodeAs(f, bytes, whole);
            });
    } catch (const std::system_error&) {
        // No thread to be had: decoded here, at once, as a smaller value would be.
        std::promise<std::optional<decode::Decoded>> now;
        now.set_value(decode::decodeAs(f, v, l));
        full_ = now.get_future();
    }
}

void ValueView::fullStep() {
    if (full_.wait_for(kCommandStep) != std::future_status::ready) return;
    std::optional<decode::Decoded> d = full_.get();
    Form& f = forms_[fullForm_];
    // Stopped is stopped, even when the whole came in meanwhile.
    if (!d || fullStopped_) {
        f.note = "decoding stopped: the first MiB is shown";
        return;
    }
    // The first part's layout is the start of the whole one: the rows on screen stay.
    f.name = d->title();
    f.text = std::move(d->text);
    f.note = joined(d->notes);
    if (form_ == fullForm_) top_ = std::min(top_, f.text.size());
    lines_.reset();
}

void ValueView::stopFull() {
    fullStopped_ = true;
    if (cancelFull_) cancelFull_->store(true);
    forms_[fullForm_].note = "stopping\u2026";
}

ValueView::~ValueView() {
    if (cancelFull_) cancelFull_->store(true);
    if (full_.valid()) full_.wait();
}

std::vector<std::string> ValueView::formNames() const {
    std::vector<std::string> names;
    for (const Form& f : forms_) names.push_back(f.name);
    return names;
}
