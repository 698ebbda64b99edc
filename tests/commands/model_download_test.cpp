// The speech-model download against a loopback server publishing a small file, with the real
// curl, the real models folder and the application's shared state; the model loader is scripted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "commands/model_download.hpp"
#include "commands/support/model_server.hpp"
#include "state/app_state.hpp"
#include "support/recording_host.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ModelServer;
using test_support::RecordingHost;

// The published file of these tests: 200,000 bytes that are not all alike.
std::string model_bytes() {
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
}

class Heard final : public audio::streaming::Transcriber {
public:
    util::Result<std::string> decode(std::span<const float>, std::string_view, std::string_view,
                                     const speech::stt::SttOptions&) const override {
        return std::string();
    }
};

class ModelDownload : public ::testing::Test {
protected:
    void SetUp() override {
        auto data = home_.path() / "data";
        fs::create_directories(data);
        auto none = [](const fs::path&) -> util::Result<state::SpeechModel> { return util::fail("model yok"); };
        auto created = state::AppState::create(data / "models/ggml-none.bin", data / "models",
                                               util::paths::store_in(data), data / "audio", none);
        ASSERT_TRUE(created) << created.error().message();
        state_ = *created;
        app_ = {host_, state_};
    }

    fs::path models() const { return state_->models_dir; }
    fs::path final_file() const { return models() / "ggml-large-v3-turbo-q5_0.bin"; }
    fs::path partial() const { return models() / "ggml-large-v3-turbo-q5_0.bin.part"; }

    void write_partial(const std::string& bytes) {
        fs::create_directories(models());
        test_support::write_file(partial(), bytes);
    }

    commands::ModelSource source() const { return {server_.url(), bytes_.size(), sha256_hex(bytes_)}; }

    // Loads whatever file it is given, naming the model after it.
    state::ModelLoader loader() {
        return [this](const fs::path& path) -> util::Result<state::SpeechModel> {
            loaded_from_.push_back(path);
            return state::SpeechModel{std::make_shared<Heard>(), path.filename().string()};
        };
    }

    util::Result<> download() { return commands::download_model(app_, source(), loader()); }

    std::vector<double> progress() const {
        std::vector<double> values;
        for (const auto& event : host_->events()) {
            if (event.name == "model-download-progress") values.push_back(event.payload.get<double>());
        }
        return values;
    }

    // Progress as the pages must see it: values of at most 99, then exactly one 100, last.
    void expect_progress_ends_with_one_hundred() const {
        auto values = progress();
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), 100.0);
        EXPECT_EQ(std::ranges::count(values, 100.0), 1);
        for (std::size_t i = 0; i + 1 < values.size(); ++i) EXPECT_LE(values[i], 99.0) << i;
    }

    // The log lines the download writes go to this test's own HOME.
    std::string log() const {
        auto path = util::paths::log_file();
        return path && fs::exists(*path) ? test_support::read_file(*path) : std::string();
    }

    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::shared_ptr<state::AppState> state_;
    commands::App app_;
    const std::string bytes_ = model_bytes();
    ModelServer server_{bytes_};
    std::vector<fs::path> loaded_from_;
};

// The answer's folder and the names the loader takes, as the pages show them for a model put by hand.
std::string status_tail(const fs::path& models) {
    util::Json names = util::Json::array();
    for (const std::string_view name : state::MODEL_PREFERENCE) names.push_back(std::string(name));
    return ",\"folder\":" + util::Json(models.string()).dump() + ",\"names\":" + names.dump() + "}";
}

TEST_F(ModelDownload, FetchesChecksLoadsAndReportsProgress) {
    auto status = commands::model_status(*state_);
    EXPECT_EQ(status.dump(), R"({"present":false,"name":null)" + status_tail(models()));

    auto done = download();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(test_support::read_file(final_file()), bytes_);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(loaded_from_, std::vector<fs::path>{final_file()});
    auto model = state_->stt.get();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->model_file, "ggml-large-v3-turbo-q5_0.bin");
    expect_progress_ends_with_one_hundred();
    EXPECT_EQ(server_.ranges().size(), 1u);
    EXPECT_EQ(commands::model_status(*state_).dump(),
              R"({"present":true,"name":"ggml-large-v3-turbo-q5_0.bin")" + status_tail(models()));

    // With a model loaded a call only says so: one more 100, nothing fetched or loaded.
    ASSERT_TRUE(download());
    EXPECT_EQ(progress().back(), 100.0);
    EXPECT_EQ(std::ranges::count(progress(), 100.0), 2);
    EXPECT_EQ(server_.ranges().size(), 1u);
    EXPECT_EQ(loaded_from_.size(), 1u);
}

