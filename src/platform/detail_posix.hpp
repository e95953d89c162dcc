// What the Linux implementations of the platform layer share about a private
// folder and a held file: the descriptors behind them. Only the *_posix.cpp
// files include this.
#pragma once

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>

#include <sys/types.h>

#include "platform/files.hpp"

namespace orvel::platform {

struct PrivateFolder::Handle {
    int fd = -1;  // the folder that was checked, opened without following a link
    std::filesystem::path path;

    Handle(int descriptor, std::filesystem::path folder_path);
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();
};

struct HeldFile::Handle {
    std::shared_ptr<const PrivateFolder::Handle> folder;
    int fd = -1;  // read only: Linux starts no file that is open for writing
    std::string name;
    dev_t device = 0;  // which file `name` has to name for a removal
    ino_t inode = 0;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();
};

// Held shared while this process has a private file open for writing, and
// exclusively while it starts a program: a child holds copies of all our
// descriptors until its program replaces it, and Linux refuses to start a
// file that any process has open for writing, so another thread's start
// would make this write's own start fail ("Text file busy").
std::shared_mutex& writers_lock();

}  // namespace orvel::platform
