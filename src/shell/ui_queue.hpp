// One queue of work for the window's thread. Workers hand answers and channel
// messages to it from any thread; the window's thread runs them in the order
// they were posted. The backend says how the window's thread is woken (an idle
// source on GTK, a posted window message on Windows).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace orvel::shell {

class UiQueue {
public:
    // `wake` is called from the posting thread, at most once until the next
    // run_pending; it must make the window's thread call run_pending soon.
    explicit UiQueue(std::function<void()> wake);
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    // Any thread. Never runs `work` on the spot, even on the window's thread:
    // one queue keeps everything in the order it was sent.
    void post(std::function<void()> work);

    // The window's thread: runs what was posted so far, in order. Work posted
    // meanwhile waits for the next wake.
    void run_pending();

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    bool woken_ = false;
};

}  // namespace orvel::shell
