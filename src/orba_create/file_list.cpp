// SPDX-License-Identifier: BSD-2-Clause
// Collecting the files to pack: the directory scan, the list file and the
// sort by member name.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "file_list.h"
#include "orba/orbawrite.h"

namespace arcmake {

namespace {

bool is_file(const FileId &id, const struct stat &st) { return id.dev == st.st_dev && id.ino == st.st_ino; }

bool is_key_file(const FileList &list, const struct stat &st) {
    return list.key_file && is_file(*list.key_file, st);
}

bool is_excluded(const FileList &list, const struct stat &st) {
    return is_key_file(list, st) ||
           std::any_of(list.excluded.begin(), list.excluded.end(),
                       [&](const FileId &id) { return is_file(id, st); });
}

std::string join(const std::string &prefix, const std::string &name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

void add_file(FileList &list, std::string disk_path, std::string member_name,
              const struct stat &st) {
    if (st.st_size > kMaxFileSize) fatal("FATAL: file \"%s\" too big\n", disk_path.c_str());
    // Stop as soon as the members could not fit one directory (a tree whose
    // links multiply its paths would otherwise be scanned, then packed, in
    // full before the writer refuses the directory).
    list.directory_bytes += member_directory_bytes(member_name, st.st_size);
    if (list.directory_bytes > ORBAWR_MAX_DIR_SIZE)
        fatal("FATAL: too many files: their directory would not fit one archive\n");
    list.nodes.push_back(FileNode{std::move(disk_path), std::move(member_name),
                                  static_cast<int32_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    list.nodes.back().mode = static_cast<uint16_t>(st.st_mode & 0777);
}

// -P: a folder or a symbolic link, kept in the metadata member. A link
// whose target cannot be read is reported like an entry that cannot be
// examined.
void add_kept_node(FileList &list, std::string disk_path, std::string member_name, const struct stat &st) {
    FileNode n{std::move(disk_path), std::move(member_name), 0, static_cast<int64_t>(st.st_mtime)};
    n.mode = static_cast<uint16_t>(st.st_mode & 0777);
    if (S_ISLNK(st.st_mode)) {
        n.kind = NodeKind::link;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t len = readlink(n.disk_path.c_str(), buf.data(), buf.size());
        if (len < 0 || static_cast<size_t>(len) >= buf.size()) {
            std::fprintf(stderr, "SHIT: %s\n", n.disk_path.c_str());
            return;
        }
        n.target.assign(buf.data(), static_cast<size_t>(len));
    } else {
        n.kind = NodeKind::folder;
    }
    list.nodes.push_back(std::move(n));
}

// stat, or lstat under -P (links are then stored, not followed).
int stat_entry(const FileList &list, const std::string &path, struct stat &st) {
    return list.rules.preserve ? lstat(path.c_str(), &st) : stat(path.c_str(), &st);
}

// Directories on the path from the source down to the one being scanned.
std::vector<FileId> g_scan_path;

// rel: the folder below the source ("" for the source), as masks see it.
void scan_dir_rec(FileList &list, const std::string &dir, const std::string &prefix, const std::string &rel,
                  bool top) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        // A source that is not a directory yields no files without a word; a
        // subdirectory that cannot be read is reported like any entry that
        // cannot be examined.
        if (!top) std::fprintf(stderr, "SHIT: %s\n", dir.c_str());
        return;
    }
    struct stat ds{};
    if (fstat(dirfd(d), &ds) == 0) {
        for (const FileId &id : g_scan_path) {
            if (id.dev == ds.st_dev && id.ino == ds.st_ino) {
                closedir(d);  // a link back up the tree
                return;
            }
        }
        g_scan_path.push_back(FileId{ds.st_dev, ds.st_ino});
    } else {
        g_scan_path.push_back(FileId{0, 0});
    }

    // Files now, directories after this directory is closed, so that a deep
    // tree does not hold one open directory per level.
    std::vector<std::string> subdirs;
    const ScanRules &rules = list.rules;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            const bool dots = e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0');
            if (dots) continue;
            if (!rules.hidden) {
                report_left_out(rules, join(rel, e->d_name), "hidden");
                continue;
            }
        }
        std::string disk = dir + "/" + e->d_name;
        struct stat st{};
        if (stat_entry(list, disk, st) != 0) {
            // "SHIT:" and "WTF:" below are part of the output contract.
            std::fprintf(stderr, "SHIT: %s\n", disk.c_str());
            continue;
        }
        if (!rules.excludes.empty() && excluded_by_mask(rules, join(rel, e->d_name), S_ISDIR(st.st_mode))) {
            report_left_out(rules, join(rel, e->d_name), "excluded");
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            if (!is_excluded(list, st)) add_file(list, std::move(disk), join(prefix, e->d_name), st);
        } else if (S_ISDIR(st.st_mode)) {
            if (rules.preserve) add_kept_node(list, disk, join(prefix, e->d_name), st);
            subdirs.emplace_back(e->d_name);
        } else if (S_ISLNK(st.st_mode)) {
            add_kept_node(list, std::move(disk), join(prefix, e->d_name), st);
        } else {
            std::fprintf(stderr, "WTF: %s\n", disk.c_str());
        }
    }
    closedir(d);

