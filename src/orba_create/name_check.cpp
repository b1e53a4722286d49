// SPDX-License-Identifier: BSD-2-Clause
// The names check before packing: every member name goes through the
// writer's own checks in a trial archive that writes nowhere, so that a
// tree with one bad name (a duplicate by case, a character the format
// cannot hold, a name too long) fails before anything is packed, with the
// messages the packing would have printed for each.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "file_list.h"
#include "orba/orbawrite.h"
#include "keys.h"

namespace arcmake {

namespace {

// An output stream that keeps nothing.
struct NullStream {
    orbawr_ostream os;  // must stay first
    int32_t pos = 0;
};

int32_t null_seek(orbawr_ostream *s, int32_t pos) {
    reinterpret_cast<NullStream *>(s)->pos = pos;
    return 0;
}
int32_t null_tell(orbawr_ostream *s) { return reinterpret_cast<NullStream *>(s)->pos; }
int32_t null_write(orbawr_ostream *s, const void *, int32_t count) {
    reinterpret_cast<NullStream *>(s)->pos += count;
    return 0;
}

// The writer's errors as the packing prints them; its notes about the trial
// archive itself are not the user's business.
void errors_only(int level, const char *fmt, ...) {
    if (level < 2) return;
    va_list ap;
    va_start(ap, fmt);
    orba_cli::print_log_line(level, fmt, ap);
    va_end(ap);
}

struct TrialArchive {
    NullStream stream{{null_seek, null_tell, nullptr, null_write, nullptr}};
    orbawr_archive *wad = nullptr;

    TrialArchive() {
        uint8_t key[32];
        generate_private_key(key);
        wad = orbawr_new_archive(nullptr, &stream.os, nullptr, nullptr, nullptr, ORBAWR_NEW_DONT_SIGN,
                                 key, nullptr, nullptr);
        if (wad == nullptr) fatal("FATAL: out of memory\n");
    }
    ~TrialArchive() { orbawr_free_archive(&wad); }
    TrialArchive(const TrialArchive &) = delete;
    TrialArchive &operator=(const TrialArchive &) = delete;

    // The writer's answer for one more member: true when it takes it.
    bool add(const FileNode &node) {
        const int32_t fd = orbawr_create_file(wad, -1, node.member_name.c_str(), nullptr, 0);
        return fd >= 0 && orbawr_register_file(wad, fd) == 0;
    }
};

}  // namespace

void check_member_names(const std::vector<FileNode> &nodes) {
    auto *const saved_log = orbawr_logf;
    orbawr_logf = errors_only;
    const FileNode *first_refused = nullptr;
    {
        std::vector<const FileNode *> taken;
        auto trial = std::make_unique<TrialArchive>();
        for (const FileNode &node : nodes) {
            // -P folders are no members: two that differ only in letter case
            // may both hold members, so only their names' form is checked.
            if (node.kind == NodeKind::folder) {
                if (orbawr_check_name(node.member_name.c_str(), nullptr) == 0) continue;
                errors_only(2, "bad folder name: \"%s\"", node.member_name.c_str());
                if (first_refused == nullptr) first_refused = &node;
                continue;
            }
            if (trial->add(node)) {
                taken.push_back(&node);
                continue;
            }
            if (first_refused == nullptr) first_refused = &node;
            // A name the writer cannot normalize leaves the archive in its
            // error state: go on in a new one holding the names taken so far.
            if (orbawr_is_error(trial->wad)) {
                trial = std::make_unique<TrialArchive>();
                for (const FileNode *t : taken) trial->add(*t);
            }
        }
    }
    orbawr_logf = saved_log;
    if (first_refused != nullptr) {
        std::fflush(stdout);
        fatal("\nFATAL: cannot create file \"%s\"\n", first_refused->disk_path.c_str());
    }
}

}  // namespace arcmake
