#include "commands/model_download.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <asio/steady_timer.hpp>

#include "host/host.hpp"
#include "logging/log.hpp"
#include "state/app_state.hpp"
#include "util/private_files.hpp"
#include "util/process.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace commands {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{500};
constexpr std::size_t HASH_PIECE = 65'536;

// The one permit of the download: taken without waiting, given back when the download ends.
std::atomic<bool> MODEL_DOWNLOAD{false};

class Permit {
public:
    Permit() {
        bool expected = false;
        held_ = MODEL_DOWNLOAD.compare_exchange_strong(expected, true);
    }
    ~Permit() {
        if (held_) MODEL_DOWNLOAD.store(false);
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
};

// The stop flag shared by a download and its progress poller. The poller checks it and sends
// its value under the same lock the download takes to set it, so no progress value can follow
// the stop, however the threads interleave.
class StopFlag {
public:
    void stop() {
        std::scoped_lock hold(mutex_);
        stopped_ = true;
    }
    // Runs `send` unless the flag is set; whether it ran.
    template <class Send>
    bool unless_stopped(Send&& send) {
        std::scoped_lock hold(mutex_);
        if (stopped_) return false;
        send();
        return true;
    }

private:
    std::mutex mutex_;
    bool stopped_ = false;
};

// A progress event not queued (the shell going down) is one the page would not show anyway.
void emit_progress(host::Host& host, double percent) { (void)host.emit(MODEL_DOWNLOAD_PROGRESS, util::Json(percent)); }

// Every half second: the partial file's length as a percentage of the expected size, at most
// 99, until the download stops it. It only reads the length; it never opens the file.
class ProgressPoller : public std::enable_shared_from_this<ProgressPoller> {
public:
    ProgressPoller(std::shared_ptr<host::Host> host, fs::path partial, std::uint64_t size,
                   std::shared_ptr<StopFlag> stop)
            : host_(std::move(host)),
              partial_(std::move(partial)),
              size_(size),
              stop_(std::move(stop)),
              timer_(util::runtime::blocking_pool()) {}

    static void start(std::shared_ptr<host::Host> host, fs::path partial, std::uint64_t size,
                      std::shared_ptr<StopFlag> stop) {
        auto poller = std::make_shared<ProgressPoller>(std::move(host), std::move(partial), size, std::move(stop));
        asio::post(util::runtime::blocking_pool(), [poller] { poller->tick(); });
    }

private:
    void tick() {
        bool sent = stop_->unless_stopped([&] { emit_progress(*host_, percent()); });
        if (!sent) return;
        timer_.expires_after(PROGRESS_INTERVAL);
        timer_.async_wait([self = shared_from_this()](const std::error_code&) { self->tick(); });
    }

    double percent() const {
        std::error_code error;
        auto length = fs::file_size(partial_, error);
        if (error || size_ == 0) return 0.0;
        return std::min(static_cast<double>(length) / static_cast<double>(size_) * 100.0, 99.0);
    }

    std::shared_ptr<host::Host> host_;
    fs::path partial_;
    std::uint64_t size_;
    std::shared_ptr<StopFlag> stop_;
    asio::steady_timer timer_;
};

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of the open file as 64 lower-case hexadecimal characters, read in 64 KiB pieces.
util::Result<std::string> sha256_hex(std::ifstream& file) {
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return util::fail("SHA-256 başlatılamadı");
    std::vector<char> piece(HASH_PIECE);
    while (true) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        auto got = file.gcount();
        if (got > 0) EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got));
        if (file.eof()) break;
        if (!file) return util::fail("{}", util::errno_text(errno != 0 ? errno : EIO));
        if (got == 0) break;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return util::fail("SHA-256 hesaplanamadı");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0x0f];
    }
    return text;
}

// Whether the partial file is the correct model: its size first (a wrong size is not read),
// then its digest. An error while opening, sizing or reading is its text.
util::Result<bool> partial_matches(const fs::path& partial, const ModelSource& source) {
    errno = 0;
    std::ifstream file(partial, std::ios::binary);
    if (!file) return util::fail("{}", util::errno_text(errno != 0 ? errno : ENOENT));
    file.seekg(0, std::ios::end);
    auto size = file.tellg();
    if (size < 0) return util::fail("{}", util::errno_text(errno != 0 ? errno : EIO));
    if (static_cast<std::uint64_t>(size) != source.size) return false;
    file.seekg(0, std::ios::beg);
    auto digest = TRY(sha256_hex(file));
    return digest == source.sha256;
}

// The integrity check: a passing partial file is moved to the final name; a failing one is
// removed.
util::Result<> verify_and_move(const fs::path& partial, const fs::path& final_path, const ModelSource& source) {
    auto matches = partial_matches(partial, source);
    if (matches && *matches) {
        std::error_code error;
        fs::rename(partial, final_path, error);
        if (error) return util::fail("Doğrulanan model taşınamadı: {}", error.message());
        // Like every file of the data folder, the model is its owner's alone.
        fs::permissions(final_path, fs::perms::owner_read | fs::perms::owner_write, error);
        return {};
    }
    std::string detail = matches ? "" : fmt::format(" ({})", matches.error().message());
    std::error_code removal;
    fs::remove(partial, removal);
    if (removal) return util::fail("Model doğrulanamadı; geçici dosya silinemedi: {}", removal.message());
    return util::fail("Model doğrulanamadı: dosya boyutu veya SHA-256 eşleşmiyor{}. Tekrar indir.", detail);
}

