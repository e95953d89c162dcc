// A read-only view of the registry, exactly as narrow as the installed-app
// lookup and the proxy fallback need it. Windows reads the real registry;
// elsewhere a folder of exported `.reg` files stands in for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::platform {

// The three places the program reads.
enum class RegistryPlace {
    local_machine_64,  // HKEY_LOCAL_MACHINE through the 64-bit view
    local_machine_32,  // HKEY_LOCAL_MACHINE through the 32-bit view
    current_user,      // HKEY_CURRENT_USER, no view flag
};

// Registry value types, numbered as Windows numbers them.
inline constexpr std::uint32_t reg_sz = 1;
inline constexpr std::uint32_t reg_expand_sz = 2;
inline constexpr std::uint32_t reg_binary = 3;
inline constexpr std::uint32_t reg_dword = 4;
inline constexpr std::uint32_t reg_multi_sz = 7;
inline constexpr std::uint32_t reg_qword = 11;

struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;  // raw bytes as stored (UTF-16LE for strings)
};

// An open key; closed when the object goes.
class RegistryKey {
public:
    struct Handle;
    explicit RegistryKey(std::unique_ptr<Handle> handle);
    RegistryKey(RegistryKey&&) noexcept;
    RegistryKey& operator=(RegistryKey&&) noexcept;
    ~RegistryKey();

    Handle& handle() const { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// Opens `path` (backslash-separated, UTF-8) under the place's root for reading.
std::optional<RegistryKey> open_registry_key(RegistryPlace place, std::string_view path);
// Opens the subkey `name` of `parent` with the same access and view.
std::optional<RegistryKey> open_registry_subkey(const RegistryKey& parent, std::string_view name);

struct SubkeyAt {
    enum class Status { found, end, skip } status = Status::end;
    std::string name;  // UTF-8, when found
};
// The subkey name at `index` in the platform's enumeration order. `end` once
// the index runs past the last subkey; `skip` for an index that cannot be
// read (an error, or a name that is not valid UTF-16).
SubkeyAt registry_subkey_at(const RegistryKey& key, std::uint32_t index);

// The value `name` of `key`, read whole; none when missing or unreadable.
std::optional<RegistryValue> read_registry_value(const RegistryKey& key, std::string_view name);

}  // namespace orvel::platform
