#include "platform/registry.hpp"

#include "platform/detail_win.hpp"

namespace orvel::platform {

struct RegistryKey::Handle {
    HKEY key = nullptr;
    REGSAM access = 0;  // KEY_READ and the view flag, reused for subkeys
    bool owned = false;  // false for a predefined root, which is never closed

    Handle(HKEY k, REGSAM a, bool o) : key(k), access(a), owned(o) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (owned) RegCloseKey(key);
    }
};

RegistryKey::RegistryKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

namespace {

// Room for the longest name the enumeration hands out, and its terminator.
constexpr DWORD subkey_name_units = 2048;

std::optional<RegistryKey> open_under(HKEY parent, REGSAM access, std::string_view path) {
    const std::optional<std::wstring> wide = win::to_wide(path);
    if (!wide) return std::nullopt;
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, wide->c_str(), 0, access, &key) != ERROR_SUCCESS) return std::nullopt;
    // An empty path can hand back the parent itself; that one is not ours to close.
    return RegistryKey(std::make_unique<RegistryKey::Handle>(key, access, key != parent));
}

}  // namespace

std::optional<RegistryKey> open_registry_key(RegistryPlace place, std::string_view path) {
    switch (place) {
        case RegistryPlace::local_machine_64:
            return open_under(HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_64KEY, path);
        case RegistryPlace::local_machine_32:
            return open_under(HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY, path);
        case RegistryPlace::current_user:
            return open_under(HKEY_CURRENT_USER, KEY_READ, path);
    }
    return std::nullopt;
}

std::optional<RegistryKey> open_registry_subkey(const RegistryKey& parent, std::string_view name) {
    return open_under(parent.handle().key, parent.handle().access, name);
}

SubkeyAt registry_subkey_at(const RegistryKey& key, std::uint32_t index) {
    std::wstring name(subkey_name_units + 1, L'\0');
    DWORD units = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumKeyExW(key.handle().key, index, name.data(), &units, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return {SubkeyAt::Status::end, {}};
    if (status != ERROR_SUCCESS) return {SubkeyAt::Status::skip, {}};
    name.resize(units);
    std::optional<std::string> utf8 = win::to_utf8(name);
    if (!utf8) return {SubkeyAt::Status::skip, {}};
    return {SubkeyAt::Status::found, std::move(*utf8)};
}

std::optional<RegistryValue> read_registry_value(const RegistryKey& key, std::string_view name) {
    const std::optional<std::wstring> wide = win::to_wide(name);
    if (!wide) return std::nullopt;

    RegistryValue value;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.handle().key, wide->c_str(), nullptr, &type, nullptr, &size);
    // The value can grow between asking for its size and reading it: ask again
    // with the size the failed read reports, until it is read whole.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        if (size == 0) {
            value.type = type;
            return value;
        }
        value.data.resize(size);
        DWORD read = size;
        status = RegQueryValueExW(key.handle().key, wide->c_str(), nullptr, &type, value.data.data(), &read);
        if (status == ERROR_SUCCESS) {
            value.type = type;
            value.data.resize(read);
            return value;
        }
        size = read > size ? read : size * 2;
    }
    return std::nullopt;
}

}  // namespace orvel::platform
