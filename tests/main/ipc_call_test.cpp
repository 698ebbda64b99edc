// Page commands through orlo-ipc-call: the real router on the application state built on a
// HOME of the test's own, as the pages reach it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/db.hpp"
#include "support/ipc_call.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

using util::Json;

using Output = test_support::IpcOutput;

// Every test gets a fixture object of its own, and both helpers hand its `home` path to the
// program. The two report differently: `call` yields the plain answer text, with "ERR:" before an
// error, while `call_lines` yields one JSON object per answer, whose "answer" number tells which
// input line it belongs to and whose "error" or "value" holds the result.
class IpcCall : public ::testing::Test {
protected:
    // Shared by the calls of one test, so what one call stores can be read after a later one; the
    // dock test relies on this.
    test_support::TempDir home;

    // One command; its answer line and the events printed with it.
    Output call(const std::string& name, const std::string& args) {
        return test_support::ipc_call(home.path(), name, args);
    }

    // Several commands, one JSON line each, through --stdin.
    Output call_lines(const std::vector<std::string>& lines) {
        return test_support::ipc_call_lines(home.path(), lines);
    }
};

TEST_F(IpcCall, ArgumentDecodingAnswersWithTheShellsTexts) {
    struct Case {
        std::string name;
        std::string args;
        std::string answer;
    };
    // Names match exactly: case counts, and a trailing space is kept, which is why the third
    // answer shows two spaces before "not found". Missing keys are reported one at a time: with
    // `term` given the complaint is about `soundsLike`, while an array instead of an object lacks
    // `term` already. Numbers are not converted: 2.0 is refused although it is whole, and
    // 9223372036854775808, one above the largest i64, is an invalid value rather than an invalid
    // type.
    const std::vector<Case> cases = {
        {"get_settingz", "{}", "ERR:Command get_settingz not found"},
        {"Get_settings", "{}", "ERR:Command Get_settings not found"},
        {"get_settings ", "{}", "ERR:Command get_settings  not found"},
        {"add_dict_word", R"({"term":"Orlo"})",
         "ERR:invalid args `soundsLike` for command `add_dict_word`: command add_dict_word missing required key "
         "soundsLike"},
        {"add_dict_word", "[]",
         "ERR:invalid args `term` for command `add_dict_word`: command add_dict_word missing required key term"},
        {"set_fn_enabled", R"({"enabled":"true"})",
         "ERR:invalid args `enabled` for command `set_fn_enabled`: invalid type: string \"true\", expected a boolean"},
        {"get_history", R"({"limit":1.5})",
         "ERR:invalid args `limit` for command `get_history`: invalid type: floating point `1.5`, expected i64"},
        {"get_history", R"({"limit":2.0})",
         "ERR:invalid args `limit` for command `get_history`: invalid type: floating point `2.0`, expected i64"},
        {"get_history", R"({"limit":9223372036854775808})",
         "ERR:invalid args `limit` for command `get_history`: invalid value: integer `9223372036854775808`, expected "
         "i64"},
        {"get_history", R"({"limit":"50"})",
         "ERR:invalid args `limit` for command `get_history`: invalid type: string \"50\", expected i64"},
        {"export_audio", R"({"id":"x","format":5})",
         "ERR:invalid args `format` for command `export_audio`: invalid type: integer `5`, expected a string"},
        {"toggle_rule", R"({"id":"r1","enabled":1})",
         "ERR:invalid args `enabled` for command `toggle_rule`: invalid type: integer `1`, expected a boolean"},
    };
    for (const Case& c : cases) {
        Output output = call(c.name, c.args);
        // Must stop the test here, since `front()` on an empty vector is undefined.
        ASSERT_EQ(output.answers.size(), 1u) << c.name << " " << c.args;
        EXPECT_EQ(output.answers.front(), c.answer) << c.name << " " << c.args;
    }
}

TEST_F(IpcCall, ExtraKeysAndNullOptionalsBehaveAsAbsent) {
    // The two answers are compared with each other, not with a fixed text. "Limit" holds a string
    // on purpose: were keys matched without regard to case, it could be taken for `limit` and
    // refused as a wrong type.
    EXPECT_EQ(call("get_history", R"({"limit":5})").answers,
              call("get_history", R"({"limit":5,"offset":3,"Limit":"x"})").answers);
    EXPECT_EQ(call("export_audio", R"({"id":"e1"})").answers,
              call("export_audio", R"({"id":"e1","format":null,"quality":null,"fileStem":null})").answers);
}

TEST_F(IpcCall, StdinAnswersEveryLineOnce) {
    Output output = call_lines({
        R"({"cmd":"get_history","args":{"limit":"x"}})",
        R"({"cmd":"reveal_in_finder","args":{}})",
        R"({"cmd":"nope","args":{}})",
        "not json",
    });
    ASSERT_EQ(output.answers.size(), 4u);
    // Keyed by the answer's number, counted from 1, so the checks do not depend on the order in
    // which answers are printed. A repeated number would overwrite an entry, so four answers and
    // four map entries together prove that each line was answered once.
    std::map<int, Json> by_number;
    for (const auto& line : output.answers) {
        Json answer = Json::parse(line);
        by_number[answer.at("answer").get<int>()] = answer;
    }
    ASSERT_EQ(by_number.size(), 4u);
    EXPECT_EQ(by_number[1].at("error"),
              "invalid args `limit` for command `get_history`: invalid type: string \"x\", expected i64");
    EXPECT_EQ(by_number[2].at("cmd"), "reveal_in_finder");
    EXPECT_EQ(by_number[2].at("error"),
              "invalid args `path` for command `reveal_in_finder`: command reveal_in_finder missing required key path");
    EXPECT_EQ(by_number[3].at("error"), "Command nope not found");
    // The line that is not JSON still takes a number and gets an answer; the wording of its error
    // is left open.
    EXPECT_TRUE(by_number[4].contains("error"));
}

