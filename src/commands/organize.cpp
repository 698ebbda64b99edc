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

// Starts the post-edit request on the blocking pool under the stage's deadline; the answer
// is awaited by the caller. Not a coroutine: the request's closure is built and moved into
// the pool task here, outside any coroutine frame.
asio::awaitable<std::optional<util::Result<std::string>>> start_post_edit(const OrganizeInput& input,
                                                                          const storage::db::Db& db,
                                                                          const OrganizeLimits& limits) {
    auto terms = db.dictionary_guide();
    auto rules = db.active_rule_instructions();
    return util::runtime::run_until(Clock::now() + limits.deadline,
                                    [model = input.model, text = input.cleaned, terms = std::move(terms),
                                     rules = std::move(rules), timeout = limits.client_timeout](std::stop_token stop) {
                                        return completion::enhance_measured_with_timeout(timeout, false, model, text,
                                                                                         terms, rules, std::nullopt,
                                                                                         std::move(stop))
                                            .text;
                                    });
}

// The model's answer, or nothing when the post-edit failed, timed out or answered like a chat
// assistant instead of doing the edit.
std::optional<std::string> usable_answer(const OrganizeInput& input, std::optional<util::Result<std::string>> answer) {
    if (!answer || !*answer) return std::nullopt;
    std::string text = std::move(**answer);
    if (util::unicode::trim(text).empty()) return std::nullopt;
    if (text::looks_like_assistant_reply(input.cleaned, text)) return std::nullopt;
    return text;
}

}  // namespace

asio::awaitable<OrganizeOutcome> organize_stage(OrganizeInput input, const storage::db::Db& db,
                                                std::function<bool(const std::string&)> raw_copy, EventSink events,
                                                OrganizeLimits limits) {
    auto started = input.started.value_or(Clock::now());
    bool raw_copied = raw_copy ? raw_copy(input.preview) : false;
    events.emit_session("overlay-processing", {{"stage", "organizing"}, {"raw_copied", raw_copied}});

    OrganizeOutcome outcome;
    if (!completion::ollama_available_at(completion::tags_url())) {
        outcome.failed = true;
        events.emit_plain("organize-unavailable", util::Json::object());
    } else {
        auto answer = co_await start_post_edit(input, db, limits);
        outcome.organised = usable_answer(input, std::move(answer));
    }
    if (outcome.organised) {
        events.emit_session("smart-result", {{"mode", "organize"}});
    } else if (!outcome.failed) {
        outcome.failed = true;
        logging::write("WARN", fmt::format("Düzenleme başarısız; ham metin uzunluğu={}",
                                           util::unicode::char_count(input.cleaned)));
    }
    outcome.enhance_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    co_return outcome;
}

}  // namespace commands
