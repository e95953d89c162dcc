/*
 * Runs the given work on a new thread with a set stack size and blocks until it ends, so for the
 * caller it behaves like a plain call.
 */
#include "shell/setup_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace orvel::shell {
namespace {

void* run(void* work) {
    // Named so that a debugger or a crash report tells it from the main thread.
    pthread_setname_np(pthread_self(), "orvel-setup");
    (*static_cast<std::function<void()>*>(work))();
    return nullptr;
}

std::string failure(int error) {
    return std::string("unable to create thread with 8MiB stack: ") + std::strerror(error);
}

}  // namespace

// The thread gets a pointer to `work` itself. That pointer stays valid because the call joins the
// thread before `work` goes out of scope.
std::expected<void, std::string> run_on_setup_thread(std::function<void()> work) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(failure(error));
    }
    pthread_t thread;
    int error = pthread_attr_setstacksize(&attributes, setup_thread_stack_size);
    if (error == 0) {
        error = pthread_create(&thread, &attributes, &run, &work);
    }
    // The attributes are destroyed whether or not creation succeeded. A failure to set the stack
    // size skips creation and reports that error.
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(failure(error));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace orvel::shell