// `"x"` inside `levels` arrays.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "\"x\"" + std::string(levels, ']'); }

// The arguments object is the first of at most 128 levels. Deeper arguments are refused with the
// decoding text before anything copies them, also far beyond the bound; used and unused keys
// alike, by inline and task commands alike.
TEST_F(IpcCall, ArgumentsNestedTooDeepAreRefusedWithTheDecodingText) {
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    // The first two cases sit on either side of the bound: the arguments object plus 127 arrays
    // makes 128 levels, so decoding goes on to the type check and complains of a sequence; 128
    // arrays make 129 and are refused for depth. The error names the key that holds the deep
    // value, even when, as in the last case, `text` itself is fine.
    const std::vector<Case> cases = {
        {"reveal_in_finder", R"({"path":)" + nested(127) + "}",
         "invalid args `path` for command `reveal_in_finder`: invalid type: sequence, expected a string"},
        {"reveal_in_finder", R"({"path":)" + nested(128) + "}",
         "invalid args `path` for command `reveal_in_finder`: recursion limit exceeded"},
        {"copy_text", R"({"text":)" + nested(128) + "}",
         "invalid args `text` for command `copy_text`: recursion limit exceeded"},
        {"get_stats", R"({"extra":)" + nested(128) + "}",
         "invalid args `extra` for command `get_stats`: recursion limit exceeded"},
        {"reveal_in_finder", R"({"path":)" + nested(70'000) + "}",
         "invalid args `path` for command `reveal_in_finder`: recursion limit exceeded"},
        {"copy_text", R"({"text":"a","extra":)" + nested(70'000) + "}",
         "invalid args `extra` for command `copy_text`: recursion limit exceeded"},
    };
    std::vector<std::string> lines;
    // The enclosing command object does not count towards the bound: the first line is 129 levels
    // deep as a whole and still passes the depth check.
    for (const Case& c : cases) lines.push_back(R"({"cmd":")" + c.name + R"(","args":)" + c.args + "}");
    Output output = call_lines(lines);
    // After a failed run the answers are not read at all; the empty list then fails the size
    // check, which prints the program's error output.
    const auto answers = output.run.status == 0 ? output.answers_by_line(cases.size()) : std::vector<Json>();
    ASSERT_EQ(answers.size(), cases.size()) << output.run.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& answer = answers[i];
        // `value()` throws on anything but an object, so such an answer is turned into a text that
        // matches no case and the loop goes on.
        EXPECT_EQ(answer.is_object() ? answer.value("error", std::string()) : "(no answer)", cases[i].error)
            << cases[i].name << " " << i;
    }
    // A single call on the command line is decoded the same way.
    EXPECT_EQ(call("copy_text", R"({"text":)" + nested(50'000) + "}").answer(),
              "ERR:invalid args `text` for command `copy_text`: recursion limit exceeded");
}

std::size_t count_events(const Output& output, std::string_view name) {
    std::size_t n = 0;
    for (const Json& event : output.events) n += event.at("event") == name ? 1 : 0;
    return n;
}

TEST_F(IpcCall, TwoStartsInARowStartOneDictation) {
    // The second line leaves out "args" altogether, which must work like an empty object.
    Output output = call_lines({R"({"cmd":"start_recording","args":{}})", R"({"cmd":"start_recording"})"});
    ASSERT_EQ(output.answers.size(), 2u);
    // Both starts succeed with null, so the answers cannot tell the ignored one; the event count
    // below does.
    for (const auto& line : output.answers) EXPECT_EQ(Json::parse(line).at("value"), nullptr) << line;
    EXPECT_EQ(count_events(output, "session-started"), 1u);
    for (const Json& event : output.events) {
        if (event.at("event") != "session-started") continue;
        EXPECT_EQ(event.at("payload").at("session_seq"), 1);
        EXPECT_TRUE(event.at("payload").at("session_id").is_string());
    }
}

TEST_F(IpcCall, StopWithoutADictationAnswersNullAndSendsNothing) {
    Output output = call("stop_recording", "{}");
    EXPECT_EQ(output.answers, std::vector<std::string>{"null"});
    EXPECT_TRUE(output.events.empty());
}

TEST_F(IpcCall, DockVisibilityIsStoredAndAFlagGivenAsTextChangesNothing) {
    EXPECT_EQ(call("set_dock_visibility", R"({"visible":false})").answers, std::vector<std::string>{"null"});
    EXPECT_EQ(call("set_dock_visibility", R"({"visible":"true"})").answers,
              std::vector<std::string>{"ERR:invalid args `visible` for command `set_dock_visibility`: invalid type: "
                                       "string \"true\", expected a boolean"});
    // Opens the store directly instead of asking another command, so the check covers what was
    // really written. The refused second call asked for true, so "false" shows that its text was
    // neither converted nor stored.
    auto db = storage::db::Db::open(util::paths::store_in(util::paths::data_dir_under(home.path())));
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ((*db)->get_setting("show_dock"), "false");
}

}  // namespace
