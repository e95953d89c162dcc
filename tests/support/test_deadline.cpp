#include "support/test_deadline.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace orvel::test {
namespace {

struct Deadline {
    std::mutex mutex;
    bool set = false;
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;

    void start() {
        const std::lock_guard lock(mutex);
        set = true;
        steady = std::chrono::steady_clock::now() + whole_test_limit;
        wall = std::chrono::system_clock::now() + whole_test_limit;
    }
};

Deadline& deadline() {
    static Deadline instance;
    return instance;
}

// Starts the clock as each test starts.
class DeadlineListener final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { deadline().start(); }
};

// Registered when this file is linked in, that is when a test uses the
// deadline; GoogleTest takes over the listener.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeadlineListener);
    return true;
}();

Deadline& started() {
    Deadline& d = deadline();
    {
        const std::lock_guard lock(d.mutex);
        if (d.set) {
            return d;
        }
    }
    // Used outside a running test: the clock starts now.
    d.start();
    return d;
}

}  // namespace

std::chrono::steady_clock::time_point test_deadline() {
    Deadline& d = started();
    const std::lock_guard lock(d.mutex);
    return d.steady;
}

std::chrono::milliseconds time_left() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(test_deadline() -
                                                                            std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

std::int64_t test_deadline_epoch_ms() {
    Deadline& d = started();
    const std::lock_guard lock(d.mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(d.wall.time_since_epoch()).count();
}

}  // namespace orvel::test
