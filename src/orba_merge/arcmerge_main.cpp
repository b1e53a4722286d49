// SPDX-License-Identifier: BSD-2-Clause
// The main flow: command line, every layer opened and checked, the stack,
// the signing decision, the visible members copied record by record into
// the output, directory and the final rename. Nothing is packed again: a
// record's packed stream depends only on its data and the level, and the
// writer scrambles it for its new chunk index under the new key.
#include <cstdio>
#include <cstring>
#include <new>

#include "arcmerge.h"
#include "atomic_output.h"
#include "chunk_records.h"
#include "cli.h"
#include "orba/orbavfs.h"
#include "orba/orbawrite.h"

namespace arcmerge {

namespace {

using orba_cli::fatal;

struct Layer {
    std::string path;
    orba_handle wad = nullptr;
    bool signed_checked = false;  // its signature was checked at the open
};

// The layers open for the whole run; closed at exit with the process.
struct Layers {
    std::vector<Layer> list;
    orba_stack *stack = nullptr;
    ~Layers() {
        orba_stack_free(&stack);
        for (Layer &l : list) orba_close_archive(&l.wad);
    }
};

// Opens a layer with its full check (the signature of a signed one) and
// refuses what arcmerge cannot merge.
Layer open_layer(const std::string &path, const uint8_t *own_pubkey) {
    char message[256] = {};
    orba_open_options opts{};
    opts.message = message;
    opts.message_size = sizeof message;
    int32_t err = 0;
    Layer l;
    l.path = path;
    l.wad = orba_open_path(path.c_str(), 0, &opts, &err);
    if (l.wad == nullptr) fatal("FATAL: cannot open layer \"%s\": %s\n", path.c_str(), message);
    l.signed_checked = orba_is_authenticated(l.wad) == 1;
    // The metadata of arcmake -P is one member per archive; merging it is
    // not done, and dropping it would lose the modes, links and folders.
    if (orba_find_file(l.wad, ".orba/meta") >= 0)
        fatal("FATAL: layer \"%s\" holds the metadata of \"arcmake -P\", which arcmerge cannot merge\n",
              path.c_str());
    // A signed output vouches for every layer: one signed by another key
    // is refused, so that one key's archive never carries another's files
    // under its own signature without the user seeing it.
    if (own_pubkey != nullptr && l.signed_checked) {
        uint8_t pub[32];
        if (orba_get_pubkey(l.wad, pub) != ORBA_OK || std::memcmp(pub, own_pubkey, 32) != 0)
            fatal("FATAL: layer \"%s\" is signed by another key\n", path.c_str());
    }
    return l;
}

// One visible member of the stack and what the output stores for it.
struct Member {
    const Layer *layer;
    orba_fidx fidx;
    orba_stat_info st;
    int64_t mtime;  // stored: capped by SOURCE_DATE_EPOCH when set
};

[[noreturn]] void damaged(const Member &m) {
    fatal("FATAL: layer \"%s\": member \"%s\" is damaged\n", m.layer->path.c_str(), m.st.name);
}

// Every member's records through orba_cli::walk_records, a damaged one
// ending the run naming its member.
template <class Step>
void walk_records(const std::vector<Member> &members, bool unsigned_only, Step &&step) {
    std::vector<orba_cli::RecordSource> sources;
    sources.reserve(members.size());
    for (const Member &m : members) sources.push_back({m.layer->wad, m.layer->signed_checked, m.fidx, m.st.chunk_count});
    orba_cli::walk_records(sources, unsigned_only, orba_cli::default_thread_count(), [&](const orba_cli::RecordJob &j) { step(members[j.member], j); },
                           [&](size_t i) { damaged(members[i]); });
}

const char *opt_text(const std::optional<std::string> &t) { return t ? t->c_str() : nullptr; }

int run(int argc, char **argv) {
    orba_cli::ignore_file_size_signal();
    orbawr_logf = orba_cli::log_hook;
    orbawr_assertion_failed = orba_cli::assertion_hook;
    orba_assertion_failed = orba_cli::assertion_hook;
    Settings s;
    s.source_date_epoch = orba_cli::read_source_date_epoch();
    parse_command_line(argc, argv, s);

    uint8_t own_pubkey[32] = {};
    const bool signs = s.key_state == orba_cli::kKeySign;
    if (signs && orbawr_public_key(s.key, own_pubkey) != 0) fatal("FATAL: given private key is not good\n");

    // Every layer is checked before anything is written.
    Layers layers;
    layers.list.reserve(s.layers.size());
    for (const std::string &path : s.layers) layers.list.push_back(open_layer(path, signs ? own_pubkey : nullptr));
    if (layers.list.size() > ORBA_STACK_MAX_LAYERS) fatal("FATAL: more than %d layers\n", ORBA_STACK_MAX_LAYERS);
    layers.stack = orba_stack_new(nullptr);
    if (layers.stack == nullptr) fatal("FATAL: out of memory\n");
    for (const Layer &l : layers.list)
        if (orba_stack_push(layers.stack, l.wad) < 0)
            fatal("FATAL: layer \"%s\": bad deletion list\n", l.path.c_str());

    std::vector<Member> members;
    const orba_uint count = orba_stack_member_count(layers.stack);
    members.reserve(count);
    for (orba_uint i = 0; i < count; i++) {
        orba_stack_entry e{};
        if (orba_stack_member(layers.stack, i, &e) != ORBA_OK) fatal("FATAL: cannot read the stack\n");
        Member m{&layers.list[static_cast<size_t>(e.layer)], e.fidx, {}, 0};
        if (orba_stat_index(m.layer->wad, m.fidx, &m.st) != ORBA_ERR_OK) fatal("FATAL: cannot read the stack\n");
        const auto t = static_cast<int64_t>(m.st.mtime);
        m.mtime = s.source_date_epoch ? orbawr_epoch_mtime(t, *s.source_date_epoch) : t;
        members.push_back(m);
    }
    if (members.empty()) fatal("FATAL: no files found!\n");

    // The unsigned layers' records are decoded and checked in a walk of
    // their own, so that a damaged one stops the run before the output
    // exists.
    walk_records(members, true, [](const Member &, const orba_cli::RecordJob &) {});

    const uint32_t flags = orba_cli::signing_flags(s, s.source_date_epoch.has_value(), [&](uint8_t key[32]) {
        orbawr_repro_key k;
        orbawr_repro_key_begin(&k, *s.source_date_epoch);
        for (const Member &m : members) orbawr_repro_key_add(&k, m.st.name, m.st.size, m.mtime);
        orbawr_repro_key_finish(&k, key);
    });
    std::vector<orba_cli::FileId> excluded;
    orba_cli::create_output(*s.out, excluded);
    orba_cli::check_output_path();
    uint8_t pubkey[32] = {};
    orbawr_archive *wad = orbawr_new_archive(nullptr, orba_cli::output_stream(), opt_text(s.author),
                                             opt_text(s.title), opt_text(s.comment), flags, s.key, pubkey,
                                             nullptr);
    if (wad == nullptr) fatal("FATAL: cannot init header\n");

    uint64_t chunks = 0;
    int32_t fd = -1;
    walk_records(members, false, [&](const Member &m, const orba_cli::RecordJob &j) {
        if (j.k == 0) {
            const char *group = m.st.group[0] != '\0' ? m.st.group : nullptr;
            fd = orbawr_create_raw_file(wad, m.st.name, group, m.st.crc32, static_cast<uint64_t>(m.mtime));
            if (fd < 0) fatal("FATAL: cannot create file \"%s\"\n", m.st.name);
        }
        if (j.has_record) {
            const int32_t rc = orba_cli::write_record(wad, fd, j);
            if (rc == ORBAWR_E_ARCHIVE_TOO_BIG) fatal("FATAL: cannot write directory\n");
            if (rc != 0) fatal("FATAL: cannot write file \"%s\"\n", m.st.name);
            chunks++;
        }
        if (j.k + 1 >= m.st.chunk_count && orbawr_register_file(wad, fd) != 0)
            fatal("FATAL: cannot write file \"%s\"\n", m.st.name);
    });
    orba_cli::check_directory(wad);
    if (orbawr_write_directory(&wad) != 0) fatal("FATAL: cannot write directory\n");
    orba_cli::print_used_keys(s, pubkey);
    std::printf("archive merged: %u members, %llu chunks from %u layers\n", static_cast<unsigned>(members.size()),
                static_cast<unsigned long long>(chunks), static_cast<unsigned>(layers.list.size()));
    orba_cli::check_stdout();
    orba_cli::commit_output();
    return 0;
}

}  // namespace

}  // namespace arcmerge

int arcmerge_main(int argc, char **argv) {
    try {
        return arcmerge::run(argc, argv);
    } catch (const std::bad_alloc &) {
        orba_cli::fatal("FATAL: out of memory\n");
    }
}