TEST_F(ModelDownload, AHalfPartialFileIsContinuedAndItsLengthIsTheFirstProgress) {
    write_partial(bytes_.substr(0, bytes_.size() / 2));
    server_.hold(true);
    auto running = std::async(std::launch::async, [&] { return download(); });
    ASSERT_TRUE(server_.wait_for_requests(1));
    // The server answers nothing yet, so the partial file still holds exactly its half.
    ASSERT_TRUE(host_->wait_for_event("model-download-progress", 1, 60s));
    EXPECT_EQ(progress().front(), 50.0);
    server_.hold(false);
    auto done = running.get();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(server_.ranges(), std::vector<std::string>{"bytes=100000-"});
    EXPECT_EQ(test_support::read_file(final_file()), bytes_);
    expect_progress_ends_with_one_hundred();
}

TEST_F(ModelDownload, ASecondCallWhileOneRunsIsRefusedAndTheFirstFinishes) {
    server_.hold(true);
    auto first = std::async(std::launch::async, [&] { return download(); });
    ASSERT_TRUE(server_.wait_for_requests(1));
    auto second = download();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Model indirme zaten sürüyor.");
    server_.hold(false);
    auto done = first.get();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(server_.ranges().size(), 1u);
    EXPECT_TRUE(state_->stt.get());
}

TEST_F(ModelDownload, AFileThatIsNotTheModelIsRemovedWithItsText) {
    struct Case {
        std::string name;
        std::string served;
        bool partial_complete;  // the partial already holds the served bytes: curl is not run
    };
    std::string one_wrong_byte = bytes_;
    one_wrong_byte[123'456] ^= 0x01;
    const std::vector<Case> cases = {
        {"one wrong byte, fetched", one_wrong_byte, false},
        {"one byte short, fetched", bytes_.substr(0, bytes_.size() - 1), false},
        {"one wrong byte, already complete", one_wrong_byte, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelServer server(c.served);
        if (c.partial_complete) write_partial(c.served);
        auto done = commands::download_model(app_, {server.url(), bytes_.size(), sha256_hex(bytes_)}, loader());
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), "Model doğrulanamadı: dosya boyutu veya SHA-256 eşleşmiyor. Tekrar indir.");
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_FALSE(fs::exists(final_file()));
        EXPECT_EQ(server.ranges().size(), c.partial_complete ? 0u : 1u);
    }
    EXPECT_TRUE(loaded_from_.empty());
    EXPECT_FALSE(state_->stt.get());
    EXPECT_EQ(std::ranges::count(progress(), 100.0), 0);
}

TEST_F(ModelDownload, AnHttpErrorKeepsThePartialFileForTheNextCall) {
    const std::string half = bytes_.substr(0, bytes_.size() / 2);
    write_partial(half);
    server_.set_missing(true);
    auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Model indirilemedi (ağ hatası). Tekrar dene.");
    EXPECT_EQ(test_support::read_file(partial()), half);
    EXPECT_FALSE(state_->stt.get());
    // The log says why: curl's own status for the server's refusal.
    EXPECT_THAT(log(), testing::HasSubstr("[WARN] model indirilemedi: Model indirilemedi (ağ hatası). Tekrar dene. — "
                                          "curl 22 koduyla bitti (sunucu bir HTTP hatasıyla yanıtladı)\n"));

    // The permit was given back, and the next call continues the same partial file.
    server_.set_missing(false);
    auto done = download();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(server_.ranges(), (std::vector<std::string>{"bytes=100000-", "bytes=100000-"}));
    EXPECT_EQ(test_support::read_file(final_file()), bytes_);
}

TEST_F(ModelDownload, ACompletePartialFileIsCheckedWithoutAskingTheServer) {
    write_partial(bytes_);
    auto done = download();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(server_.ranges().empty());
    EXPECT_EQ(test_support::read_file(final_file()), bytes_);
    EXPECT_FALSE(fs::exists(partial()));
    expect_progress_ends_with_one_hundred();
}

