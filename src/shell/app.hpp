// The window shell as the program sees it: managed state keyed by type, the
// application handle (events, state, task runtime), command invocations and
// custom-scheme requests with their one-shot responders. Nothing here knows
// GTK or WebKit; the GTK side implements AppHandle, and tests can too.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/environment.hpp"

namespace korvelin::shell {

[[noreturn]] inline void fatal(std::string_view what) {
    std::fprintf(stderr, "korvelin: fatal: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// One value per type, owned here from registration until the process ends.
// Thread-safe.
class ManagedState {
public:
    // False when a value of this type is already registered: the new one is dropped.
    template <typename T>
    bool manage(std::unique_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), nullptr);
        if (!inserted) return false;
        it->second = std::shared_ptr<void>(value.release(), [](void* p) { delete static_cast<T*>(p); });
        return true;
    }

    template <typename T>
    T* try_state() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // A type that was never registered is a fatal error of the caller.
    template <typename T>
    T& state() const {
        if (T* p = try_state<T>()) return *p;
        fatal(std::string("state not managed: ") + typeid(T).name());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Runs tasks on a few shared threads. Tasks must not block waiting for the
// worker: they hand a continuation to the reply instead.
class TaskRuntime {
public:
    virtual ~TaskRuntime() = default;
    // Any thread.
    virtual void spawn(std::function<void()> task) = 0;
};

// The running application.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends `event` with a JSON payload ("null" when it carries nothing) to
    // every listener. Any thread; an error is dropped.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual ManagedState& managed() = 0;
    virtual TaskRuntime& tasks() = 0;
    // The environment as the user gave it, before the shell set anything of
    // its own: what the programs the application starts get.
    virtual const platform::Environment& user_environment() const = 0;

    template <typename T>
    T& state() {
        return managed().state<T>();
    }
};

// Gives one answer to one invocation. Move-only; resolve or reject may be
// called from any thread, and only the first answer counts.
class InvokeResponder {
public:
    // ok: the JSON answer; !ok: the failure, a JSON value (always a string here).
    using Fn = std::function<void(bool ok, std::string json)>;

    InvokeResponder() = default;
    explicit InvokeResponder(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}

    void resolve(std::string json) const { answer(true, std::move(json)); }
    void reject(std::string json) const { answer(false, std::move(json)); }
    bool answered() const { return !state_ || state_->done.load(); }

private:
    struct State {
        explicit State(Fn f) : fn(std::move(f)) {}
        Fn fn;
        std::atomic<bool> done{false};
    };
    void answer(bool ok, std::string json) const {
        if (!state_ || state_->done.exchange(true)) return;
        state_->fn(ok, std::move(json));
    }
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string command;
    // The arguments as JSON text, normally an object.
    std::string args_json;
    // True when the page sent raw bytes instead of JSON: every keyed argument fails.
    bool raw_payload = false;
    InvokeResponder responder;
    AppHandle* app = nullptr;
};

// The shell's own error texts, as JSON strings ready for InvokeResponder::reject.
std::string command_not_found_error(std::string_view command);
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_error(std::string_view type_name);

struct SchemeRequest {
    std::string uri;
};

struct SchemeResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// A callback that only the first of its callers reaches; copies share it.
// Any thread.
template <typename T>
class OneShot {
public:
    using Fn = std::function<void(T)>;
    OneShot() = default;
    explicit OneShot(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}
    // True for the first caller only, who may then deliver.
    bool claim() const { return state_ && !state_->done.exchange(true); }
    void deliver(T value) const { state_->fn(std::move(value)); }

private:
    struct State {
        explicit State(Fn f) : fn(std::move(f)) {}
        Fn fn;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

// Answers one scheme request once, from any thread.
class SchemeResponder {
public:
    using Fn = OneShot<SchemeResponse>::Fn;
    SchemeResponder() = default;
    explicit SchemeResponder(Fn fn) : once_(std::move(fn)) {}
    void respond(SchemeResponse response) const {
        if (once_.claim()) once_.deliver(std::move(response));
    }

private:
    OneShot<SchemeResponse> once_;
};

// Called on the thread on which the shell delivers scheme requests; must not block.
using SchemeHandler = std::function<void(AppHandle& app, SchemeRequest request, SchemeResponder responder)>;

// Hands the shell, once, the data the embedded page is served with. Any
// thread. The shell stops waiting when the page cannot wait any longer and
// then serves it without; from then on nothing more is taken.
class PageDataResponder {
public:
    using Fn = OneShot<std::string>::Fn;
    PageDataResponder() = default;
    explicit PageDataResponder(Fn fn) : once_(std::move(fn)) {}

    // Runs `make` and hands over its JSON text (empty: no data) only while the
    // shell still waits; false when it does no longer, and `make` did not run.
    // What `make` claims for the page is therefore never lost.
    bool respond(const std::function<std::string()>& make) const {
        if (!once_.claim()) return false;
        once_.deliver(make());
        return true;
    }
    // The shell's side: true when the answer was not yet claimed; it no longer can be.
    bool expire() const { return once_.claim(); }

private:
    OneShot<std::string> once_;
};

// Asked once, on the main thread, before the event loop runs and the window is
// made: after the setup hook and the files handed over with the launch, before
// the ready event. The answer may come from any thread.
using PageDataHook = std::function<void(AppHandle& app, PageDataResponder responder)>;

// Takes the invocation; false when the command name is unknown (the shell then
// answers with command_not_found_error).
using CommandHandler = std::function<bool(Invocation invocation)>;

}  // namespace korvelin::shell
