/*
 * Turns format names into ExportFormat values, runs external converters and reads the sample rate
 * of FLAC files. convert tries the fixed system ffmpeg first, with arguments translated by
 * converter_ffmpeg_args, and then the ffmpeg from find_tool with the caller's arguments. Both
 * attempts go through run and execute, which spawn the program, read both its output streams to
 * the end and only then collect its exit status. Audio given by the user takes another path,
 * convert_to_speech_wav, where util::process::run_bounded gets a time limit that grows with the
 * file. The two values behind that limit are the only mutable state shared between calls, and a
 * mutex guards them.
 */
#include "audio/export.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/wav.hpp"
#include "util/fd.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

// POSIX leaves this declaration to the program; execute passes it on so that children run with
// this process's environment.
extern char** environ;

namespace audio::export_ {

// ---------------------------------------------------------------------------------------------
// Formats

std::optional<ExportFormat> ExportFormat::parse(std::string_view text) {
    // Blanks go before dots, so " .WAV " is read as "wav", while ". wav" keeps its inner blank and
    // matches nothing.
    std::string_view name = util::unicode::trim(text);
    while (name.starts_with('.')) name.remove_prefix(1);
    std::string lowered(name);
    // Lowering by hand keeps the result independent of the process locale; bytes outside A to Z
    // pass unchanged.
    std::ranges::transform(lowered, lowered.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });

