#pragma once
// Page commands through orlo-ipc-call (the real router on a HOME of the test's own), in a
// process of its own per call: one command with its arguments, or several commands read from
// standard input and dispatched as the shell does. The output is split into the events the
// back end sent to the pages and the answer lines.
//
// Only test programs that are given ORLO_IPC_CALL (the program's path) include this header.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "util/json.hpp"

namespace test_support {

using IpcEnv = std::map<std::string, std::optional<std::string>>;

// What one run of orlo-ipc-call printed.
struct IpcOutput {
    ProgramResult run;
    std::vector<util::Json> events;    // the {"event":NAME,"payload":PAYLOAD} lines, in order
    std::vector<std::string> answers;  // every other line, in order

    // The last answer line: a single command's answer (its JSON value or "ERR:<text>").
    std::string answer() const { return answers.empty() ? std::string() : answers.back(); }

    // The answers of a run with standard input, by input line: element i is the parsed
    // {"answer":i+1,...} object, or null when that line got no answer.
    std::vector<util::Json> answers_by_line(std::size_t lines) const {
        std::vector<util::Json> by_line(lines);
        for (const std::string& line : answers) {
            util::Json parsed = util::Json::parse(line, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("answer")) continue;
            auto number = parsed["answer"].get<std::size_t>();
            EXPECT_TRUE(number >= 1 && number <= lines) << line;
            if (number >= 1 && number <= lines) by_line[number - 1] = std::move(parsed);
        }
        return by_line;
    }
};

inline IpcOutput split_ipc_output(ProgramResult run) {
    IpcOutput output{std::move(run), {}, {}};
    std::istringstream lines(output.run.out);
    for (std::string line; std::getline(lines, line);) {
        util::Json parsed = util::Json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("event")) {
            output.events.push_back(std::move(parsed));
        } else {
            output.answers.push_back(std::move(line));
        }
    }
    return output;
}

// Runs the program with `arguments` after "--home HOME"; it must end by itself with status 0.
inline IpcOutput run_ipc_call(const std::filesystem::path& home, std::vector<std::string> arguments, const IpcEnv& env,
                              const std::optional<std::filesystem::path>& input = std::nullopt) {
    std::vector<std::string> argv = {ORLO_IPC_CALL, "--home", home.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto run = run_program(argv, env, std::chrono::seconds(60), std::nullopt, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(run.timed_out) << run.err;
    return split_ipc_output(std::move(run));
}

// One command, `args` being its JSON arguments as text.
inline IpcOutput ipc_call(const std::filesystem::path& home, const std::string& name, const std::string& args,
                          const IpcEnv& env = {}) {
    return run_ipc_call(home, {name, args}, env);
}

// Several commands in one process: each line (normally {"cmd":NAME,"args":{...}}) goes to its
// standard input, through a file written into HOME.
inline IpcOutput ipc_call_lines(const std::filesystem::path& home, const std::vector<std::string>& lines,
                                const IpcEnv& env = {}) {
    const auto input = home / "calls.jsonl";
    {
        std::ofstream file(input, std::ios::trunc);
        for (const auto& line : lines) file << line << '\n';
    }
    return run_ipc_call(home, {"--stdin"}, env, input);
}

// One {"cmd":NAME,"args":ARGS} input line.
inline std::string ipc_line(const std::string& name, const util::Json& args = util::Json::object()) {
    util::Json line = util::Json::object();
    line["cmd"] = name;
    line["args"] = args;
    return line.dump();
}

}  // namespace test_support
