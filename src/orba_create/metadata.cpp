// SPDX-License-Identifier: BSD-2-Clause
// -P: the metadata member. One text member in the reserved folder keeps
// what plain members lose: each member's permission bits, the symbolic
// links (their target text) and the folders, empty ones included.
#include <algorithm>
#include <ctime>

#include "file_list.h"
#include "orba/orbawrite.h"
#include "tree_metadata.h"

namespace arcmake {

namespace {

// The name as the writer stores and compares it is in the reserved folder.
bool reserved(const std::string &name) {
    char folded[256];
    return orbawr_check_name(name.c_str(), folded) == 0 && orba_cli::in_reserved_folder(folded);
}

orba_cli::MetaEntry::Kind entry_kind(NodeKind k) {
    switch (k) {
        case NodeKind::folder: return orba_cli::MetaEntry::folder;
        case NodeKind::link: return orba_cli::MetaEntry::link;
        case NodeKind::file: break;
    }
    return orba_cli::MetaEntry::file;
}

}  // namespace

void check_reserved_names(const std::vector<FileNode> &nodes) {
    for (const FileNode &n : nodes)
        if (reserved(n.member_name))
            fatal("FATAL: \"%s\": the folder name \"%s\" is reserved for the archive's own members\n",
                  n.disk_path.c_str(), orba_cli::kReservedFolder);
}

void add_metadata_member(std::vector<FileNode> &nodes, const Settings &s) {
    std::vector<orba_cli::MetaEntry> entries;
    entries.reserve(nodes.size());
    for (const FileNode &n : nodes) entries.push_back({entry_kind(n.kind), n.mode, n.member_name, n.target});
    auto text = std::make_shared<const std::string>(orba_cli::format_metadata(entries));
    entries.clear();
    if (text->size() > static_cast<size_t>(kMaxFileSize)) fatal("FATAL: too many files for the metadata member\n");
    std::erase_if(nodes, [](const FileNode &n) { return n.kind != NodeKind::file; });
    FileNode meta("(metadata)", orba_cli::kMetadataMember, static_cast<int32_t>(text->size()),
                  s.source_date_epoch ? *s.source_date_epoch : static_cast<int64_t>(std::time(nullptr)));
    meta.data = std::move(text);
    insert_sorted(nodes, std::move(meta));
}

void insert_sorted(std::vector<FileNode> &nodes, FileNode node) {
    const auto at = std::lower_bound(nodes.begin(), nodes.end(), node, [](const FileNode &a, const FileNode &b) {
        return compare_member_names(a.member_name, b.member_name) < 0;
    });
    nodes.insert(at, std::move(node));
}

}  // namespace arcmake
