/*
 * Turns decoded page arguments into calls on the shared store and their results into answers.
 * Reads that can fail go through answer_from; changes go through null_or_error, so the page
 * receives null on success and the error's display text otherwise. Bodies find their arguments by
 * key, and those keys must match the parameter lists in the router's table. Most run on the
 * store's queue, one after another; the reapply and suggest bodies run as tasks beside it.
 */
#include "main/ipc/dictionary_commands.hpp"

#include "commands/dictionary.hpp"
#include "commands/snippets_rules.hpp"
#include "state/app_state.hpp"

namespace main_ipc {

namespace {

// The shared store; the router has checked that the state is registered. The handle is copied
// so that a task keeps the store alive while it runs.
std::shared_ptr<storage::db::Db> store(const Context& context) { return context.state->db; }

}  // namespace

Answer get_dictionary_body(const Context& context, const Args&) {
    // The copied handle is a temporary that lives to the end of this statement, so the store
    // outlives the call made on it.
    return answer_from(commands::get_dictionary(*store(context)));
}

Answer add_dict_word_body(const Context& context, const Args& args) {
    // Both keys are declared as required in P_DICT_WORD; a key spelled differently here would make
    // Args::text throw, and the page would get the JSON library's message.
    return null_or_error(commands::add_dict_word(*store(context), args.text("term"), args.text("soundsLike")));
}

Answer delete_dict_word_body(const Context& context, const Args& args) {
    return null_or_error(commands::delete_dict_word(*store(context), args.text("id")));
}

Answer get_dict_packs_body(const Context& context, const Args&) { return commands::get_dict_packs(*store(context)); }

Answer apply_dict_pack_body(const Context& context, const Args& args) {
    return null_or_error(commands::apply_dict_pack(*store(context), args.text("pack")));
}

Answer remove_dict_pack_body(const Context& context, const Args& args) {
    return null_or_error(commands::remove_dict_pack(*store(context), args.text("pack")));
}

// A task body: the router runs it on the blocking pool, where the store's lock may be waited for.
Answer reapply_dictionary_body(const Context& context, const Args& args) {
    // The flag is required, so a call without `apply` is refused while decoding and is never taken
    // for false. As a task this can overlap with store commands; their queue does not order it.
    return answer_from(commands::reapply_dictionary(*store(context), args.flag("apply")));
}

// A task body, as above.
Answer suggest_dictionary_body(const Context& context, const Args&) {
    return answer_from(commands::suggest_dictionary(*store(context)));
}

Answer get_snippets_body(const Context& context, const Args&) {
    return answer_from(commands::get_snippets(*store(context)));
}

Answer add_snippet_body(const Context& context, const Args& args) {
    return null_or_error(commands::add_snippet(*store(context), args.text("trigger"), args.text("content")));
}

Answer delete_snippet_body(const Context& context, const Args& args) {
    return null_or_error(commands::delete_snippet(*store(context), args.text("id")));
}

Answer get_rules_body(const Context& context, const Args&) { return answer_from(commands::get_rules(*store(context))); }

Answer add_rule_body(const Context& context, const Args& args) {
    return null_or_error(commands::add_rule(*store(context), args.text("title"), args.text("instruction")));
}

Answer delete_rule_body(const Context& context, const Args& args) {
    return null_or_error(commands::delete_rule(*store(context), args.text("id")));
}

Answer toggle_rule_body(const Context& context, const Args& args) {
    // The page sends the wanted state rather than a request to flip it, so repeating the same call
    // asks for the same state again.
    return null_or_error(commands::toggle_rule(*store(context), args.text("id"), args.flag("enabled")));
}

// Returned without answer_from: there is no error branch to translate here.
Answer get_app_modes_body(const Context& context, const Args&) { return commands::get_app_modes(*store(context)); }

Answer set_app_mode_body(const Context& context, const Args& args) {
    return null_or_error(commands::set_app_mode(*store(context), args.text("bundleId"), args.text("mode")));
}

}  // namespace main_ipc
