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

// The older archive's -P folders and links (in its metadata's order) that
// the new tree no longer has as such with this very spelling: a folder that
// is neither in the new metadata nor above a new member, a link the new
// metadata does not hold. A stack would show them from the older layer.
std::string PatchBase::deleted_metadata_paths(const std::vector<FileNode> &nodes) const {
    std::vector<orba_cli::MetaEntry> old;
    if (orba_cli::load_metadata(old_.wad(), old) != orba_cli::MetaLoad::ok) return {};
    std::unordered_set<std::string> folders, links;
    for (const FileNode &n : nodes) {
        for (size_t at = n.member_name.find('/'); at != std::string::npos; at = n.member_name.find('/', at + 1))
            folders.insert(n.member_name.substr(0, at));
        std::vector<orba_cli::MetaEntry> now;
        if (n.member_name != orba_cli::kMetadataMember || !n.data || !orba_cli::parse_metadata(*n.data, now)) continue;
        for (orba_cli::MetaEntry &e : now) {
            if (e.kind == orba_cli::MetaEntry::folder) folders.insert(std::move(e.name));
            if (e.kind == orba_cli::MetaEntry::link) links.insert(std::move(e.name));
        }
    }
    std::string deleted;
    for (const orba_cli::MetaEntry &e : old) {
        char name[256];
        if (e.kind == orba_cli::MetaEntry::file || orba_normalize_file_name(e.name.c_str(), name) != ORBA_OK) continue;
        if ((e.kind == orba_cli::MetaEntry::folder ? folders : links).count(name) == 0) deleted.append(name).push_back('\n');
    }
    return deleted;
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
    deleted += deleted_metadata_paths(nodes);
    std::erase_if(nodes, [&](const FileNode &n) { return old_.unchanged(n, s) >= 0; });
    auto text = std::make_shared<const std::string>(std::move(deleted));
    if (text->size() > static_cast<size_t>(kMaxFileSize)) fatal("FATAL: too many deleted files for the deletion list\n");
    FileNode list("(deletion list)", kDeletionMember, static_cast<int32_t>(text->size()),
                  s.source_date_epoch ? *s.source_date_epoch : static_cast<int64_t>(std::time(nullptr)));
    list.data = std::move(text);
    insert_sorted(nodes, std::move(list));
}

}  // namespace arcmake
