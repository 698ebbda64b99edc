// The page command router: names, argument decoding with the texts the pages see, inline and
// task dispatch, one answer per call.
#include "main/ipc/invoke_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "state/app_state.hpp"
#include "support/store_lock.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace main_ipc {
namespace {

using util::Json;

// The thread that delivers page calls in the application: jobs posted to it run in order on
// the test's own thread when it pumps.
class MainLoop {
public:
    // The posted function captures this loop, so the loop has to outlive the tasks that may still
    // post to it.
    Context context() {
        Context context;
        context.post_to_main = [this](std::function<void()> job) {
            // Tasks may post from their own threads, so the queue is filled under the lock.
            std::scoped_lock lock(mutex_);
            jobs_.push_back(std::move(job));
            ready_.notify_all();
        };
        return context;
    }

    // Runs posted jobs until `done` holds, for at most 30 s; false when it never did.
    bool pump_until(const std::function<bool()>& done) {
        // One deadline covers the whole call; a run of jobs does not extend it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Checked before the first wait and after each job, so no further job runs once it holds.
        // Jobs run on this same thread, so what they write for it needs no lock.
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return false;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // Released before the job runs: a job that posts another one would otherwise block on
            // the same mutex.
            lock.unlock();
            job();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

// Calls the router and collects the answers it gives.
struct Answers {
    std::vector<Answer> got;
    // Captures this, so the object has to live until the last answer has come.
    Responder responder() {
        return [this](Answer answer) { got.push_back(std::move(answer)); };
    }
};

// For calls that answer before dispatch returns. The context is empty, with no state and no loop
// to post to, so a call that depends on either cannot be tested through here.
Answer call_inline(std::string_view name, const Json& args) {
    Answers answers;
    dispatch(Context{}, name, args, answers.responder());
    EXPECT_EQ(answers.got.size(), 1u) << name;
    // EXPECT_EQ does not stop the function, so an empty list is turned into an error instead of
    // calling front() on it.
    return answers.got.empty() ? Answer(std::unexpected(std::string("no answer"))) : answers.got.front();
}

TEST(InvokeHandler, TableHoldsTheFortyFiveCommandsWithTheirDispatch) {
    std::set<std::string_view> names;
    std::set<std::string_view> tasks;
    for (const Command& command : command_table()) {
        names.insert(command.name);
        if (command.runs == Runs::Task) tasks.insert(command.name);
    }
    // Equal sizes mean that no name occurs twice, since the set would have merged it.
    EXPECT_EQ(names.size(), command_table().size());
    EXPECT_EQ(command_table().size(), 45u);
    EXPECT_EQ(tasks, (std::set<std::string_view>{"transcribe_file", "retranscribe", "reveal_in_finder",
                                                 "audio_export_info", "export_audio", "reapply_dictionary",
                                                 "suggest_dictionary", "download_model"}));
}

TEST(InvokeHandler, OnlyCommandsThatNeedNeitherTheStoreNorItsSettingsAnswerInline) {
    std::set<std::string_view> inline_commands;
    for (const Command& command : command_table()) {
        if (command.runs == Runs::Inline) inline_commands.insert(command.name);
    }
    // Twelve names, which with the eight tasks leaves 25 of the 45 commands running neither inline
    // nor as a task.
    EXPECT_EQ(inline_commands,
              (std::set<std::string_view>{"start_recording", "stop_recording", "copy_text", "get_app_icon",
                                          "get_build_info", "get_permissions", "request_microphone",
                                          "request_accessibility", "request_input_monitoring",
                                          "request_screen_recording", "open_settings", "model_status"}));
}

// invoke_handler returns false for an unknown name and leaves the responder unused, while dispatch
// turns the same case into an error answer. Names match exactly: a capital letter or a trailing
// blank is enough to miss.
TEST(InvokeHandler, UnknownNamesAreRejectedWithTheNameAsSent) {
    for (std::string name : {"Start_recording", "start_recording ", "get_settingz", "", "çağır"}) {
        Answers answers;
        EXPECT_FALSE(invoke_handler(Context{}, name, Json::object(), answers.responder())) << name;
        EXPECT_TRUE(answers.got.empty()) << name;
        Answer answer = call_inline(name, Json::object());
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_EQ(answer.error(), "Command " + name + " not found");
    }
}

TEST(InvokeHandler, ArgumentsAreDecodedWithTheShellsTexts) {
    struct Case {
        std::string_view name;
        Json args;
        std::string error;
    };
    // A missing key and a wrong type have different texts. Arguments that are no object, such as
    // an array or null, count as lacking the key, while a null under the key is a wrong type.
    const std::vector<Case> cases = {
        {"copy_text", Json::object(),
         "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {"copy_text", Json::array({"metin"}),
         "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {"copy_text", nullptr,
         "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {"copy_text",
         {{"text", 5}},
         "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string"},
        {"copy_text",
         {{"text", nullptr}},
         "invalid args `text` for command `copy_text`: invalid type: null, expected a string"},
        {"copy_text",
         {{"text", true}},
         "invalid args `text` for command `copy_text`: invalid type: boolean `true`, expected a string"},
        {"copy_text",
         {{"text", Json::array()}},
         "invalid args `text` for command `copy_text`: invalid type: sequence, expected a string"},
        {"copy_text",
         {{"Text", "x"}},
         "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {"get_app_icon",
         {{"bundle_id", "org.gnome.Terminal"}},
         "invalid args `bundleId` for command `get_app_icon`: command get_app_icon missing required key bundleId"},
        {"open_settings",
         {{"pane", {{"a", 1}}}},
         "invalid args `pane` for command `open_settings`: invalid type: map, expected a string"},
        // Commands that take the shared state answer that it is missing before looking at arguments.
        {"get_history", Json::object(),
         "state not managed for field `state` on command `get_history`: the application state is not registered yet"},
    };
    for (const Case& c : cases) {
        Answer answer = call_inline(c.name, c.args);
        ASSERT_FALSE(answer.has_value()) << c.name << " " << c.args.dump();
        EXPECT_EQ(answer.error(), c.error) << c.args.dump();
    }
}

TEST(InvokeHandler, AFailingBodyAnswersWithItsOutermostMessage) {
    util::Error cause("database is locked");
    // The inner cause, "database is locked", is left out of what the page gets.
    EXPECT_EQ(answer_from(util::fail(cause.context("Kayıt güncellenemedi"))),
              Answer(std::unexpected(std::string("Kayıt güncellenemedi"))));
    EXPECT_EQ(answer_from(Json::array({1, 2})), Answer(Json::array({1, 2})));
    EXPECT_EQ(answer_from(Json(nullptr)), Answer(Json(nullptr)));
}

TEST(InvokeHandler, ExtraKeysAreIgnored) {
    Answer plain = call_inline("copy_text", {{"text", "merhaba"}});
    Answer extra = call_inline("copy_text", {{"text", "merhaba"}, {"unused", 1}, {"textx", false}});
    // The two answers are compared with each other, so the test holds whatever copy_text itself
    // answers here.
    EXPECT_EQ(plain, extra);
}

TEST(InvokeHandler, TaskCommandsAnswerThroughTheMainLoop) {
    MainLoop loop;
    Answers answers;
    std::thread::id answered_on;
    // The number given for path makes the call end in a decoding error. The answer is expected on
    // the thread that pumps the loop, whichever thread the task ran on.
    ASSERT_TRUE(invoke_handler(loop.context(), "reveal_in_finder", {{"path", 7}}, [&](Answer answer) {
        answered_on = std::this_thread::get_id();
        answers.got.push_back(std::move(answer));
    }));
    ASSERT_TRUE(loop.pump_until([&] { return !answers.got.empty(); }));
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    EXPECT_EQ(answers.got.front().error(),
              "invalid args `path` for command `reveal_in_finder`: invalid type: integer `7`, expected a string");
}

// A task command whose body waits until the test lets it go (at most a minute).
struct HeldTask {
    // A promise can be fulfilled only once, so a test releases each task a single time. If a test
    // ends early, destroying the promise also ends the wait.
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    Command command;
    explicit HeldTask(std::string_view name, std::string answer) {
        // A shared future keeps the lambda copyable, which a plain future, being move-only, would
        // not.
        std::shared_future<void> released = release->get_future().share();
        command = Command{name, Runs::Task, false, {}, [released, answer](const Context&, const Args&) -> Answer {
                              released.wait_for(std::chrono::minutes(1));
                              return Json(answer);
                          }};
    }
};

TEST(InvokeHandler, ASlowTaskNeverDelaysAnInlineCall) {
    MainLoop loop;
    HeldTask slow("slow_task", "yavaş");
    std::vector<std::string> order;
    run_call(slow.command, loop.context(), Json::object(), [&](Answer answer) { order.push_back(answer.value()); });
    // No text is given, so the answer is an argument error; just the moment of its arrival matters
    // here.
    dispatch(loop.context(), "copy_text", Json::object(), [&](Answer) { order.push_back("inline"); });
    // The inline call was answered before dispatch returned, while the task still waits.
    EXPECT_EQ(order, std::vector<std::string>{"inline"});
    slow.release->set_value();
    ASSERT_TRUE(loop.pump_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order.back(), "yavaş");
}

TEST(InvokeHandler, OverlappingTasksAreAnsweredInTheOrderTheyEnd) {
    MainLoop loop;
    HeldTask first("first_task", "birinci");
    HeldTask second("second_task", "ikinci");
    std::vector<std::string> order;
    auto record = [&](Answer answer) { order.push_back(answer.value()); };
    run_call(first.command, loop.context(), Json::object(), record);
    run_call(second.command, loop.context(), Json::object(), record);
    second.release->set_value();
    // Waits for the second answer before the first task is let go; released together, the two
    // could end in either order.
    ASSERT_TRUE(loop.pump_until([&] { return order.size() == 1; }));
    first.release->set_value();
    ASSERT_TRUE(loop.pump_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"ikinci", "birinci"}));
}

// Store calls while another process holds the store's write lock: the calling thread answers
// the calls that need no store at once and its loop goes on running; the store calls wait off
// it and are answered through the loop in the order they were made, with what the store said.
TEST(InvokeHandler, StoreCallsWaitOffTheCallingThreadAndAnswerInTheOrderTheyCame) {
    test_support::TempDir dir;
    const std::filesystem::path store = util::paths::store_in(dir.path());
    // The loader given here fails whenever it is called; the calls below are about the store and
    // the settings, not a speech model.
    auto state = state::AppState::create(
        dir.path() / "models" / "none.bin", dir.path() / "models", store, dir.path() / "audio",
        [](const std::filesystem::path&) -> util::Result<state::SpeechModel> { return util::fail("model yok"); });
    ASSERT_TRUE(state) << state.error().chain();
    MainLoop loop;
    Context context = loop.context();
    context.state = *state;

    struct Called {
        std::string name;
        Answer answer;
    };
    std::vector<Called> answered;
    // Each write is followed by the read that would show it, so the order of the answers and the
    // effect of the writes are tested together.
    auto call_all = [&] {
        for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
                 {"add_dict_word", {{"term", "Orlosayl"}, {"soundsLike", "orlo sayl"}}},
                 {"get_dictionary", Json::object()},
                 {"set_setting", {{"key", "user_name"}, {"value", "Deniz"}}},
                 {"get_settings", Json::object()},
             }) {
            // The name is copied because the loop variable is gone when the answer comes; answered
            // is captured by reference and has to outlive the pumping.
            dispatch(context, name, args, [&answered, name](Answer answer) {
                answered.push_back({name, std::move(answer)});
            });
        }
    };
    auto names = [&] {
        std::vector<std::string> seen;
        for (const auto& call : answered) seen.push_back(call.name);
        return seen;
    };
    const std::vector<std::string> calls = {"add_dict_word", "get_dictionary", "set_setting", "get_settings"};
    // list.value() throws on an error answer, so using this also demands that the read succeeded.
    auto has_word = [](const Answer& list) {
        for (const Json& item : list.value()) {
            if (item.at("term") == "Orlosayl") return true;
        }
        return false;
    };
    const std::string user_name = state.value()->settings.get().user_name;

    {
        // The lock lasts until the end of this block; the second round below runs without it.
        test_support::StoreLock lock(store);
        ASSERT_TRUE(lock.held()) << lock.output();
        call_all();
        std::vector<Answer> at_once;
        dispatch(context, "get_build_info", Json::object(), [&](Answer answer) { at_once.push_back(answer); });
        EXPECT_EQ(at_once.size(), 1u) << "a call that needs no store is answered before dispatch returns";
        EXPECT_TRUE(answered.empty());
        // A job posted now runs before any store answer: the writes wait for the lock off the loop.
        bool ran = false;
        context.post_to_main([&] { ran = true; });
        ASSERT_TRUE(loop.pump_until([&] { return ran; }));
        EXPECT_TRUE(answered.empty());
        // The 30 seconds of pump_until have to cover the busy time-outs of both writes.
        ASSERT_TRUE(loop.pump_until([&] { return answered.size() == calls.size(); }));
        EXPECT_EQ(names(), calls);
        EXPECT_FALSE(answered[0].answer.has_value()) << "the write waits out the busy time-out and fails";
        // Reads are still answered under the lock, with the dictionary and the user name as they
        // were: a failed write leaves no trace in what is read.
        EXPECT_FALSE(has_word(answered[1].answer));
        EXPECT_FALSE(answered[2].answer.has_value());
        EXPECT_EQ(answered[3].answer.value().at("user_name"), user_name);
    }

    // Cleared so that the size check counts the second round alone. The same four calls now
    // succeed: the writes answer null and each read shows the write before it.
    answered.clear();
    call_all();
    ASSERT_TRUE(loop.pump_until([&] { return answered.size() == calls.size(); }));
    EXPECT_EQ(names(), calls);
    EXPECT_EQ(answered[0].answer, Answer(Json(nullptr)));
    EXPECT_TRUE(has_word(answered[1].answer));
    EXPECT_EQ(answered[2].answer, Answer(Json(nullptr)));
    EXPECT_EQ(answered[3].answer.value().at("user_name"), "Deniz");
}

}  // namespace
}  // namespace main_ipc
