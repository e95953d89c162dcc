#include "shell/task_pool.hpp"

#include <utility>

namespace orvel::shell {

TaskPool::TaskPool(std::size_t workers) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

TaskPool::~TaskPool() {
    std::deque<std::function<void()>> unstarted;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        unstarted.swap(queue_);
    }
    wake_.notify_all();
    // Released outside the lock: a dropped task's captures (a responder, a
    // channel) may run code of their own when they go.
    unstarted.clear();
    for (auto& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void TaskPool::post(std::function<void()> task) {
    if (!task) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            return;
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;  // closing, nothing left
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task that throws loses only itself; the worker stays for the next one.
        }
    }
}

TaskPool& shared_task_pool() {
    static TaskPool pool(shared_pool_workers);
    return pool;
}

}  // namespace orvel::shell
