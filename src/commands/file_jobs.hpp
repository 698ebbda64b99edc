#pragma once
// Work of the main window on audio files rather than the microphone: a dropped file becomes a
// dictation of its own, a stored recording is transcribed again, and an exported file is shown
// in the file manager. The router runs them as tasks: a file dictation waits for its stages and
// its paste turn without holding a thread, the others block the thread that runs them.

#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/dictation.hpp"
#include "util/error.hpp"

namespace commands {

// Texts of the failures raised here.
inline constexpr std::string_view BUSY_RECORDING = "Orlo Sayl başka bir dikteyi kaydediyor";
inline constexpr std::string_view NO_MODEL = "Whisper modeli yüklü değil.";
inline constexpr std::string_view NO_RECORDING = "Bu dikteye ait ses kaydı yok.";
inline constexpr std::string_view NO_SPEECH = "Konuşma algılanmadı.";
inline constexpr std::string_view FILE_NOT_FOUND = "Dosya bulunamadı.";
inline constexpr std::string_view OUT_OF_MEMORY = "Ses dosyası için bellek yetmedi.";

// Trimmed clips of at most 8 s are decoded with a shorter encoder context.
inline constexpr std::size_t SHORT_CLIP_SAMPLES = 128'000;
inline constexpr std::int32_t SHORT_CLIP_AUDIO_CTX = 768;

// A dropped audio file as a dictation: refused while a dictation is starting or recording,
// otherwise a new current session already finishing runs the whole pipeline with the file as
// its source and pasting off. Answers the final text; a failure is also reported on the
// overlay and as "recording-error". A path that is not absolute is refused before anything
// starts. Start it with asio::co_spawn on the blocking pool; it never blocks a thread waiting
// for work that needs another of the pool's threads, however many run at once.
asio::awaitable<util::Result<std::string>> transcribe_file(App app, std::string path);

// The dictation of the session just created for a file: runs the pipeline and reports its
// failure, an allocation failure included.
asio::awaitable<util::Result<std::string>> run_file_job(App app, std::shared_ptr<state::DictationSession> session,
                                                        std::string path);

// Transcribes an entry's stored recording again with the current model, dictionary, rules and
// snippets, and rewrites its text, raw text and word count. Answers the new text.
util::Result<std::string> retranscribe(const App& app, const std::string& id);

// Shows the file selected in the desktop's file manager (FileManager1.ShowItems over the
// session bus), or opens its folder with xdg-open when no file manager answers. Does not wait
// for the file manager.
util::Result<void> reveal_in_finder(const std::string& path);

// Where reveal_in_finder goes; tests point it at a recorder. Empty texts keep the defaults
// ("org.freedesktop.FileManager1" and "xdg-open").
void set_reveal_targets(std::string bus_name, std::string opener);

}  // namespace commands
