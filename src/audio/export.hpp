#pragma once
// Conversion of stored recordings into other audio formats with external programs, and the
// names of the export formats. (The namespace is `export_` because `export` is a C++ keyword.)
//
// The system converter is Debian's ffmpeg at a fixed path; when it fails, an ffmpeg found in
// the usual tool folders or on PATH is tried with the caller's own ffmpeg arguments. Programs
// are always started with an argument vector, never through a shell, and paths are handed to
// ffmpeg as "file:" URLs so that a name beginning with "-" or holding a protocol prefix is
// only ever a file name.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/process.hpp"

namespace audio::export_ {

class ExportFormat {
public:
    enum Value : std::uint8_t { Wav = 0, M4a = 1, Flac = 2, Aiff = 3, Mp3 = 4 };

    constexpr ExportFormat(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // A format name or file extension: blanks and leading dots ignored, ASCII case ignored.
    static std::optional<ExportFormat> parse(std::string_view text);

private:
    Value value_;
};

// The system converter standing in for the platform's own audio converter.
inline constexpr std::string_view SYSTEM_CONVERTER = "/usr/bin/ffmpeg";

// A program and its arguments (the program name itself is not among them).
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// How a program ended, with everything it wrote.
struct Finished {
    bool exited = false;  // false: ended by a signal
    int status = 0;       // exit status, or the signal number
    std::string out;
    std::string err;
    bool success() const { return exited && status == 0; }
};

// Starts the program with standard input at end of file and waits for it, collecting its
// standard output and standard error. Fails only when it cannot be started (the system's error).
util::Result<Finished> execute(const Command& command);

// Runs a tool: "{name} çalıştırılamadı" when it cannot be started, "{name} başarısız" followed
// by ": " and the last line of its error output when it exits unsuccessfully.
util::Result<void> run(const Command& command, std::string_view name);

// The first of "/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin" and the PATH entries
// (an empty entry is the current folder) that holds `name` as an executable regular file.
std::optional<std::filesystem::path> find_tool(std::string_view name);

// As find_tool, over the given folders only.
std::optional<std::filesystem::path> find_tool_in(std::string_view name,
                                                  std::span<const std::filesystem::path> folders);

// Converts `input` into `output`: the system converter with the converter's file type
// ("WAVE", "m4af", "flac", "AIFF"), data format ("LEI24", "aac", "flac", "BEI16", ... with an
// optional "@rate") and up to two extra converter arguments ("-b" bit rate, "-c" channels);
// when that fails, the ffmpeg found by find_tool with `ffmpeg_args`.
util::Result<void> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                           std::string_view file_type, std::string_view data_format,
                           std::span<const std::string_view> extra_args, std::span<const std::string_view> ffmpeg_args);

// The ffmpeg arguments between input and output that do what the converter's file type, data
// format and extra arguments ask; an error for anything it does not know.
util::Result<std::vector<std::string>> converter_ffmpeg_args(std::string_view file_type, std::string_view data_format,
                                                             std::span<const std::string_view> extra_args);

// A path as a positional argument of a program that reads every argument beginning with "-"
// as an option (lame has no "--"): such a relative path gains a leading "./".
std::string path_argument(const std::filesystem::path& path);

// The sample rate in a FLAC file's STREAMINFO block; none when the file is shorter than
// 21 bytes or does not start with "fLaC".
std::optional<std::uint32_t> flac_sample_rate(const std::filesystem::path& path);

// An audio file the user gives (a dropped file, the command line's file) before it is converted:
// refused with NOT_A_FILE_TEXT when the path is no regular file, and as wav::check_audio_header
// refuses a header that declares a rate out of bounds, more data than the file holds or more than
// four hours at 16 kHz. A path that cannot be examined passes; its conversion reports it.
util::Result<void> check_speech_input(const std::filesystem::path& input);

// Whether convert_to_speech_wav failed because its input is no container it may read.
bool refused_container(const util::process::Output& finished);

// How long the conversion of an input of `input_bytes` may take: 60 s, or 4 s per MiB when that
// is longer, unless set_conversion_bound changed it.
std::chrono::milliseconds conversion_bound(std::uint64_t input_bytes);

// conversion_bound of the file's size (of 0 bytes when it cannot be had).
std::chrono::milliseconds conversion_bound_of(const std::filesystem::path& input);

// Changes the bound (for tests, which must not wait a minute for a conversion that never ends).
void set_conversion_bound(std::chrono::milliseconds minimum, std::chrono::milliseconds per_mebibyte);

// The ffmpeg demuxers a file the user gives may be read with: ordinary audio and video
// containers. A concat list (ffconcat), a playlist (HLS, DASH), an image sequence or a session
// description would make the converter read other files or addresses than the one given.
inline constexpr std::string_view SPEECH_INPUT_DEMUXERS =
    "aac,ac3,aiff,amr,amrnb,amrwb,ape,asf,au,avi,caf,dts,eac3,flac,flv,matroska,mlp,mov,mp3,mpc,mpc8,mpeg,mpegts,"
    "mxf,nut,ogg,rm,truehd,tta,voc,w64,wav,wv";

// The refusal of a file that is no ordinary audio or video container.
inline constexpr std::string_view NOT_A_CONTAINER_TEXT =
    "Ses ya da video dosyası değil (oynatma listeleri ve birleştirme listeleri okunmaz)";

// Converts an audio file the user gave into a 16 kHz, mono, 16-bit WAV at `output` with
// `program` (ffmpeg, looked up on PATH when it has no folder). The input is read only as a local
// file with one of SPEECH_INPUT_DEMUXERS (refused_container tells that refusal). Its output stops
// one second past four hours, so the reader can tell a longer input without the conversion
// writing more; it is killed at conversion_bound of the input's size and ends with this process.
// Fails only when the program cannot be started.
util::Result<util::process::Output> convert_to_speech_wav(const std::string& program,
                                                          const std::filesystem::path& input,
                                                          const std::filesystem::path& output);

}  // namespace audio::export_
