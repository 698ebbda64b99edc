/*
 * Routes page calls from a name to a body and back to one answer. dispatch looks the name up in
 * the fixed table, and run_call picks the thread from the row's Runs value. There decode_error
 * checks the state and the arguments before the body sees them. Inline answers go straight to the
 * responder; the others pass through deliver to the main loop. Store commands share one strand,
 * whose unfinished jobs are counted by name so that the exit can wait for them.
 */
#include "main/ipc/invoke_handler.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "commands/es.hpp"
#include "logging/log.hpp"
#include "main/ipc/app_commands.hpp"
#include "main/ipc/dictionary_commands.hpp"
#include "main/ipc/file_and_history_commands.hpp"
#include "state/app_state.hpp"
#include "util/runtime.hpp"

namespace main_ipc {

namespace {

// These lists have static storage because each Command keeps only a span over its list. Their
// order is the order of checking, so it decides which error a call with several bad arguments
// reports.
constexpr Param P_PATH[] = {{"path", Kind::Text}};
constexpr Param P_ID[] = {{"id", Kind::Text}};
constexpr Param P_LIMIT[] = {{"limit", Kind::Integer}};
constexpr Param P_ID_TEXT[] = {{"id", Kind::Text}, {"text", Kind::Text}};
constexpr Param P_TEXT[] = {{"text", Kind::Text}};
constexpr Param P_BUNDLE_ID[] = {{"bundleId", Kind::Text}};
// The one list with optional keys: a call with just an `id` decodes, and the other three may be
// absent or null.
constexpr Param P_EXPORT[] = {{"id", Kind::Text},
                              {"format", Kind::OptionalText},
                              {"quality", Kind::OptionalText},
                              {"fileStem", Kind::OptionalText}};
constexpr Param P_DICT_WORD[] = {{"term", Kind::Text}, {"soundsLike", Kind::Text}};
constexpr Param P_PACK[] = {{"pack", Kind::Text}};
constexpr Param P_APPLY[] = {{"apply", Kind::Flag}};
constexpr Param P_SNIPPET[] = {{"trigger", Kind::Text}, {"content", Kind::Text}};
constexpr Param P_RULE[] = {{"title", Kind::Text}, {"instruction", Kind::Text}};
constexpr Param P_TOGGLE_RULE[] = {{"id", Kind::Text}, {"enabled", Kind::Flag}};
constexpr Param P_APP_MODE[] = {{"bundleId", Kind::Text}, {"mode", Kind::Text}};
constexpr Param P_SETTING[] = {{"key", Kind::Text}, {"value", Kind::Text}};
constexpr Param P_HOTKEY[] = {{"accel", Kind::Text}, {"label", Kind::Text}};
constexpr Param P_ENABLED[] = {{"enabled", Kind::Flag}};
constexpr Param P_VISIBLE[] = {{"visible", Kind::Flag}};
constexpr Param P_NAME[] = {{"name", Kind::Text}};
constexpr Param P_PANE[] = {{"pane", Kind::Text}};

constexpr auto I = Runs::Inline;
constexpr auto T = Runs::Task;
constexpr auto S = Runs::Store;

// Each row gives name, place to run, need of the state, parameters and body. Keep the size equal
// to the number of rows: a larger one would compile and leave entries with an empty name and no
// body. transcribe_file has a null body and fills async_body instead, which run_call tests before
// it would use the ordinary body.
const std::array<Command, 45>& table() {
    static const std::array<Command, 45> commands = {{
        {"start_recording", I, false, {}, start_recording_body},
        {"stop_recording", I, false, {}, stop_recording_body},
        {"transcribe_file", T, true, P_PATH, nullptr, transcribe_file_body},
        {"retranscribe", T, true, P_ID, retranscribe_body},
        {"reveal_in_finder", T, false, P_PATH, reveal_in_finder_body},
        {"get_stats", S, true, {}, get_stats_body},
        {"get_history", S, true, P_LIMIT, get_history_body},
        {"update_entry_text", S, true, P_ID_TEXT, update_entry_text_body},
        {"copy_text", I, false, P_TEXT, copy_text_body},
        {"get_app_icon", I, false, P_BUNDLE_ID, get_app_icon_body},
        {"audio_export_info", T, true, P_ID, audio_export_info_body},
        {"export_audio", T, true, P_EXPORT, export_audio_body},
        {"get_dictionary", S, true, {}, get_dictionary_body},
        {"add_dict_word", S, true, P_DICT_WORD, add_dict_word_body},
        {"delete_dict_word", S, true, P_ID, delete_dict_word_body},
        {"get_dict_packs", S, true, {}, get_dict_packs_body},
        {"apply_dict_pack", S, true, P_PACK, apply_dict_pack_body},
        {"remove_dict_pack", S, true, P_PACK, remove_dict_pack_body},
        {"reapply_dictionary", T, true, P_APPLY, reapply_dictionary_body},
        {"suggest_dictionary", T, true, {}, suggest_dictionary_body},
        {"get_snippets", S, true, {}, get_snippets_body},
        {"add_snippet", S, true, P_SNIPPET, add_snippet_body},
        {"delete_snippet", S, true, P_ID, delete_snippet_body},
        {"get_rules", S, true, {}, get_rules_body},
        {"add_rule", S, true, P_RULE, add_rule_body},
        {"delete_rule", S, true, P_ID, delete_rule_body},
        {"toggle_rule", S, true, P_TOGGLE_RULE, toggle_rule_body},
        {"get_app_modes", S, true, {}, get_app_modes_body},
        {"set_app_mode", S, true, P_APP_MODE, set_app_mode_body},
        {"get_settings", S, true, {}, get_settings_body},
        {"set_setting", S, true, P_SETTING, set_setting_body},
        {"set_hotkey", S, true, P_HOTKEY, set_hotkey_body},
        {"set_fn_enabled", S, true, P_ENABLED, set_fn_enabled_body},
        {"set_dock_visibility", S, true, P_VISIBLE, set_dock_visibility_body},
        {"list_input_devices", S, true, {}, list_input_devices_body},
        {"set_input_device", S, true, P_NAME, set_input_device_body},
        {"get_build_info", I, false, {}, get_build_info_body},
        {"get_permissions", I, false, {}, get_permissions_body},
        {"request_microphone", I, false, {}, request_microphone_body},
        {"request_accessibility", I, false, {}, request_accessibility_body},
        {"request_input_monitoring", I, false, {}, request_input_monitoring_body},
        {"request_screen_recording", I, false, {}, request_screen_recording_body},
        {"open_settings", I, false, P_PANE, open_settings_body},
        {"model_status", I, true, {}, model_status_body},
        {"download_model", T, true, {}, download_model_body},
    }};
    return commands;
}

// For retranscribe without its key this gives: invalid args `id` for command `retranscribe`:
// command retranscribe missing required key id.
std::string invalid_args(std::string_view key, std::string_view name, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, name, reason);
}

// How the JSON reader names a value it did not expect.
std::string found(const util::Json& value) {
    switch (value.type()) {
        case util::Json::value_t::null: return "null";
        case util::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case util::Json::value_t::number_integer:
        case util::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case util::Json::value_t::number_float: {
            // A whole float keeps its decimal point ("2.0"), so it reads as the float it was.
            std::string text = value.dump();
            // Text with an exponent, such as 1e+20, already reads as a float. The `n` matches
            // "null", which the JSON library writes for a float that is not finite, so that gets
            // no ".0" either.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        // dump keeps the quotes and escapes, so the text abc is shown as string "abc".
        case util::Json::value_t::string: return fmt::format("string {}", value.dump());
        case util::Json::value_t::array: return "sequence";
        case util::Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string_view expected(Kind kind) {
    switch (kind) {
        case Kind::Text:
        case Kind::OptionalText: return "a string";
        case Kind::Flag: return "a boolean";
        case Kind::Integer: return "i64";
    }
    // Not reached for the four kinds above; it gives the function a result for a value outside the
    // enum.
    return "a value";
}

// The reason a present value does not decode as `kind`, or nothing when it does.
std::optional<std::string> kind_error(const util::Json& value, Kind kind) {
    switch (kind) {
        case Kind::Text:
            if (value.is_string()) return std::nullopt;
            break;
        case Kind::OptionalText:
            // Null passes here, and an absent key is skipped earlier by decode_error, so
            // Args::optional_text has to handle both.
            if (value.is_string() || value.is_null()) return std::nullopt;
            break;
        case Kind::Flag:
            if (value.is_boolean()) return std::nullopt;
            break;
        case Kind::Integer:
            // is_number_integer is also true for unsigned numbers, and the parser stores
            // non-negative integers as unsigned. This line therefore takes the signed ones, such
            // as -5, and leaves the rest to the range check below.
            if (value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
            if (value.is_number_unsigned()) {
                // A limit of 20 arrives unsigned and passes; 9223372036854775808 is one above the
                // largest signed value and is refused, since reading it as int64_t would change
                // it.
                if (value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    return std::nullopt;
                return fmt::format("invalid value: integer `{}`, expected i64", value.dump());
            }
            break;
    }
    // A number 5 sent for a text key gives: invalid type: integer `5`, expected a string. A float
    // is refused for an integer key even when whole, as 2.0 is.
    return fmt::format("invalid type: {}, expected {}", found(value), expected(kind));
}

// The store calls' queue: one call at a time on the blocking pool, in the order they were
// queued. Never destroyed, like the pool it runs on.
asio::strand<asio::thread_pool::executor_type>& store_queue() {
    // The strand gives the order and the one-at-a-time rule; the threads are still the pool's, so
    // consecutive jobs may run on different ones.
    static auto* queue = new asio::strand<asio::thread_pool::executor_type>(
        asio::make_strand(util::runtime::blocking_pool().get_executor()));
    return *queue;
}

// The store queue's jobs not finished yet, by name.
class StoreQueueLoad {
public:
    void add(const std::string& name) {
        std::scoped_lock lock(mutex_);
        ++names_[name];
        // Changed under the same lock as the map, yet atomic, so that a waiting reader can watch
        // the count without taking the lock.
        count_.fetch_add(1, std::memory_order_release);
    }
    void done(const std::string& name) {
        std::scoped_lock lock(mutex_);
        // Erasing at zero keeps names() to unfinished jobs: two adds of one name make 2, the first
        // done leaves 1, the second removes it. Each done needs its own earlier add, because the
        // count below is lowered even when the name is not found.
        if (auto found = names_.find(name); found != names_.end() && --found->second == 0) names_.erase(found);
        count_.fetch_sub(1, std::memory_order_release);
    }
    const std::atomic<std::size_t>& count() const { return count_; }
    std::string names() const {
        std::scoped_lock lock(mutex_);
        return counted_names(names_);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> names_;
    std::atomic<std::size_t> count_{0};
};

// Never destroyed, like the queue whose jobs it counts.
StoreQueueLoad& store_queue_load() {
    static auto* load = new StoreQueueLoad();
    return *load;
}

// Answers a call once; a second answer is a fault of the router and is dropped with a log line.
Responder once(Responder respond) {
    // Shared because a std::function is copied freely: every copy of the responder must see the
    // same flag.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, respond = std::move(respond)](Answer answer) {
        // exchange sets the flag and returns its old value in one step, so of two threads
        // answering together just one goes on to respond.
        if (answered->exchange(true)) {
            logging::write("ERROR", "[orlosayl] bir komut çağrısı ikinci kez yanıtlanmak istendi");
            return;
        }
        respond(std::move(answer));
    };
}

// Decodes and runs one call; a body that throws answers with the exception's text.
Answer run(const Command& command, const Context& context, const util::Json& args) {
    // Decoding comes first so that a body can read its declared keys without checking them again.
    if (auto error = decode_error(command, context, args)) return std::unexpected(std::move(*error));
    try {
        // Args only refers to `args`, which the caller keeps alive until the body returns.
        return command.body(context, Args(args));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// The text of a failure that escaped an awaiting body.
std::string failure_text(std::exception_ptr failed) {
    try {
        // An exception_ptr can only be read by throwing it again, and it must not be null; the
        // caller checks that first.
        std::rethrow_exception(failed);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "İşlem tamamlanamadı";
    }
}

// Decodes and runs one call of an awaiting body; it owns everything it reads.
asio::awaitable<Answer> run_awaiting(Command command, Context context, util::Json args) {
    // The parameters are taken by value so that they live in the coroutine's frame: the caller's
    // references may be gone by the time it resumes, and Args points into this `args`.
    if (auto error = decode_error(command, context, args)) co_return std::unexpected(std::move(*error));
    co_return co_await command.async_body(context, Args(args));
}

// Hands a task's answer to the thread that delivers page calls.
void deliver(const Context& context, const Responder& respond, Answer answer) {
    // Mutable so that the answer can be moved out, which makes the job good for a single run.
    auto send = [respond, answer = std::move(answer)]() mutable { respond(std::move(answer)); };
    if (context.post_to_main) {
        context.post_to_main(std::move(send));
    } else {
        // With no main loop set, the answer is given on the thread that finished the work.
        send();
    }
}

}  // namespace

Answer null_or_error(const util::Result<void>& result) {
    // Goes through answer_from so that both kinds of result word their errors alike.
    if (!result) return answer_from(std::unexpected(result.error()));
    return util::Json(nullptr);
}

Answer answer_from(const util::Result<util::Json>& result) {
    if (!result) return std::unexpected(commands::es(result.error()));
    return *result;
}

// at and get throw on an absent key or another type. decode_error rules that out for declared
// keys, so a body should read only keys its row declares, with the matching getter.
std::string Args::text(std::string_view key) const { return json_.at(std::string(key)).get<std::string>(); }

bool Args::flag(std::string_view key) const { return json_.at(std::string(key)).get<bool>(); }

std::int64_t Args::integer(std::string_view key) const { return json_.at(std::string(key)).get<std::int64_t>(); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
    auto found = json_.find(std::string(key));
    // Absent and null become the same empty result; an empty string stays a value.
    if (found == json_.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

std::span<const Command> command_table() { return table(); }

const Command* find_command(std::string_view name) {
    for (const Command& command : table()) {
        // The pointer stays valid for the life of the program, since it points into the static
        // table.
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::optional<std::string> decode_error(const Command& command, const Context& context, const util::Json& args) {
    // Checked before the arguments, so a call with both faults reports the state. run_call relies
    // on this order when it refuses a call early.
    if (command.takes_state && !context.state) {
        return fmt::format(
            "state not managed for field `state` on command `{}`: the application state is not registered yet",
            command.name);
    }
    // The arguments object is the first level; no member, used or not, may take them deeper.
    if (args.is_object()) {
        for (const auto& [key, value] : args.items()) {
            if (util::nested_deeper_than(value, util::MAX_NESTING - 1)) {
                return invalid_args(key, command.name, "recursion limit exceeded");
            }
        }
    }
    for (const Param& param : command.params) {
        // When the arguments are not an object, end() is only a placeholder and the next test
        // short-circuits before comparing it. Required keys are then reported as absent, while a
        // command without parameters accepts even null.
        auto value = args.is_object() ? args.find(std::string(param.key)) : args.end();
        if (!args.is_object() || value == args.end()) {
            if (param.kind == Kind::OptionalText) continue;
            return invalid_args(param.key, command.name,
                                fmt::format("command {} missing required key {}", command.name, param.key));
        }
        if (auto reason = kind_error(*value, param.kind)) return invalid_args(param.key, command.name, *reason);
    }
    return std::nullopt;
}

std::string counted_names(const std::map<std::string, std::size_t>& names) {
    std::string text;
    for (const auto& [name, count] : names) {
        if (!text.empty()) text += ", ";
        text += count > 1 ? fmt::format("{} ×{}", name, count) : name;
    }
    return text;
}

void run_on_store_queue(std::function<void()> job, std::string_view name) {
    // Counted before posting: the job may start and finish on another thread at once, and its done
    // must find the entry. The count also covers the job from the moment this function returns.
    store_queue_load().add(std::string(name));
    // The name is copied into a string because the caller's view may not last until the job runs.
    asio::post(store_queue(), [job = std::move(job), name = std::string(name)] {
        // Counted down however the job ends.
        struct Done {
            // Refers to the lambda's own copy, which outlives this guard. The guard is declared
            // before the job is called, so its destructor runs after the job, even when that
            // throws.
            const std::string& name;
            ~Done() { store_queue_load().done(name); }
        } done{name};
        job();
    });
}

const std::atomic<std::size_t>& store_queue_pending() { return store_queue_load().count(); }

std::string store_queue_pending_names() { return store_queue_load().names(); }

void run_call(const Command& command, const Context& context, util::Json args, Responder respond) {
    // Wrapped before any branch, so that every path below shares one flag.
    respond = once(std::move(respond));
    // Without the state there is no store to wait for: the call is refused at once.
    if (command.runs == Runs::Inline || (command.takes_state && !context.state)) {
        // A row with a null body is safe to pass here when the state is absent: decode_error
        // returns its text before the body would be called.
        respond(run(command, context, args));
        return;
    }
    // The task decodes and runs on the blocking pool, so a slow body never holds up the calls
    // behind it; its answer goes back through the main loop like every other answer.
    if (command.async_body) {
        // The command and the context are copied into the coroutine, so the caller may drop its
        // own once this returns.
        asio::co_spawn(util::runtime::blocking_pool(), run_awaiting(command, context, std::move(args)),
                       [context, respond](std::exception_ptr failed, Answer answer) {
                           // run_awaiting catches nothing itself; an exception from the body ends
                           // up here, and the answer passed beside it is replaced by the failure's
                           // text.
                           if (failed) answer = std::unexpected(failure_text(failed));
                           deliver(context, respond, std::move(answer));
                       });
        return;
    }
    // Store calls run one at a time in the order they came, off the calling thread, so a store
    // that another process holds never holds up the window or the calls that need no store.
    auto job = [command, context, args = std::move(args), respond]() mutable {
        deliver(context, respond, run(command, context, args));
    };
    if (command.runs == Runs::Store) {
        // The command's name labels the job in store_queue_pending_names.
        run_on_store_queue(std::move(job), command.name);
    } else {
        // Tasks have no order among themselves or against the store's queue, so they may overlap
        // and finish in another order than they were called.
        util::runtime::spawn_detached(std::move(job));
    }
}

bool invoke_handler(const Context& context, std::string_view name, util::Json args, Responder respond) {
    const Command* command = find_command(name);
    // Returns before the responder is used, which leaves the caller free to answer the unknown
    // name.
    if (command == nullptr) return false;
    run_call(*command, context, std::move(args), std::move(respond));
    return true;
}

void dispatch(const Context& context, std::string_view name, util::Json args, Responder respond) {
    // The responder is copied, not moved, because the line below still needs it when no command
    // has the name.
    if (invoke_handler(context, name, std::move(args), respond)) return;
    // Answers at once on the calling thread; the name foo gives: Command foo not found.
    respond(std::unexpected(not_found_text(name)));
}

}  // namespace main_ipc
