/*
 * Collects work from any thread for run_pending. woken_ lets only the first post after each run
 * call wake.
 */
#include "shell/ui_queue.hpp"

#include <utility>

namespace orvel::shell {

UiQueue::UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void UiQueue::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
        wake = !woken_;
        woken_ = true;
    }
    if (wake) {
        wake_();
    }
}

void UiQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and run outside it, so queued work may post again without
        // blocking.
        batch.swap(pending_);
        woken_ = false;
    }
    for (auto& work : batch) {
        work();
    }
}

}  // namespace orvel::shell
