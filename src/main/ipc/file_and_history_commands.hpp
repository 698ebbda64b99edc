#pragma once
// The router's bodies of the history and statistics commands and of the file commands
// (transcription of a dropped file, re-transcription, reveal in the file manager): each decodes
// nothing itself (the router has checked the arguments) and hands over to its commands::
// function.

#include "main/ipc/invoke_handler.hpp"

namespace main_ipc {

Answer get_stats_body(const Context& context, const Args& args);
Answer get_history_body(const Context& context, const Args& args);
Answer update_entry_text_body(const Context& context, const Args& args);
Answer copy_text_body(const Context& context, const Args& args);
Answer get_app_icon_body(const Context& context, const Args& args);

asio::awaitable<Answer> transcribe_file_body(const Context& context, const Args& args);
Answer retranscribe_body(const Context& context, const Args& args);
Answer reveal_in_finder_body(const Context& context, const Args& args);

}  // namespace main_ipc
