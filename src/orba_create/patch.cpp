// SPDX-License-Identifier: BSD-2-Clause
// --patch-from: the comparison with the older archive and the deletion list.
#include "patch.h"

#include <ctime>
#include <memory>
#include <unordered_set>

#include "orba/orbawrite.h"
#include "reproducible.h"
#include "tree_metadata.h"

namespace arcmake {

PatchBase::PatchBase(const std::string &path, const Settings &s) : old_(path, "--patch-from", 0, s) {
    const QuietReader quiet;
    const orba_handle wad = old_.wad();
    const orba_uint count = orba_get_archive_file_count(wad);
    for (orba_uint i = 0; i < count; i++)
        if (!old_.read_member(static_cast<orba_fidx>(i), nullptr))
            fatal("FATAL: \"--patch-from\" archive \"%s\": member \"%s\" is damaged\n", path.c_str(),
                  orba_get_file_name(wad, static_cast<orba_fidx>(i)));
}

void PatchBase::select(std::vector<FileNode> &nodes, const Settings &s) const {
    const QuietReader quiet;
    const orba_handle wad = old_.wad();
    std::unordered_set<std::string> names;
    names.reserve(nodes.size());
    for (const FileNode &n : nodes) names.insert(n.member_name);
    // In member order, every name the tree no longer has with this very
    // spelling: a name whose letter case changed is deleted and added again.
    std::string deleted;
    const orba_uint count = orba_get_archive_file_count(wad);
    for (orba_uint i = 0; i < count; i++) {
        const char *name = orba_get_file_name(wad, static_cast<orba_fidx>(i));
        char folded[256];
        if (orbawr_check_name(name, folded) == 0 && orba_cli::in_reserved_folder(folded)) continue;
        if (names.count(name) == 0) deleted.append(name).push_back('\n');
    }
    std::erase_if(nodes, [&](const FileNode &n) { return old_.unchanged(n, s) >= 0; });
    auto text = std::make_shared<const std::string>(std::move(deleted));
    if (text->size() > static_cast<size_t>(kMaxFileSize)) fatal("FATAL: too many deleted files for the deletion list\n");
    FileNode list("(deletion list)", kDeletionMember, static_cast<int32_t>(text->size()),
                  s.source_date_epoch ? *s.source_date_epoch : static_cast<int64_t>(std::time(nullptr)));
    list.data = std::move(text);
    insert_sorted(nodes, std::move(list));
}

}  // namespace arcmake
