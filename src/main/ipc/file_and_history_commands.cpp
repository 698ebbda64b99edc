/*
 * Connects the history, clipboard, icon and file commands to their functions and shapes what comes
 * back into answers. History bodies work on the store directly, while transcription gets the shell
 * and the state together through app_of. A transcript arrives as a plain string, which
 * text_or_error turns into a JSON string.
 */
#include "main/ipc/file_and_history_commands.hpp"

#include "commands/file_jobs.hpp"
#include "commands/history.hpp"
#include "state/app_state.hpp"

namespace main_ipc {

namespace {

commands::App app_of(const Context& context) { return commands::App{context.host, context.state}; }

// Sends a failure through answer_from, so it is worded like the errors of the other commands.
Answer text_or_error(const util::Result<std::string>& result) {
    if (!result) return answer_from(std::unexpected(result.error()));
    return util::Json(*result);
}

asio::awaitable<Answer> awaited_text_or_error(asio::awaitable<util::Result<std::string>> work) {
    co_return text_or_error(co_await std::move(work));
}

}  // namespace

Answer get_stats_body(const Context& context, const Args&) {
    return answer_from(commands::get_stats(*context.state->db));
}

Answer get_history_body(const Context& context, const Args& args) {
    return answer_from(commands::get_history(*context.state->db, args.integer("limit")));
}

Answer update_entry_text_body(const Context& context, const Args& args) {
    return null_or_error(commands::update_entry_text(*context.state->db, args.text("id"), args.text("text")));
}

Answer copy_text_body(const Context&, const Args& args) {
    return null_or_error(commands::copy_text(args.text("text")));
}

Answer get_app_icon_body(const Context&, const Args& args) { return commands::get_app_icon(args.text("bundleId")); }

asio::awaitable<Answer> transcribe_file_body(const Context& context, const Args& args) {
    // Not a coroutine itself: the path is read and transcribe_file called here, while `args` is
    // valid, and only the waiting is left to the returned awaitable.
    return awaited_text_or_error(commands::transcribe_file(app_of(context), args.text("path")));
}

Answer retranscribe_body(const Context& context, const Args& args) {
    return text_or_error(commands::retranscribe(app_of(context), args.text("id")));
}

Answer reveal_in_finder_body(const Context&, const Args& args) {
    return null_or_error(commands::reveal_in_finder(args.text("path")));
}

}  // namespace main_ipc
