// RecordingApp: a real shell::AppHandle for tests. It records every emitted
// event (name and JSON payload), owns a ManagedState and a small thread-pool
// TaskRuntime. Every member may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.hpp"

namespace korvelin::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;
    bool operator==(const RecordedEvent&) const = default;
};

// A fixed pool of threads; queued tasks still run when it is destroyed.
class ThreadPoolRuntime final : public shell::TaskRuntime {
public:
    explicit ThreadPoolRuntime(std::size_t threads);
    ~ThreadPoolRuntime() override;
    void spawn(std::function<void()> task) override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class RecordingApp final : public shell::AppHandle {
public:
    explicit RecordingApp(std::size_t task_threads = 2);
    ~RecordingApp() override;

    void emit(std::string_view event, std::string payload_json) override;
    shell::ManagedState& managed() override { return *managed_; }
    shell::TaskRuntime& tasks() override { return *tasks_; }
    const platform::Environment& user_environment() const override { return environment_; }

    std::vector<RecordedEvent> events() const;
    // The payloads of the events named `name`, in emission order.
    std::vector<std::string> payloads(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    // Waits until `name` has been emitted at least `n` times in all; false
    // when the timeout passes first.
    bool wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable emitted_;
    std::vector<RecordedEvent> events_;
    platform::Environment environment_ = platform::Environment::of_this_process();
    // Managed values (a watcher, say) may emit until they are gone, so they go
    // before the record; tasks may use them, so the pool goes first.
    std::unique_ptr<shell::ManagedState> managed_;
    std::unique_ptr<ThreadPoolRuntime> tasks_;
};

}  // namespace korvelin::testing
