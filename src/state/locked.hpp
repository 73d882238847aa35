// Locked<T>: a value behind its own mutex, reached only through a guard.
// A guard whose holder unwinds by an exception poisons the lock, and the next
// lock() is a fatal internal error: the value may be half changed, and nothing
// repairs it. Any thread.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "shell/app.hpp"

namespace korvelin::state {

template <typename T>
class Locked {
public:
    // Holds the lock for its lifetime. Neither copied nor moved, so it cannot
    // outlive the scope that took it.
    class Guard {
    public:
        explicit Guard(Locked& owner)
            : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
            if (owner_.poisoned_.load(std::memory_order_relaxed)) {
                shell::fatal("a lock was poisoned: its previous holder failed while holding it");
            }
        }
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) {
                owner_.poisoned_.store(true, std::memory_order_relaxed);
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        T& operator*() const noexcept { return owner_.value_; }
        T* operator->() const noexcept { return &owner_.value_; }

    private:
        Locked& owner_;
        std::lock_guard<std::mutex> lock_;
        int exceptions_;
    };

    template <typename... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    [[nodiscard]] Guard lock() { return Guard(*this); }

    bool poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    // Written and read only while mutex_ is held; atomic so poisoned() may peek.
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace korvelin::state
