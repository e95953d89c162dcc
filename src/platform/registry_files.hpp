// The exported-file form of the registry that stands in for Windows' own
// outside Windows: files in the format of Windows' registry editor ("Windows
// Registry Editor Version 5.00"; UTF-8, or UTF-16LE with a byte-order mark),
// merged one after another into one read-only tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

namespace orvel::platform {

// Windows refuses to create a key more than this many levels below its root.
inline constexpr std::size_t max_registry_key_depth = 512;

// A file larger than this is skipped as unreadable. An app's registration
// takes a few kilobytes, so even an export of a whole Uninstall key with
// thousands of apps stays far below it. Parsing costs up to about 27 times a
// file's size (a file of nothing but line ends: 16 MiB of them peaked at
// 454 MB), so no one file can take much more than half a gigabyte.
inline constexpr std::size_t max_registry_file_bytes = std::size_t{16} << 20;

struct RegistryNode {
    std::u16string spelling;                          // as first written
    std::map<std::u16string, RegistryNode*> subkeys;  // by folded name; held by the tree's store
    std::map<std::u16string, RegistryValue> values;   // by folded name
};

// Nodes live in one flat store instead of owning their subkeys, so tearing a
// tree down never walks it one call per level: a key as deep as a file can
// spell would otherwise run out of stack. A deleted key's nodes stay in the
// store until the tree goes.
struct RegistryTree {
    RegistryNode local_machine;
    RegistryNode current_user;
    std::deque<RegistryNode> store;
};

// Merges one file into `tree`, its changes replacing what earlier files said.
// A malformed file changes nothing and gives false.
bool merge_registry_file(RegistryTree& tree, std::span<const std::uint8_t> bytes);

// Key and value names compare without regard to case, as on Windows, which
// also orders subkeys by their upper-cased names: this is the form they are
// compared in.
std::u16string fold_registry_name(std::u16string_view name);

// The non-empty names of a backslash-separated key path.
std::vector<std::u16string> split_registry_path(std::u16string_view path);

// The key `path` names below `from`, or none.
const RegistryNode* find_registry_node(const RegistryNode& from, const std::vector<std::u16string>& path);

}  // namespace orvel::platform
