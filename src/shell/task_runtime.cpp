/*
 * A fixed set of worker threads that wait on one condition variable and take tasks first in, first
 * out from a deque that spawn fills under the mutex. Each task runs outside the lock. The
 * destructor sets stopping_, wakes every worker and joins them all; queued tasks that were not yet
 * taken are never run.
 */
#include "shell/task_runtime.hpp"

#include <pthread.h>

namespace korvelin::shell {

ThreadPool::ThreadPool(unsigned threads) {
    // Zero is raised to one so that spawned tasks always have a thread.
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { loop(); });
        pthread_setname_np(threads_.back().native_handle(), "korvelin-task");
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void ThreadPool::loop() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // stopping_ is tested before the queue, so work still pending at shutdown is dropped.
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace korvelin::shell
