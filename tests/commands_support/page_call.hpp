// An in-memory stand-in for the window's side of a page call: the answer and
// every channel message land in one transcript, in the order they arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/command.hpp"

namespace orvel::test {

struct TranscriptEntry {
    enum class Kind { message, answer } kind;
    std::string message;                // for a message
    std::optional<shell::Answer> answer;  // for an answer
    std::thread::id thread;             // where it was delivered
};

class Transcript {
public:
    void add_message(std::string message);
    void add_answer(shell::Answer answer);

    // Waits until the call has been answered; false when it was not within
    // the test's time limit.
    bool wait_for_answer();
    std::vector<TranscriptEntry> entries() const;
    std::vector<std::string> messages() const;
    std::size_t answer_count() const;
    // The first answer; empty when there is none.
    std::optional<shell::Answer> answer() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TranscriptEntry> entries_;
};

// Records every message; `accept` false makes it refuse them, as a channel
// whose page has gone would.
class RecordingChannel : public shell::Channel {
public:
    RecordingChannel(std::shared_ptr<Transcript> transcript, bool accept = true);
    bool send(std::string json_message) override;
    std::size_t attempts() const;

private:
    std::shared_ptr<Transcript> transcript_;
    bool accept_;
    mutable std::mutex mutex_;
    std::size_t attempts_ = 0;
};

// The channel reference form of these tests: {"channel": <number>}.
inline shell::Json channel_reference(int number) { return shell::Json{{"channel", number}}; }

struct PageCall {
    std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>();
    // What open_channel hands out for a well-formed reference; null to refuse.
    std::shared_ptr<RecordingChannel> channel;
    // How often the command asked for a channel.
    std::shared_ptr<int> channel_requests = std::make_shared<int>(0);
    shell::CommandCall call;
};

// A call whose answer goes into the transcript. A channel reference in the
// form above opens `channel`; anything else opens nothing.
PageCall make_page_call(std::string name, shell::Json args, bool channel_accepts = true);

// Hands the call to the dispatcher and waits for its answer.
struct Settled {
    bool taken = false;
    std::shared_ptr<Transcript> transcript;
};
Settled invoke_and_wait(std::string name, shell::Json args, bool channel_accepts = true);

}  // namespace orvel::test
