// The exported-file registry: any bytes merge or change nothing, the tree they
// make keeps its names in the form lookups compare them in and no key deeper
// than Windows allows, and merging the same file again changes nothing.
#include "platform/registry_files.hpp"

#include <utility>
#include <vector>

#include "fuzz_check.hpp"

namespace {

using orvel::fuzz::require;
using orvel::platform::RegistryNode;
using orvel::platform::RegistryTree;

// Walked with a stack of its own: a tree is as deep as its keys.
void check_tree(const RegistryTree& tree) {
    // Both hives start at depth 0, so a key directly under a hive has depth 1, and each node's
    // depth is compared with max_registry_key_depth.
    std::vector<std::pair<const RegistryNode*, std::size_t>> open = {{&tree.local_machine, 0}, {&tree.current_user, 0}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        require(depth <= orvel::platform::max_registry_key_depth, "no key deeper than Windows allows");
        for (const auto& [name, value] : node->values) {
            // Value names are stored already folded. A lookup that folds its query once would
            // never match a name stored unfolded.
            require(name == orvel::platform::fold_registry_name(name), "value names are kept folded");
        }
        for (const auto& [name, child] : node->subkeys) {
            require(!child->spelling.empty(), "a key has a name");
            // subkeys is keyed by the folded name while spelling keeps the text as written. The
            // two must agree, or the key could not be found from its own name.
            require(name == orvel::platform::fold_registry_name(child->spelling), "a key is found by its folded name");
            // Lookup by the child's own spelling must return that exact node pointer, not just an
            // equal node.
            require(orvel::platform::find_registry_node(*node, {child->spelling}) == child,
                    "a key is found by its own spelling");
            open.emplace_back(child, depth + 1);
        }
    }
}

// Walks both trees in step from each hive and compares spellings, value names, types, data and
// subkey names. Sizes are checked first, so the second iterator in each side-by-side loop cannot
// run past its end.
bool same(const RegistryTree& a, const RegistryTree& b) {
    std::vector<std::pair<const RegistryNode*, const RegistryNode*>> open = {{&a.local_machine, &b.local_machine},
                                                                            {&a.current_user, &b.current_user}};
    while (!open.empty()) {
        const auto [x, y] = open.back();
        open.pop_back();
        if (x->spelling != y->spelling || x->subkeys.size() != y->subkeys.size()) return false;
        if (x->values.size() != y->values.size()) return false;
        for (auto i = x->values.begin(), j = y->values.begin(); i != x->values.end(); ++i, ++j) {
            if (i->first != j->first || i->second.type != j->second.type || i->second.data != j->second.data)
                return false;
        }
        for (auto i = x->subkeys.begin(), j = y->subkeys.begin(); i != x->subkeys.end(); ++i, ++j) {
            if (i->first != j->first) return false;
            open.emplace_back(i->second, j->second);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    RegistryTree once;
    if (!orvel::platform::merge_registry_file(once, file)) {
        // A failed merge must leave the tree equal to a default one. No keys from lines read
        // before the error may remain.
        require(same(once, RegistryTree{}), "a malformed file changes nothing");
        return 0;
    }
    check_tree(once);
    RegistryTree twice;
    // The first merge into twice is not checked. The next call must also succeed, and the result
    // must equal a single merge.
    orvel::platform::merge_registry_file(twice, file);
    require(orvel::platform::merge_registry_file(twice, file), "a file that merged once merges again");
    require(same(once, twice), "merging a file again changes nothing");
    return 0;
}
