// SPDX-License-Identifier: BSD-2-Clause
// The directory tree of a mount, made from the member paths in the
// archive's order: directories come from the path components, files keep
// their size and time, directories take the newest time below them.
#include <algorithm>

#include "arcmount.h"

namespace {

// Folded form of a name for --ignore-case lookups: the code points as the
// reader's comparison folds them. Invalid sequences fold to a value no
// stored name holds; the final comparison rejects them anyway.
std::string fold(std::string_view name) {
    std::string text(name), out;
    const char *p = text.c_str();
    while (*p) {
        const uint32_t cp = orba_uni_tolower(orba_utf_decode(&p));
        out.append(reinterpret_cast<const char *>(&cp), sizeof cp);
    }
    return out;
}

uint64_t packed_size(orba_handle wad, orba_fidx f) {
    uint64_t total = 0;
    const int32_t n = orba_get_file_chunk_count(wad, f);
    for (int32_t k = 0; k < n; k++) {
        orba_uint stored = 0;
        if (orba_get_file_chunk_size(wad, f, orba_uint(k), &stored, nullptr, nullptr) == 0)
            total += stored;
    }
    return total;
}

}  // namespace

std::string Tree::key(uint32_t parent, std::string_view name) const {
    std::string k(reinterpret_cast<const char *>(&parent), sizeof parent);
    if (ignore_case_)
        k += fold(name);
    else
        k += name;
    return k;
}

const Node *Tree::node(uint64_t ino) const {
    return ino >= 1 && ino <= nodes_.size() ? &nodes_[ino - 1] : nullptr;
}

uint64_t Tree::lookup(uint64_t parent, std::string_view name) const {
    if (!node(parent) || name.empty()) return 0;
    const auto it = index_.find(key(uint32_t(parent - 1), name));
    if (it == index_.end()) return 0;
    if (ignore_case_) {
        const std::string a(nodes_[it->second].name), b(name);
        if (!orba_str_equ_ci(a.c_str(), b.c_str())) return 0;
    }
    return uint64_t(it->second) + 1;
}

void Tree::build(orba_handle wad, bool ignore_case, void (*warn)(const char *, const char *)) {
    ignore_case_ = ignore_case;
    nodes_.clear();
    index_.clear();
    const orba_uint count = orba_get_archive_file_count(wad);
    nodes_.reserve(count + 1);
    nodes_.push_back({0, {}, ORBA_NOFIDX, 0, 0, 0, {}, 0});
    auto add = [&](uint32_t parent, std::string_view name, orba_fidx fidx) {
        const uint32_t idx = uint32_t(nodes_.size());
        nodes_.push_back({parent, name, fidx, 0, 0, 0, {}, 0});
        nodes_[parent].children.push_back(idx);
        if (fidx == ORBA_NOFIDX) nodes_[parent].subdirs++;
        index_.emplace(key(parent, name), idx);
        return idx;
    };
    for (orba_fidx f = 0; f < count; f++) {
        const char *full = orba_get_file_name(wad, f);
        const std::string_view path(full);
        // Walk the directories; empty and "." components stand for nothing.
        std::vector<std::string_view> parts;
        for (size_t at = 0; at <= path.size();) {
            const size_t end = std::min(path.find('/', at), path.size());
            const std::string_view c = path.substr(at, end - at);
            if (!c.empty() && c != ".") parts.push_back(c);
            at = end + 1;
        }
        if (parts.empty() || std::find(parts.begin(), parts.end(), "..") != parts.end()) {
            warn(full, "its path leaves the archive's root");
            continue;
        }
        uint32_t dir = 0;
        bool blocked = false;
        for (size_t i = 0; i + 1 < parts.size() && !blocked; i++) {
            const uint64_t ino = lookup(uint64_t(dir) + 1, parts[i]);
            if (!ino) {
                dir = add(dir, parts[i], ORBA_NOFIDX);
            } else if (nodes_[ino - 1].fidx == ORBA_NOFIDX) {
                dir = uint32_t(ino - 1);
            } else {
                blocked = true;
            }
        }
        if (blocked || lookup(uint64_t(dir) + 1, parts.back())) {
            warn(full, "another member already takes its path");
            continue;
        }
        const uint32_t idx = add(dir, parts.back(), f);
        Node &n = nodes_[idx];
        n.size = uint64_t(std::max<int32_t>(orba_get_file_size(wad, f), 0));
        n.packed = packed_size(wad, f);
        n.mtime = int64_t(orba_get_ftime(wad, f));
        // Directories take the newest time below them.
        for (uint32_t d = dir;; d = nodes_[d].parent) {
            nodes_[d].mtime = std::max(nodes_[d].mtime, n.mtime);
            if (d == 0) break;
        }
    }
}
