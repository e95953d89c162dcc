// A small fixed set of worker threads for the page's long commands. Each task
// runs to its end on one worker, blocking waits included, so a few slow calls
// cannot hold up the window's own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel::shell {

class TaskPool {
public:
    explicit TaskPool(std::size_t workers);
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    // Drops the tasks that have not started (their captures are released
    // unrun), lets the running ones finish, and joins every worker.
    ~TaskPool();

    // Queues `task` for the next free worker. Ignored once the pool is closing.
    void post(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

inline constexpr std::size_t shared_pool_workers = 4;

// The pool the command dispatcher posts to, created on first use and joined
// when the program's statics are destroyed.
TaskPool& shared_task_pool();

}  // namespace orvel::shell
