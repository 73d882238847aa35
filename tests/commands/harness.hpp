// A running program for the command tests: a RecordingApp as the shell, a
// real AppState over a throwaway data folder, and a real PDF worker (or a
// channel whose worker is gone, or one the test serves itself).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "json/writer.hpp"
#include "pdf/engine.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "state/pending_open_files.hpp"
#include "store/store.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_app.hpp"

namespace korvelin::testing {

namespace fs = std::filesystem;

inline constexpr std::chrono::seconds kDeadline{20};

using test::TempDir;

using test::fixture;

// One value that arrives on another thread, waited for with a deadline.
template <typename T>
class Arrival {
public:
    void set(T value) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->value) state_->value = std::move(value);
            ++state_->count;
        }
        state_->cv.notify_all();
    }
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }
    int count() const {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }
    // nullopt when the deadline passes first.
    std::optional<T> wait(std::chrono::milliseconds timeout = kDeadline) const {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, timeout, [&] { return state_->value.has_value(); });
        return state_->value;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        int count = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Answer {
    bool ok = false;
    std::string json;
    bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << (a.ok ? "ok " : "error ") << a.json;
}

inline Answer ok(std::string json) { return {true, std::move(json)}; }
// A failure answer carries a JSON string.
inline Answer err(std::string_view text) {
    std::string quoted;
    json::write_string(quoted, text);
    return {false, quoted};
}

struct PendingAnswer {
    bool handled = false;
    Arrival<Answer> answer;
    // The answer, or a failed expectation and an empty error when none came in time.
    Answer get() const {
        auto a = answer.wait();
        if (!a) {
            ADD_FAILURE() << "no answer in time";
            return {false, "<no answer>"};
        }
        return *a;
    }
};

enum class Worker {
    Real,    // the "pdf-worker" thread with PDFium
    Gone,    // the receiving end is dropped: every send fails
    Manual,  // the test holds the receiving end and serves it itself
};

class Harness {
public:
    explicit Harness(Worker worker = Worker::Real, std::size_t task_threads = 2)
        : app_(std::make_unique<RecordingApp>(task_threads)) {
        std::optional<pdf::PdfEngine> engine;
        if (worker == Worker::Real) {
            auto spawned = pdf::spawn_pdf_worker({test::pdfium_dir()});
            if (!spawned) {
                ADD_FAILURE() << spawned.error().text();
                std::abort();
            }
            engine = std::move(spawned->engine);
            worker_thread_ = std::move(spawned->thread);
        } else {
            auto channel = pdf::make_pdf_channel();
            engine = std::move(channel.engine);
            if (worker == Worker::Manual) receiver_.emplace(std::move(channel.receiver));
        }
        auto app_state = std::make_unique<state::AppState>(std::move(*engine), store::load_state(data_dir_.path()));
        state_ = app_state.get();
        app_->managed().manage(std::move(app_state));
        app_->managed().manage(std::make_unique<state::PendingOpenFiles>());
    }

    ~Harness() {
        // The AppState holds the last sender; the worker ends once it is gone.
        app_.reset();
        receiver_.reset();
        if (worker_thread_.joinable()) worker_thread_.join();
    }

    RecordingApp& app() { return *app_; }
    state::AppState& state() { return *state_; }
    state::PendingOpenFiles& pending() { return app_->state<state::PendingOpenFiles>(); }
    const fs::path& data_dir() const { return data_dir_.path(); }
    std::optional<pdf::PdfReceiver>& receiver() { return receiver_; }

    PendingAnswer invoke_async(std::string command, std::string args_json = "{}", bool raw_payload = false) {
        PendingAnswer pending;
        shell::Invocation invocation;
        invocation.command = std::move(command);
        invocation.args_json = std::move(args_json);
        invocation.raw_payload = raw_payload;
        invocation.app = app_.get();
        invocation.responder = shell::InvokeResponder(
            [arrival = pending.answer](bool ok, std::string json) mutable { arrival.set({ok, std::move(json)}); });
        pending.handled = app::invoke_handler(std::move(invocation));
        return pending;
    }

    Answer invoke(std::string command, std::string args_json = "{}") {
        PendingAnswer pending = invoke_async(std::move(command), std::move(args_json));
        EXPECT_TRUE(pending.handled);
        return pending.get();
    }

    store::AppData reload() const { return store::load_state(data_dir_.path()); }

private:
    TempDir data_dir_;
    std::unique_ptr<RecordingApp> app_;
    state::AppState* state_ = nullptr;
    std::thread worker_thread_;
    std::optional<pdf::PdfReceiver> receiver_;
};

}  // namespace korvelin::testing