// A partial file that already holds the whole size (or more) cannot be continued: the server
// refuses a range that starts at its end. It is checked as it is.
bool partial_is_complete(const fs::path& partial, std::uint64_t size) {
    std::error_code error;
    auto length = fs::file_size(partial, error);
    return !error && length >= size;
}

// What curl's commonest exit codes of a download mean, for the log.
constexpr std::pair<int, std::string_view> CURL_EXIT_REASONS[] = {
    {6, "sunucu adı çözülemedi"},
    {7, "sunucuya bağlanılamadı"},
    {22, "sunucu bir HTTP hatasıyla yanıtladı"},
    {23, "dosyaya yazılamadı"},
    {28, "zaman aşımı"},
    {35, "TLS bağlantısı kurulamadı"},
    {56, "veri alınamadı"},
    {60, "sunucu sertifikası doğrulanamadı"},
};

std::string curl_exit_reason(int status) {
    if (status < 0) return "curl bir sinyalle sonlandı";
    for (const auto& [code, reason] : CURL_EXIT_REASONS) {
        if (code == status) return fmt::format("curl {} koduyla bitti ({})", status, reason);
    }
    return fmt::format("curl {} koduyla bitti", status);
}

// The page shows the outermost message; curl's exit status is its cause, kept for the log.
util::Result<> fetch(const fs::path& partial, const ModelSource& source) {
    auto status = util::process::run_attached(
        {"curl", "-L", "-f", "--retry", "3", "-C", "-", "-o", util::unicode::lossy_utf8(partial.native()), source.url});
    if (!status) return util::fail("curl çalıştırılamadı: {}", status.error().message());
    if (*status != 0) {
        return std::unexpected(
            util::Error("Model indirilemedi (ağ hatası). Tekrar dene.", util::Error(curl_exit_reason(*status))));
    }
    return {};
}

}  // namespace

ModelSource published_model() {
    return {std::string(MODEL_DOWNLOAD_URL), MODEL_EXPECTED_SIZE, std::string(MODEL_EXPECTED_SHA256)};
}

util::Json model_status(state::AppState& state) {
    bool loaded = state.stt.with([](const std::optional<state::SpeechModel>& model) { return model.has_value(); });
    // Only a file the loader would take counts: another ggml file in the folder is never loaded.
    std::optional<std::string> found;
    if (auto path = state::find_model(state.models_dir)) found = util::unicode::lossy_utf8(path->filename().native());
    util::Json answer = util::Json::object();
    answer["present"] = loaded || found.has_value();
    answer["name"] = found ? util::Json(*found) : util::Json(nullptr);
    // Where a model file can be put by hand, and the names the loader takes, best first.
    answer["folder"] = util::unicode::lossy_utf8(state.models_dir.native());
    util::Json names = util::Json::array();
    for (const std::string_view name : state::MODEL_PREFERENCE) names.push_back(std::string(name));
    answer["names"] = std::move(names);
    return answer;
}

namespace {

util::Result<> download_and_load(const App& app, const ModelSource& source, const state::ModelLoader& load) {
    Permit permit;
    if (!permit.held()) return util::fail("Model indirme zaten sürüyor.");
    auto& state = *app.state;
    fs::path models_dir = state.models_dir;
    bool loaded = state.stt.with([](const std::optional<state::SpeechModel>& model) { return model.has_value(); });
    if (loaded) {
        emit_progress(*app.host, 100.0);
        return {};
    }
    if (auto made = util::private_files::create_folder(models_dir); !made) return util::fail(made.error());

    fs::path final_path = models_dir / MODEL_FILE_NAME;
    fs::path partial = models_dir / (std::string(MODEL_FILE_NAME) + ".part");
    auto stop = std::make_shared<StopFlag>();
    // However the download ends, the poller sends nothing more.
    struct StopOnExit {
        std::shared_ptr<StopFlag> flag;
        ~StopOnExit() { flag->stop(); }
    } stop_on_exit{stop};

    ProgressPoller::start(app.host, partial, source.size, stop);
    // This body already runs on the blocking pool, so curl, the check and the load run here, one
    // after another.
    auto fetched = partial_is_complete(partial, source.size) ? util::Result<>{} : fetch(partial, source);
    stop->stop();
    TRY(fetched);
    TRY(verify_and_move(partial, final_path, source));

    auto model = load(final_path);
    if (!model) return util::fail("Model yüklendi ama açılamadı: {}", model.error().message());
    state.stt.set(std::move(*model));
    emit_progress(*app.host, 100.0);
    return {};
}

}  // namespace

util::Result<> download_model(const App& app, const ModelSource& source, const state::ModelLoader& load) {
    auto done = download_and_load(app, source, load);
    // The page shows the outermost message only; the log keeps the whole reason.
    if (!done) logging::write("WARN", fmt::format("model indirilemedi: {}", done.error().chain(" — ")));
    return done;
}

}  // namespace commands
