/*
 * Provides a worker-thread TaskRuntime and an AppHandle that records emitted events for tests.
 * ThreadPoolRuntime's workers take tasks from a deque guarded by one mutex and condition variable.
 * Spawn pushes to the deque, and the destructor sets stopping_ and joins the workers. RecordingApp
 * appends each event under its own mutex and signals emitted_, so wait_for can block until enough
 * events of a name exist. Destruction stops the pool before the managed state goes.
 */
#include "support/recording_app.hpp"

#include <algorithm>
#include <utility>

namespace korvelin::testing {

ThreadPoolRuntime::ThreadPoolRuntime(std::size_t threads) {
    // At least one worker is started, so a request for zero threads still runs tasks.
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        threads_.emplace_back([this] {
            std::unique_lock lock(mutex_);
            for (;;) {
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                // A worker leaves only when the queue is empty, so tasks queued before stopping
                // still run.
                if (queue_.empty()) return;
                auto task = std::move(queue_.front());
                queue_.pop_front();
                // The lock is released while the task runs, so other workers can proceed and a
                // task can spawn more tasks without deadlocking.
                lock.unlock();
                task();
                lock.lock();
            }
        });
    }
}

ThreadPoolRuntime::~ThreadPoolRuntime() {
    {
        std::lock_guard lock(mutex_);
        // Setting the flag under the lock means no worker can check the predicate and then miss
        // the notify.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPoolRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

RecordingApp::RecordingApp(std::size_t task_threads)
    : managed_(std::make_unique<shell::ManagedState>()),
      tasks_(std::make_unique<ThreadPoolRuntime>(task_threads)) {}

// The pool is joined first so no task runs after managed_ is gone. Managed values are reset while
// events_ still exists, since they may emit.
RecordingApp::~RecordingApp() {
    tasks_.reset();
    managed_.reset();
}

void RecordingApp::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(RecordedEvent{std::string(event), std::move(payload_json)});
    }
    // Every waiter is woken because each waits for its own name and count.
    emitted_.notify_all();
}

std::vector<RecordedEvent> RecordingApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingApp::payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
        if (e.name == name) out.push_back(e.payload);
    }
    return out;
}

std::size_t RecordingApp::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const RecordedEvent& e) { return e.name == name; }));
}

bool RecordingApp::wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate counts all matching events so far, including earlier ones, and is checked
    // before waiting, so an event emitted before the call counts.
    return emitted_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                      [&](const RecordedEvent& e) { return e.name == name; })) >= n;
    });
}

}  // namespace korvelin::testing
