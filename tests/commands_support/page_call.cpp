/*
 * Implements the transcript, the recording channel and the page-call builders that the command
 * tests share. Transcript appends under its mutex and notifies after unlocking. wait_for_answer
 * sleeps on that notification until any answer entry exists or test_deadline passes.
 * make_page_call gives the CommandCall's responder and open_channel shared_ptr copies of the
 * PageCall's transcript, channel and request counter, so these outlive the PageCall itself.
 */
#include "commands_support/page_call.hpp"

#include <utility>

#include "install/commands.hpp"
#include "support/test_deadline.hpp"

namespace orvel::test {

void Transcript::add_message(std::string message) {
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({TranscriptEntry::Kind::message, std::move(message), std::nullopt,
                            std::this_thread::get_id()});
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once.
    changed_.notify_all();
}

void Transcript::add_answer(shell::Answer answer) {
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({TranscriptEntry::Kind::answer, {}, std::move(answer), std::this_thread::get_id()});
    }
    changed_.notify_all();
}

bool Transcript::wait_for_answer() {
    std::unique_lock lock(mutex_);
    // The predicate scans every entry, so an answer added before the wait began ends it
    // immediately; the result is false only on timeout.
    return changed_.wait_until(lock, test_deadline(), [this] {
        for (const auto& entry : entries_) {
            if (entry.kind == TranscriptEntry::Kind::answer) {
                return true;
            }
        }
        return false;
    });
}

std::vector<TranscriptEntry> Transcript::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> Transcript::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> messages;
    for (const auto& entry : entries_) {
        if (entry.kind == TranscriptEntry::Kind::message) {
            messages.push_back(entry.message);
        }
    }
    return messages;
}

std::size_t Transcript::answer_count() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_) {
        count += entry.kind == TranscriptEntry::Kind::answer ? 1 : 0;
    }
    return count;
}

std::optional<shell::Answer> Transcript::answer() const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry.kind == TranscriptEntry::Kind::answer) {
            return entry.answer;
        }
    }
    return std::nullopt;
}

RecordingChannel::RecordingChannel(std::shared_ptr<Transcript> transcript, bool accept)
    : transcript_(std::move(transcript)), accept_(accept) {}

bool RecordingChannel::send(std::string json_message) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the accept check, so refused sends count too: two refused messages give
        // attempts 2 and no transcript entries.
        ++attempts_;
    }
    if (!accept_) {
        return false;
    }
    transcript_->add_message(std::move(json_message));
    return true;
}

std::size_t RecordingChannel::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

PageCall make_page_call(std::string name, shell::Json args, bool channel_accepts) {
    PageCall page;
    // page.transcript already exists from its member initializer, so the channel records into the
    // same transcript the responder answers into.
    page.channel = std::make_shared<RecordingChannel>(page.transcript, channel_accepts);
    page.call.name = std::move(name);
    page.call.args = std::move(args);
    page.call.responder =
        shell::Responder([transcript = page.transcript](shell::Answer answer) { transcript->add_answer(std::move(answer)); });
    page.call.open_channel = [channel = page.channel, requests = page.channel_requests](
                                 const shell::Json& reference) -> std::shared_ptr<shell::Channel> {
        ++*requests;
        // Only an object whose single key "channel" holds an integer opens the channel, whatever
        // the number; {"channel":3,"x":1} or {"channel":"3"} get null.
        if (reference.is_object() && reference.size() == 1 && reference.contains("channel") &&
            reference["channel"].is_number_integer()) {
            return channel;
        }
        return nullptr;
    };
    return page;
}

Settled invoke_and_wait(std::string name, shell::Json args, bool channel_accepts) {
    PageCall page = make_page_call(std::move(name), std::move(args), channel_accepts);
    Settled settled;
    settled.transcript = page.transcript;
    settled.taken = invoke_handler(page.call);
    if (settled.taken) {
        // The wait's result is not checked; after a timeout the transcript simply holds no answer,
        // which callers see when they read it.
        page.transcript->wait_for_answer();
    }
    return settled;
}

}  // namespace orvel::test
