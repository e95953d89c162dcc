// The registry stand-in: every *.reg file of one folder, in the format that
// Windows' registry editor exports, merged in file-name order into one
// read-only tree. An installer on Linux registers itself by dropping a file
// there, so the folder is read anew whenever a top key is opened.
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>

#include "platform/registry_files.hpp"
#include "unicode.hpp"

namespace orvel::platform {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> registry_directory() {
    if (const char* dir = std::getenv("ORVEL_REGISTRY_DIR"); dir && *dir) return fs::path(dir);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return fs::path(data) / "orvel-setup" / "registry";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return fs::path(home) / ".local" / "share" / "orvel-setup" / "registry";
    }
    return std::nullopt;
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// The bytes of a regular file of at most max_registry_file_bytes, or none.
// The size is checked before anything is read, and the read stops one byte
// past the bound, since the file may grow while it is read. Opened without
// blocking, so that a FIFO under a .reg name is refused instead of waited on.
std::optional<std::vector<std::uint8_t>> read_registry_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    const FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > max_registry_file_bytes)
        return std::nullopt;

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > max_registry_file_bytes) return std::nullopt;
            bytes.resize(std::min(bytes.size() * 2, max_registry_file_bytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

std::shared_ptr<const RegistryTree> load_tree() {
    auto tree = std::make_shared<RegistryTree>();
    const auto dir = registry_directory();
    if (!dir) return tree;

    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Only regular files count; the reader checks that on what it opened.
        if (const fs::path& p = it->path(); p.extension() == ".reg") files.push_back(p);
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    for (const auto& file : files) {
        // An unreadable, oversized or malformed file counts as absent.
        if (const auto bytes = read_registry_file(file)) merge_registry_file(*tree, *bytes);
    }
    return tree;
}

}  // namespace

struct RegistryKey::Handle {
    std::shared_ptr<const RegistryTree> tree;  // keeps the node alive
    const RegistryNode* node = nullptr;
};

RegistryKey::RegistryKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::optional<RegistryKey> open_registry_key(RegistryPlace place, std::string_view path) {
    auto tree = load_tree();
    auto parts = split_registry_path(utf8_to_utf16(path));
    // The 32-bit view of HKEY_LOCAL_MACHINE sees SOFTWARE\WOW6432Node in place of SOFTWARE.
    if (place == RegistryPlace::local_machine_32 && !parts.empty() && fold_registry_name(parts.front()) == u"SOFTWARE") {
        parts.insert(parts.begin() + 1, u"WOW6432Node");
    }
    const RegistryNode& root = place == RegistryPlace::current_user ? tree->current_user : tree->local_machine;
    const RegistryNode* node = find_registry_node(root, parts);
    if (!node) return std::nullopt;
    return RegistryKey(std::make_unique<RegistryKey::Handle>(RegistryKey::Handle{std::move(tree), node}));
}

std::optional<RegistryKey> open_registry_subkey(const RegistryKey& parent, std::string_view name) {
    const auto& h = parent.handle();
    const RegistryNode* node = find_registry_node(*h.node, split_registry_path(utf8_to_utf16(name)));
    if (!node) return std::nullopt;
    return RegistryKey(std::make_unique<RegistryKey::Handle>(RegistryKey::Handle{h.tree, node}));
}

SubkeyAt registry_subkey_at(const RegistryKey& key, std::uint32_t index) {
    const auto& subkeys = key.handle().node->subkeys;
    if (index >= subkeys.size()) return {SubkeyAt::Status::end, {}};
    const auto it = std::next(subkeys.begin(), static_cast<std::ptrdiff_t>(index));
    auto name = utf16_to_utf8_strict(it->second->spelling);
    if (!name) return {SubkeyAt::Status::skip, {}};
    return {SubkeyAt::Status::found, std::move(*name)};
}

std::optional<RegistryValue> read_registry_value(const RegistryKey& key, std::string_view name) {
    const auto& values = key.handle().node->values;
    const auto it = values.find(fold_registry_name(utf8_to_utf16(name)));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

}  // namespace orvel::platform
