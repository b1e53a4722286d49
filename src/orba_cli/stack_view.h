// SPDX-License-Identifier: BSD-2-Clause
// The tree a stack of layers shows beyond which members are visible: the
// name each visible member is shown under (folders of several layers merged
// under one spelling), the -P modes of the members, and the -P folders and
// links no higher layer removes. One rule for arcmount and tester --layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orba/orbavfs.h"
#include "tree_metadata.h"

namespace orba_cli {

struct StackView {
    // By layer, by member index: whether the stack shows the member.
    std::vector<std::vector<uint8_t>> visible;
    // By layer, by member index: the name shown when it differs from the
    // member's own (a folder of it spelled as a higher-ranked member spells
    // it), else empty. Empty vectors when not asked for.
    std::vector<std::vector<std::string>> spelled;
    // Whether any layer holds -P metadata; then by layer, by member index,
    // the mode of a visible member (-1 for none).
    bool has_metadata = false;
    std::vector<std::vector<int>> modes;
    // The -P folders and links the stack shows, the highest layer's first,
    // one per path, none where a visible member has that name.
    std::vector<MetaEntry> extras;
    // The layers whose metadata member could not be read, highest first.
    std::vector<size_t> bad_metadata;
};

// Stacks the layers (bottom first) and works out their view. A member's mode
// comes from the highest layer whose metadata names it, unless a layer above
// that one removes the path (orba_stack_removed); folders and links alike.
// Folders of several layers whose names differ only in letter case merge
// under the spelling of the highest-ranked visible member below them
// (latest layer first, then member order) when merge_spelling is set.
// Returns -1; the index of the layer the stack refused (a bad deletion
// list; the library logged why); or -2 for no memory; view is then
// incomplete.
int build_stack_view(const std::vector<orba_handle> &layers, bool merge_spelling, StackView &view);

}  // namespace orba_cli
