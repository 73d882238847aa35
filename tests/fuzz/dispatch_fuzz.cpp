// The dispatcher's argument reading, through the real invoke_handler with a
// real state over a scratch data folder and a real worker (without PDFium, so
// it answers every open with an error). The first input byte picks the
// command among those that touch nothing outside the data folder; every
// invocation must be answered exactly once, with JSON.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "pdf/engine.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "state/pending_open_files.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;
using namespace korvelin;

namespace {

// Runs each task at once on a thread of its own: enough for a fuzzer.
class InlineRuntime final : public shell::TaskRuntime {
public:
    void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
};

class FuzzApp final : public shell::AppHandle {
public:
    void emit(std::string_view, std::string) override {}
    shell::ManagedState& managed() override { return managed_; }
    shell::TaskRuntime& tasks() override { return tasks_; }
    // Empty: a link the fuzzer opens starts nothing that sees its environment.
    const platform::Environment& user_environment() const override { return environment_; }

private:
    shell::ManagedState managed_;
    InlineRuntime tasks_;
    platform::Environment environment_;
};

FuzzApp& fuzz_app() {
    static FuzzApp* instance = [] {
        auto* a = new FuzzApp;  // NOLINT(cppcoreguidelines-owning-memory): lives as long as the fuzzer
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path dir = base / ("korvelin-dispatch-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        auto worker = pdf::spawn_pdf_worker({});
        if (!worker) std::abort();
        worker->thread.detach();
        a->managed().manage(std::make_unique<state::AppState>(worker->engine, store::load_state(dir)));
        a->managed().manage(std::make_unique<state::PendingOpenFiles>());
        return a;
    }();
    return *instance;
}

constexpr const char* kCommands[] = {
    "get_settings",   "get_library",     "set_pinned",        "set_last_file",     "close_document",
    "get_page_text",  "get_page_links",  "save_reading_state", "take_pending_open_files",
    "Get_settings",   "get_settings ",   "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        int answers = 0;
        bool valid = true;
    };
    auto seen = std::make_shared<Seen>();
    shell::Invocation inv;
    inv.command = kCommands[data[0] % std::size(kCommands)];
    inv.args_json.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    inv.raw_payload = data[0] >= 0xF0;
    inv.app = &fuzz_app();
    inv.responder = shell::InvokeResponder([seen](bool, std::string json) {
        std::lock_guard lock(seen->mutex);
        ++seen->answers;
        if (!nlohmann::json::accept(json)) seen->valid = false;
        seen->cv.notify_all();
    });
    const bool handled = app::invoke_handler(std::move(inv));
    std::unique_lock lock(seen->mutex);
    if (handled) {
        if (!seen->cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen->answers > 0; })) std::abort();
    } else if (seen->answers != 0) {
        std::abort();
    }
    if (!seen->valid || seen->answers > 1) std::abort();
    return 0;
}