    for (const std::string &name : subdirs)
        scan_dir_rec(list, dir + "/" + name, join(prefix, name), join(rel, name), false);
    g_scan_path.pop_back();
}

}  // namespace

uint64_t member_directory_bytes(const std::string &member_name, int64_t size) {
    // The stored name keeps every byte but slashes, one slash of each run
    // between two parts, and whatever follows the leading dots and slashes
    // the writer may drop; so this count never exceeds the stored length.
    size_t at = 0;
    auto slash = [&](size_t i) { return member_name[i] == '/' || member_name[i] == '\\'; };
    while (at < member_name.size() && (member_name[at] == '.' || slash(at))) at++;
    uint64_t name_len = 0;
    for (size_t i = at; i < member_name.size(); i++)
        if (!slash(i) || (i + 1 < member_name.size() && !slash(i + 1))) name_len++;
    const uint64_t chunks = (static_cast<uint64_t>(size) + ORBAWR_CHUNK_SIZE - 1) / ORBAWR_CHUNK_SIZE;
    return ORBAWR_FILE_ENTRY_SIZE + ORBAWR_CHUNK_ENTRY_SIZE * chunks + ((name_len + 1 + 3) & ~uint64_t{3});
}

void scan_dir(FileList &list, const std::string &dir, const std::string &prefix) {
    g_scan_path.clear();
    scan_dir_rec(list, dir, prefix, "", true);
}

void read_list_file(FileList &list, const std::string &name, const std::string &prefix) {
    FILE *f = std::fopen(name.c_str(), "r");
    if (f == nullptr) fatal("ERROR: cannot open list file \"%s\"!\n", name.c_str());
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        size_t len = std::strlen(buf);
        if (len == 0 || buf[len - 1] != '\n') {
            std::fclose(f);
            fatal("ERROR: invalid line in list file \"%s\"!\n", name.c_str());
        }
        buf[--len] = '\0';
        if (len == 0 || buf[0] == '#') continue;
        if (prefix.size() + len > 255) {
            if (list.rules.skip_bad_names) {
                std::fflush(stdout);
                std::fprintf(stderr, "WARNING: skipped \"%s\": a name the archive cannot hold\n", buf);
                list.rules.skipped++;
                continue;
            }
            std::fclose(f);
            fatal("ERROR: overlong line in list file \"%s\"! (%s)\n", name.c_str(), buf);
        }

        std::string disk = clean_leading_part(buf, list.rules.hidden);
        if (!list.rules.excludes.empty() && excluded_by_mask(list.rules, disk, false)) {
            report_left_out(list.rules, disk, "excluded");
            continue;
        }
        struct stat st{};
        if (stat_entry(list, disk, st) != 0) {
            std::fprintf(stderr, "SHIT: %s\n", disk.c_str());
            continue;
        }
        if (list.rules.preserve && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
            add_kept_node(list, std::move(disk), join(prefix, buf), st);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (is_key_file(list, st)) {
            std::fclose(f);
            fatal("FATAL: list file \"%s\" names the private key file \"%s\"\n", name.c_str(), disk.c_str());
        }
        if (is_excluded(list, st)) continue;
        add_file(list, std::move(disk), join(prefix, buf), st);
    }
    // A read error (a directory, say) must not pass for a short list.
    if (std::ferror(f) != 0) {
        std::fclose(f);
        fatal("ERROR: cannot open list file \"%s\"!\n", name.c_str());
    }
    std::fclose(f);
}

int compare_member_names(const std::string &a, const std::string &b) {
    return orbawr_compare_member_names(a.c_str(), b.c_str());
}

void sort_file_list(std::vector<FileNode> &nodes) {
    const size_t count = nodes.size();
    std::stable_sort(nodes.begin(), nodes.end(), [](const FileNode &x, const FileNode &y) {
        return compare_member_names(x.member_name, y.member_name) < 0;
    });
    size_t walked = 0;
    for (size_t i = 0; i < nodes.size(); i++, walked++)
        if (i > 0) ARCMAKE_ASSERT(compare_member_names(nodes[i - 1].member_name, nodes[i].member_name) <= 0);
    ARCMAKE_ASSERT(walked == count);
}

}  // namespace arcmake
