#pragma once
// The router's bodies of the dictionary, term-pack, snippet, rule and application-mode
// commands: each hands the decoded arguments to its commands:: function on the shared store.

#include "main/ipc/invoke_handler.hpp"

namespace main_ipc {

Answer get_dictionary_body(const Context& context, const Args& args);
Answer add_dict_word_body(const Context& context, const Args& args);
Answer delete_dict_word_body(const Context& context, const Args& args);
Answer get_dict_packs_body(const Context& context, const Args& args);
Answer apply_dict_pack_body(const Context& context, const Args& args);
Answer remove_dict_pack_body(const Context& context, const Args& args);
Answer reapply_dictionary_body(const Context& context, const Args& args);
Answer suggest_dictionary_body(const Context& context, const Args& args);

Answer get_snippets_body(const Context& context, const Args& args);
Answer add_snippet_body(const Context& context, const Args& args);
Answer delete_snippet_body(const Context& context, const Args& args);
Answer get_rules_body(const Context& context, const Args& args);
Answer add_rule_body(const Context& context, const Args& args);
Answer delete_rule_body(const Context& context, const Args& args);
Answer toggle_rule_body(const Context& context, const Args& args);
Answer get_app_modes_body(const Context& context, const Args& args);
Answer set_app_mode_body(const Context& context, const Args& args);

}  // namespace main_ipc