TEST_F(ModelDownload, FailuresOfTheProgramAndOfTheLoadSayWhatFailed) {
    {
        test_support::TempDir empty;
        test_support::ScopedEnv path("PATH", empty.path().string());
        write_partial("yarım");
        auto done = download();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), "curl çalıştırılamadı: No such file or directory");
        EXPECT_THAT(log(),
                    testing::HasSubstr("[WARN] model indirilemedi: curl çalıştırılamadı: No such file or directory\n"));
        EXPECT_EQ(test_support::read_file(partial()), "yarım");
        fs::remove(partial());
    }
    auto refused = commands::download_model(
        app_, source(), [](const fs::path&) -> util::Result<state::SpeechModel> { return util::fail("bozuk model"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Model yüklendi ama açılamadı: bozuk model");
    EXPECT_THAT(log(), testing::HasSubstr("[WARN] model indirilemedi: Model yüklendi ama açılamadı: bozuk model\n"));
    EXPECT_EQ(test_support::read_file(final_file()), bytes_);
    EXPECT_FALSE(state_->stt.get());
    EXPECT_EQ(std::ranges::count(progress(), 100.0), 0);
}

TEST_F(ModelDownload, StatusCountsOnlyAFileTheLoaderWouldTakeAndNeverThePartialOne) {
    struct Case {
        std::vector<std::string> files;
        bool loaded;
        std::string answer;  // without the closing folder and names
    };
    const std::vector<Case> cases = {
        {{}, false, R"({"present":false,"name":null)"},
        {{"ggml-large-v3-turbo-q5_0.bin.part", "notes.txt", "ggml-x.gguf"}, false, R"({"present":false,"name":null)"},
        {{}, true, R"({"present":true,"name":null)"},
        {{"ggml-base.bin"}, false, R"({"present":true,"name":"ggml-base.bin")"},
        // A ggml file of a size the loader never picks is no model for it.
        {{"ggml-tiny.bin"}, false, R"({"present":false,"name":null)"},
        {{"ggml-tiny.bin", "ggml-base.bin.part"}, false, R"({"present":false,"name":null)"},
        {{"ggml-tiny.bin"}, true, R"({"present":true,"name":null)"},
        // A folder named like a model file is none ("name/" makes a folder).
        {{"ggml-base.bin/"}, false, R"({"present":false,"name":null)"},
        {{"ggml-large-v3.bin/", "ggml-small.bin"}, false, R"({"present":true,"name":"ggml-small.bin")"},
        // With several, the one the loader takes: the first of the preference list.
        {{"ggml-base.bin", "ggml-tiny.bin", "ggml-small.bin"}, false, R"({"present":true,"name":"ggml-small.bin")"},
    };
    for (const auto& c : cases) {
        fs::remove_all(models());
        for (const auto& file : c.files) {
            fs::create_directories(models());
            if (file.ends_with('/')) {
                fs::create_directory(models() / file);
            } else {
                test_support::write_file(models() / file, "x");
            }
        }
        if (c.loaded) {
            state_->stt.set(state::SpeechModel{std::make_shared<Heard>(), "ggml-elsewhere.bin"});
        } else {
            state_->stt.set(std::nullopt);
        }
        EXPECT_EQ(commands::model_status(*state_).dump(), c.answer + status_tail(models()))
            << testing::PrintToString(c.files);
    }
}

// The end of the application ends a running curl: the download runs in a process of its own,
// which the test kills while the server holds curl's answer.
TEST_F(ModelDownload, CurlEndsWithTheApplication) {
    server_.hold(true);
    // Everything the child needs is made before the fork: it only calls exec.
    const std::string dir = (home_.path() / "app").string(), url = server_.url(), size = std::to_string(bytes_.size()),
                      digest = sha256_hex(bytes_);
    pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        ::execl(ORLO_MODEL_DOWNLOAD, ORLO_MODEL_DOWNLOAD, dir.c_str(), url.c_str(), size.c_str(), digest.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(server_.wait_for_requests(1));
    // curl is the child of the application that asked the server.
    auto curl_of = [&]() -> std::optional<pid_t> {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            std::string stat = test_support::read_file(entry.path() / "stat");
            auto close = stat.rfind(')');
            if (close == std::string::npos || stat.find("(curl)") == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state_letter = 0;
            pid_t parent = 0;
            rest >> state_letter >> parent;
            if (parent == app) return std::stoi(entry.path().filename().string());
        }
        return std::nullopt;
    };
    std::optional<pid_t> curl = curl_of();
    ASSERT_TRUE(curl);
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    // Gone, or a zombie that nobody has collected yet: either way it runs no more.
    auto ended = [&] {
        std::string stat = test_support::read_file(fs::path("/proc") / std::to_string(*curl) / "stat");
        auto close = stat.rfind(')');
        return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
    };
    EXPECT_TRUE(test_support::wait_until(ended, 60s));
    server_.hold(false);
}

}  // namespace