    // The array size must equal the number of rows: a spare element would hold an empty name, and
    // text of nothing but dots would then match it.
    static constexpr std::array<std::pair<std::string_view, ExportFormat::Value>, 8> NAMES{{
        {"wav", Wav},
        {"wave", Wav},
        {"m4a", M4a},
        {"aac", M4a},
        {"flac", Flac},
        {"aif", Aiff},
        {"aiff", Aiff},
        {"mp3", Mp3},
    }};
    for (const auto& [known, format] : NAMES) {
        if (lowered == known) return ExportFormat(format);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Running programs

namespace {

using Fd = util::UniqueFd;

struct Pipe {
    Fd read;
    Fd write;
};

util::Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a program started from another thread at that
    // moment cannot inherit a write end and hold back the end of file that drain_pipes waits for.
    if (::pipe2(fds, O_CLOEXEC) != 0) return util::fail(util::Error(util::errno_text(errno)));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn file actions and their release.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    // A copy could share whatever the initialised object allocated, and both destructors would
    // then release it.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Reads both pipes to their end at once, so that a child filling one of them never blocks.
void drain_pipes(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
    // poll skips negative descriptors, so setting an entry to -1 retires that stream for poll and
    // for the loop condition alike. The descriptor itself stays open and still belongs to the
    // caller.
    std::array<pollfd, 2> polls{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&out, &err};
    char buffer[8'192];
    while (polls[0].fd >= 0 || polls[1].fd >= 0) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < polls.size(); ++i) {
            // Testing for any event, not just POLLIN, matters: a pipe whose writer has gone may
            // report only POLLHUP. It must still reach read, whose 0 retires the entry; otherwise
            // the loop would spin.
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
            // An interrupted read leaves the entry in place, and the next poll reports it again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                polls[i].fd = -1;  // end of output (or an error that ends it)
                continue;
            }
            // Each turn takes at most one buffer per stream, so 20,000 bytes need at least three
            // turns and neither stream starves the other.
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

// The last line of a tool's error output, as shown after "başarısız: ".
std::string last_error_line(std::string_view err) {
    // Kept in a named variable because the views below point into it; only the returned string is
    // a copy.
    const std::string text = util::unicode::lossy_utf8(err);
    std::string_view trimmed = util::unicode::trim(text);
    // The search runs on trimmed text because error output normally ends in a newline: "a\nb\n"
    // gives "b", where the untrimmed text would give an empty line. Blank output gives an empty
    // string, which run checks for.
    const std::size_t newline = trimmed.rfind('\n');
    std::string_view line = newline == std::string_view::npos ? trimmed : trimmed.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

// The order is spawn, release the write ends, drain, wait. Waiting before draining could hang: a
// child blocked on a full pipe never exits. The program must be a path, since posix_spawn does not
// search PATH.
util::Result<Finished> execute(const Command& command) {
    Pipe out = TRY(make_pipe());
    Pipe err = TRY(make_pipe());

    // The child carries these out in the order they are added. The copies made by dup2 lose the
    // close-on-exec flag, so only descriptors 1 and 2 survive into the program, not the original
    // pipe ends.
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);

    // posix_spawn wants writable char pointers, hence the copies of the const command. The
    // pointers lead into program and args, so neither may be changed or resized before the call;
    // the null pointer ends the list.
    std::vector<char*> argv;
    std::string program = command.program.native();
    argv.push_back(program.data());
    std::vector<std::string> args = command.args;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The error comes back as the return value; errno is not the place to look for it.
    const int spawn_error = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (spawn_error != 0) return util::fail(util::Error(util::errno_text(spawn_error)));

    // Only the child keeps the write ends; the reads see end of file when it exits.
    out.write.reset();
    err.write.reset();
    Finished finished;
    drain_pipes(out.read, err.read, finished.out, finished.err);

    int status = 0;
    // A signal handled by this process may interrupt the wait, which is then repeated; giving up
    // would leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return util::fail(util::Error(util::errno_text(errno)));
    }
    // The two cases need different macros, and exited tells the numbers apart: exit status 9 gives
    // true and 9, death by signal 9 gives false and 9.
    finished.exited = WIFEXITED(status);
    finished.status = finished.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return finished;
}

// Keeps a failed start apart from a failed run. With the name "ffmpeg", error output "x\nNo such
// file\n" becomes "ffmpeg başarısız: No such file"; a tool that dies without a word gives the
// message without a colon.
util::Result<void> run(const Command& command, std::string_view name) {
    util::Result<Finished> finished = execute(command);
    if (!finished) return util::fail(std::move(finished).error().context(fmt::format("{} çalıştırılamadı", name)));
    if (finished->success()) return {};
    const std::string line = last_error_line(finished->err);
    if (line.empty()) return util::fail("{} başarısız", name);
    return util::fail("{} başarısız: {}", name, line);
}

// ---------------------------------------------------------------------------------------------
// Finding tools

std::optional<std::filesystem::path> find_tool_in(std::string_view name,
                                                  std::span<const std::filesystem::path> folders) {
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path candidate = folder / name;
        struct stat info {};
        // stat follows symbolic links, so a link to an executable counts and a dangling one is
        // passed over like a missing file.
        if (::stat(candidate.c_str(), &info) != 0) continue;
        // Folders usually carry execute bits too, hence the test for a regular file. Any one of
        // the three bits is enough, so a hit does not prove that this user may run the file;
        // execute reports that case.
        if (S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_tool(std::string_view name) {
    std::vector<std::filesystem::path> folders{"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"};
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        // The break comes after the entry is stored, so the last one is kept. "/usr/bin::/bin"
        // adds "/usr/bin", "." and "/bin"; a PATH that is set but empty adds just ".".
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            folders.emplace_back(entry.empty() ? std::string_view(".") : entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return find_tool_in(name, folders);
}

// ---------------------------------------------------------------------------------------------
// Conversion

namespace {

// ffmpeg reads a bare argument as an option when it starts with "-" and as a protocol URL when
// it starts with "name:"; the file protocol takes the rest as the file name, whatever it holds.
std::string ffmpeg_file(const std::filesystem::path& path) { return "file:" + path.native(); }

// The views refer to string literals, so a result of translate stays valid for the whole run.
struct Translation {
    std::string_view converter;
    std::string_view ffmpeg;
};

// Converter file types and the ffmpeg muxers that write the same containers.
constexpr std::array<Translation, 6> FILE_TYPES{{
    {"WAVE", "wav"},
    {"m4af", "ipod"},
    {"flac", "flac"},
    {"AIFF", "aiff"},
    {"AIFC", "aiff"},
    {"caff", "caf"},
}};

// Converter data formats and the ffmpeg encoders that write the same samples.
constexpr std::array<Translation, 13> DATA_FORMATS{{
    {"LEI16", "pcm_s16le"},
    {"LEI24", "pcm_s24le"},
    {"LEI32", "pcm_s32le"},
    {"LEF32", "pcm_f32le"},
    {"BEI16", "pcm_s16be"},
    {"BEI24", "pcm_s24be"},
    {"BEI32", "pcm_s32be"},
    {"BEF32", "pcm_f32be"},
    {"UI8", "pcm_u8"},
    {"aac", "aac"},
    {"flac", "flac"},
    {"alac", "alac"},
    {"ulaw", "pcm_mulaw"},
}};

// Matching is exact and case-sensitive: "flac" is found, "FLAC" is not.
std::optional<std::string_view> translate(std::span<const Translation> table, std::string_view name) {
    for (const Translation& row : table) {
        if (row.converter == name) return row.ffmpeg;
    }
    return std::nullopt;
}

// Refusing empty text matters for "LEI16@", whose rate is the empty remainder. Signs and decimal
// points are refused as well, so an accepted value can never look like another option.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Every part is checked before a list is returned, so an unknown name yields an error and no
// partial arguments. "WAVE", "LEI16@16000" and the extras "-c", "1" give "-ar 16000 -ac 1 -c:a
// pcm_s16le -f wav".
util::Result<std::vector<std::string>> converter_ffmpeg_args(std::string_view file_type, std::string_view data_format,
                                                             std::span<const std::string_view> extra_args) {
    const auto muxer = translate(FILE_TYPES, file_type);
    if (!muxer) return util::fail("desteklenmeyen dosya türü: {}", file_type);

    // A data format may carry the target rate: "LEI16@16000".
    const std::size_t at = data_format.find('@');
    // Without an "@", at is npos and substr takes the whole text.
    const std::string_view codec_name = data_format.substr(0, at);
    const auto codec = translate(DATA_FORMATS, codec_name);
    if (!codec) return util::fail("desteklenmeyen veri biçimi: {}", data_format);

    std::vector<std::string> args;
    if (at != std::string_view::npos) {
        const std::string_view rate = data_format.substr(at + 1);
        if (!all_digits(rate)) return util::fail("desteklenmeyen veri biçimi: {}", data_format);
        args.insert(args.end(), {"-ar", std::string(rate)});
    }
    // Options come in pairs. The length test stands first, so an option without a value is refused
    // before its missing neighbour is read.
    for (std::size_t i = 0; i < extra_args.size(); i += 2) {
        if (i + 1 >= extra_args.size() || !all_digits(extra_args[i + 1])) {
            return util::fail("desteklenmeyen dönüştürücü seçeneği: {}", extra_args[i]);
        }
        if (extra_args[i] == "-b") {
            args.insert(args.end(), {"-b:a", std::string(extra_args[i + 1])});
        } else if (extra_args[i] == "-c") {
            args.insert(args.end(), {"-ac", std::string(extra_args[i + 1])});
        } else {
            return util::fail("desteklenmeyen dönüştürücü seçeneği: {}", extra_args[i]);
        }
    }
    args.insert(args.end(), {"-c:a", std::string(*codec), "-f", std::string(*muxer)});
    return args;
}

namespace {

// Position decides meaning for ffmpeg: options between the input and the output apply to the
// output, so args must sit there. With standard input off it cannot ask about an existing output,
// and "-y" replaces it. Logging errors only helps the last line of error output, which run quotes,
// to be a real cause.
Command ffmpeg_command(const std::filesystem::path& program, const std::filesystem::path& input,
                       const std::filesystem::path& output, std::span<const std::string> args) {
    Command command{program, {"-nostdin", "-loglevel", "error", "-y", "-i", ffmpeg_file(input)}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.args.push_back(ffmpeg_file(output));
    return command;
}

util::Result<void> run_system_converter(const std::filesystem::path& input, const std::filesystem::path& output,
                                        std::string_view file_type, std::string_view data_format,
                                        std::span<const std::string_view> extra_args) {
    util::Result<std::vector<std::string>> args = converter_ffmpeg_args(file_type, data_format, extra_args);
    // An untranslatable request is worded like a failed run, so convert handles both alike and
    // still tries the fallback.
    if (!args) return util::fail("ffmpeg başarısız: {}", args.error().message());
    return run(ffmpeg_command(std::filesystem::path(SYSTEM_CONVERTER), input, output, *args), "ffmpeg");
}

}  // namespace

util::Result<void> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                           std::string_view file_type, std::string_view data_format,
                           std::span<const std::string_view> extra_args,
                           std::span<const std::string_view> ffmpeg_args) {
    // This can be the system converter again when PATH lists its folder; the second attempt then
    // differs only in its arguments.
    const std::optional<std::filesystem::path> fallback = find_tool("ffmpeg");

    const util::Result<void> converted = run_system_converter(input, output, file_type, data_format, extra_args);
    // ffmpeg may end with success when the disk filled up under it; whatever it wrote on a
    // full disk is not trusted, and no fallback can do better there.
    const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : ".";
    // An output such as "out.wav" has no parent folder, so the current one is examined. This test
    // must precede the return on success below.
    if (util::private_files::no_space_left(folder))
        return util::fail("{}", util::private_files::disk_full_text(folder));
    if (converted) return {};
    if (!fallback) return util::fail("{}; ffmpeg yedeği bulunamadı", converted.error().message());

    const std::vector<std::string> args(ffmpeg_args.begin(), ffmpeg_args.end());
    // Anything the first attempt left at the output path is overwritten, because ffmpeg_command
    // passes "-y".
    const util::Result<void> fell_back = run(ffmpeg_command(*fallback, input, output, args), "ffmpeg");
    if (fell_back) return {};
    // Both causes are reported, since the first may explain more than the second.
    return util::fail("{}; ffmpeg yedeği de başarısız: {}", converted.error().message(), fell_back.error().message());
}

// ---------------------------------------------------------------------------------------------
// Audio files given by the user

namespace {

// Guards the two values below as a pair, so a reader never combines an old minimum with a new
// rate.
std::mutex bound_mutex;
std::chrono::milliseconds bound_minimum = std::chrono::seconds(60);
std::chrono::milliseconds bound_per_mebibyte = std::chrono::seconds(4);

}  // namespace

util::Result<void> check_speech_input(const std::filesystem::path& input) {
    struct stat info {};
    if (::stat(input.c_str(), &info) != 0) return {};
    // Tested before the header is looked at, because opening a named pipe for reading can block
    // until a writer appears.
    if (!S_ISREG(info.st_mode)) return util::fail("{}", wav::NOT_A_FILE_TEXT);
    return wav::check_audio_header(input);
}

// The verdict rests on the wording of ffmpeg's error output, so convert_to_speech_wav must keep a
// log level that shows errors.
bool refused_container(const util::process::Output& finished) {
    // ffmpeg's own words when the probed demuxer is not among those allowed.
    return !finished.success && !finished.timed_out &&
           finished.err.find("Format not on whitelist") != std::string::npos;
}

std::chrono::milliseconds conversion_bound(std::uint64_t input_bytes) {
    std::scoped_lock lock(bound_mutex);
    constexpr std::uint64_t MEBIBYTE = 1 << 20;
    // Only whole mebibytes count. With the initial values, 15 MiB gives 60 s, equal to the
    // minimum, and 100 MiB gives 400 s. The quotient is below 2^44, so the cast cannot overflow.
    const auto by_size = bound_per_mebibyte * static_cast<std::int64_t>(input_bytes / MEBIBYTE);
    return std::max(bound_minimum, by_size);
}

std::chrono::milliseconds conversion_bound_of(const std::filesystem::path& input) {
    std::error_code unknown;
    const auto size = std::filesystem::file_size(input, unknown);
    // On failure file_size returns the largest possible value, which would give an enormous bound;
    // counting it as 0 bytes gives the minimum.
    return conversion_bound(unknown ? 0 : size);
}

void set_conversion_bound(std::chrono::milliseconds minimum, std::chrono::milliseconds per_mebibyte) {
    std::scoped_lock lock(bound_mutex);
    bound_minimum = minimum;
    bound_per_mebibyte = per_mebibyte;
}

util::Result<util::process::Output> convert_to_speech_wav(const std::string& program,
                                                          const std::filesystem::path& input,
                                                          const std::filesystem::path& output) {
    const std::string longest = std::to_string(wav::MAX_SPEECH_SECONDS + 1);
    // Both whitelists stand before "-i" and so restrict the input, and "file" matches the prefix
    // that ffmpeg_file adds. "-t" stands after it and so limits what is written. A conversion that
    // ran and failed is still a value here, so the caller must look at success in the output.
    return util::process::run_bounded({program,
                                       "-nostdin",
                                       "-loglevel",
                                       "error",
                                       "-y",
                                       "-protocol_whitelist",
                                       "file",
                                       "-format_whitelist",
                                       std::string(SPEECH_INPUT_DEMUXERS),
                                       "-i",
                                       ffmpeg_file(input),
                                       "-t",
                                       longest,
                                       "-ac",
                                       "1",
                                       "-ar",
                                       "16000",
                                       "-c:a",
                                       "pcm_s16le",
                                       "-f",
                                       "wav",
                                       ffmpeg_file(output)},
                                      conversion_bound_of(input));
}

std::string path_argument(const std::filesystem::path& path) {
    // "-a.flac" becomes "./-a.flac"; an absolute path starts with "/" and is never changed.
    if (path.native().starts_with('-')) return "./" + path.native();
    return path.native();
}

std::optional<std::uint32_t> flac_sample_rate(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The marker takes 4 bytes, the block header 4 and the block and frame sizes 10, which puts
    // the rate at byte 18. For 44,100 Hz the bytes are 0x0A, 0xC4 and a high half of 4: 40,960 +
    // 3,136 + 4. Unsigned elements keep 0xC4 from turning negative.
    std::array<unsigned char, 21> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    if (head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C') return std::nullopt;
    // STREAMINFO: the sample rate is the 20 bits from byte 18 on.
    return static_cast<std::uint32_t>(head[18]) << 12 | static_cast<std::uint32_t>(head[19]) << 4 |
           static_cast<std::uint32_t>(head[20]) >> 4;
}

}  // namespace audio::export_
