#include "commands/organize.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "network/completion.hpp"
#include "storage/db.hpp"
#include "text/fillers.hpp"
#include "util/runtime.hpp"
#include "util/unicode.hpp"

namespace commands {

namespace completion = network::completion;
using Clock = std::chrono::steady_clock;

namespace {

// The model's answer, or nothing when the post-edit failed, timed out or answered like a chat
// assistant instead of doing the edit.
std::optional<std::string> post_edit(const OrganizeInput& input, const storage::db::Db& db,
                                     const OrganizeLimits& limits) {
    auto terms = db.dictionary_guide();
    auto rules = db.active_rule_instructions();
    auto deadline = Clock::now() + limits.deadline;
    auto answer = util::runtime::run_until(
        deadline, [model = input.model, text = input.cleaned, terms = std::move(terms), rules = std::move(rules),
                   timeout = limits.client_timeout](std::stop_token stop) {
            return completion::enhance_measured_with_timeout(timeout, false, model, text, terms, rules, std::nullopt,
                                                             std::move(stop))
                .text;
        });
    if (!answer || !*answer) return std::nullopt;
    std::string text = std::move(**answer);
    if (util::unicode::trim(text).empty()) return std::nullopt;
    if (looks_like_assistant_reply(input.cleaned, text)) return std::nullopt;
    return text;
}

}  // namespace

OrganizeOutcome organize_stage(const OrganizeInput& input, const storage::db::Db& db,
                               const std::function<bool(const std::string&)>& raw_copy, const EventSink& events,
                               const OrganizeLimits& limits) {
    auto started = input.started.value_or(Clock::now());
    bool raw_copied = raw_copy ? raw_copy(input.preview) : false;
    events.emit_session("overlay-processing", {{"stage", "organizing"}, {"raw_copied", raw_copied}});

    OrganizeOutcome outcome;
    if (!completion::ollama_available_at(completion::tags_url())) {
        outcome.failed = true;
        events.emit_plain("organize-unavailable", util::Json::object());
    } else if (auto organised = post_edit(input, db, limits)) {
        outcome.organised = std::move(organised);
        events.emit_session("smart-result", {{"mode", "organize"}});
    } else {
        outcome.failed = true;
        logging::write("WARN", fmt::format("Düzenleme başarısız; ham metin uzunluğu={}",
                                           util::unicode::char_count(input.cleaned)));
    }
    outcome.enhance_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    return outcome;
}

}  // namespace commands
