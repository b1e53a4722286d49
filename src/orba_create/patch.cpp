// SPDX-License-Identifier: BSD-2-Clause
// --patch-from: the comparison with the older archive and the deletion list.
#include "patch.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_set>

#include "orba/orbawrite.h"
#include "reproducible.h"
#include "tree_metadata.h"

namespace arcmake {

namespace {

constexpr uint32_t kBufferSize = 1 << 16;

// The reader's lines stay out of arcmake's output while it reads the older
// archive: a failed open's message is printed in the FATAL line.
struct QuietReader {
    decltype(orba_log) saved = orba_log;
    QuietReader() { orba_log = nullptr; }
    ~QuietReader() { orba_log = saved; }
    QuietReader(const QuietReader &) = delete;
    QuietReader &operator=(const QuietReader &) = delete;
};

// A member of the older archive read whole; false when a read fails (a
// damaged chunk, or one its signature does not cover) or its CRC-32 is not
// the one its entry stores. into, when not null, receives the bytes.
bool read_member(orba_handle wad, orba_fidx fidx, std::string *into) {
    const orba_fd fd = orba_fopen(wad, fidx);
    if (fd < 0) return false;
    std::unique_ptr<char[]> buf(new char[kBufferSize]);
    uint32_t crc = orba_crc32_init();
    int64_t total = 0;
    bool ok = true;
    for (;;) {
        const int32_t n = orba_read(wad, fd, buf.get(), static_cast<int32_t>(kBufferSize));
        if (n < 0) ok = false;
        if (n <= 0) break;
        crc = orba_crc32_part(crc, buf.get(), static_cast<uint32_t>(n));
        total += n;
        if (into != nullptr) into->append(buf.get(), static_cast<size_t>(n));
    }
    orba_fclose(wad, fd);
    return ok && total == orba_get_file_size(wad, fidx) && orba_crc32_final(crc) == orba_get_fcrc32(wad, fidx);
}

// The CRC-32 of a file of the tree as it would be packed now.
uint32_t file_crc32(const FileNode &n) {
    uint32_t crc = orbawr_crc32_init();
    if (n.data) return orbawr_crc32_final(orbawr_crc32_part(crc, n.data->data(), static_cast<uint32_t>(n.data->size())));
    FILE *in = std::fopen(n.disk_path.c_str(), "rb");
    if (in == nullptr) fatal("FATAL: cannot open file \"%s\"\n", n.disk_path.c_str());
    std::unique_ptr<char[]> buf(new char[kBufferSize]);
    size_t got = 0;
    while ((got = std::fread(buf.get(), 1, kBufferSize, in)) > 0) crc = orbawr_crc32_part(crc, buf.get(), static_cast<uint32_t>(got));
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) fatal("FATAL: cannot read file \"%s\"\n", n.disk_path.c_str());
    return orbawr_crc32_final(crc);
}

}  // namespace

PatchBase::PatchBase(const std::string &path, const Settings &s) : path_(path) {
    const QuietReader quiet;
    char message[256] = {};
    orba_open_options opts{};
    opts.message = message;
    opts.message_size = sizeof message;
    int32_t err = 0;
    wad_ = orba_open_path(path.c_str(), 0, &opts, &err);
    if (wad_ == nullptr) fatal("FATAL: cannot open \"--patch-from\" archive \"%s\": %s\n", path.c_str(), message);
    // A signed patch vouches for the tree it completes: a base signed by
    // another key is refused, as arcmerge refuses such a layer.
    if (s.key_state == kKeySign && orba_is_authenticated(wad_) == 1) {
        uint8_t own[32];
        uint8_t theirs[32];
        if (orbawr_public_key(s.key, own) != 0) fatal("FATAL: given private key is not good\n");
        if (orba_get_pubkey(wad_, theirs) != ORBA_OK || std::memcmp(own, theirs, 32) != 0)
            fatal("FATAL: \"--patch-from\" archive \"%s\" is signed by another key\n", path.c_str());
    }
    const orba_uint count = orba_get_archive_file_count(wad_);
    for (orba_uint i = 0; i < count; i++)
        if (!read_member(wad_, static_cast<orba_fidx>(i), nullptr))
            fatal("FATAL: \"--patch-from\" archive \"%s\": member \"%s\" is damaged\n", path.c_str(),
                  orba_get_file_name(wad_, static_cast<orba_fidx>(i)));
}

PatchBase::~PatchBase() { orba_close_archive(&wad_); }

bool PatchBase::unchanged(const FileNode &n, const Settings &s) const {
    const int32_t found = orba_find_file(wad_, n.member_name.c_str());
    if (found < 0) return false;
    const auto fidx = static_cast<orba_fidx>(found);
    const char *group = orba_get_file_group_name(wad_, fidx);
    if (std::strcmp(orba_get_file_name(wad_, fidx), n.member_name.c_str()) != 0 ||
        (group != nullptr && group[0] != '\0') || orba_get_file_size(wad_, fidx) != n.size)
        return false;
    // The metadata member is made at every run: its bytes decide.
    if (n.data) {
        std::string old;
        return read_member(wad_, fidx, &old) && old == *n.data;
    }
    // A time capped by SOURCE_DATE_EPOCH says nothing about a change.
    if (s.checksum || s.source_date_epoch) return file_crc32(n) == orba_get_fcrc32(wad_, fidx);
    return static_cast<int64_t>(orba_get_ftime(wad_, fidx)) == stored_mtime(s, n.mtime);
}

void PatchBase::select(std::vector<FileNode> &nodes, const Settings &s) const {
    const QuietReader quiet;
    std::unordered_set<std::string> names;
    names.reserve(nodes.size());
    for (const FileNode &n : nodes) names.insert(n.member_name);
    // In member order, every name the tree no longer has with this very
    // spelling: a name whose letter case changed is deleted and added again.
    std::string deleted;
    const orba_uint count = orba_get_archive_file_count(wad_);
    for (orba_uint i = 0; i < count; i++) {
        const char *name = orba_get_file_name(wad_, static_cast<orba_fidx>(i));
        char folded[256];
        if (orbawr_check_name(name, folded) == 0 && orba_cli::in_reserved_folder(folded)) continue;
        if (names.count(name) == 0) deleted.append(name).push_back('\n');
    }
    std::erase_if(nodes, [&](const FileNode &n) { return unchanged(n, s); });
    auto text = std::make_shared<const std::string>(std::move(deleted));
    if (text->size() > static_cast<size_t>(kMaxFileSize)) fatal("FATAL: too many deleted files for the deletion list\n");
    FileNode list("(deletion list)", kDeletionMember, static_cast<int32_t>(text->size()),
                  s.source_date_epoch ? *s.source_date_epoch : static_cast<int64_t>(std::time(nullptr)));
    list.data = std::move(text);
    insert_sorted(nodes, std::move(list));
}

}  // namespace arcmake
