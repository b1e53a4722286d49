// SPDX-License-Identifier: BSD-2-Clause
// The main flow: command line, output file, file list, signing decision,
// packing, directory and the final rename.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "arcmake.h"
#include "atomic_output.h"
#include "file_list.h"
#include "keys.h"
#include "orba/orbawrite.h"
#include "packer.h"
#include "patch.h"
#include "prng.h"
#include "reproducible.h"
#include "split_set.h"
#include "update.h"

namespace arcmake {

namespace {

const char *opt_text(const std::optional<std::string> &t) { return t ? t->c_str() : nullptr; }

// One archive of nodes [begin, end) on the current output: signing
// decision, packing and directory.
void write_archive(std::vector<FileNode> &nodes, size_t begin, size_t end, Settings &s, Totals &totals,
                   uint8_t pubkey[32], const UpdateBase *update) {
    const uint32_t flags =
        orba_cli::signing_flags(s, s.source_date_epoch.has_value(),
                                [&](uint8_t key[32]) { reproducible_unsigned_key(s, nodes, begin, end, key); }) |
        (s.block_index ? ORBAWR_NEW_BLOCK_INDEX : 0);
    s.log_file.reset();
    orbawr_archive *wad = orbawr_new_archive(nullptr, orba_cli::output_stream(), opt_text(s.author),
                                             opt_text(s.title), opt_text(s.comment), flags, s.key,
                                             pubkey, nullptr);
    if (wad == nullptr) fatal("FATAL: cannot init header\n");
    if (s.force_fat) {
        orbawr_force_fat(wad);
        ARCMAKE_ASSERT(orbawr_is_fat(wad) == 1);
    }

    pack_range(wad, nodes, begin, end, s, totals, update);
    if (s.stdout_is_tty && !quiet(s)) {
        std::fputs("\r\x1b[K", stdout);
        std::fflush(stdout);
    }
    orba_cli::check_directory(wad);
    if (orbawr_write_directory(&wad) != 0) directory_failed();
}

// --split-size: every part to its temporary file; the caller commits them.
// Returns the number of parts.
unsigned write_set(std::vector<FileNode> &nodes, Settings &s, Totals &totals, uint8_t pubkey[32],
                   const UpdateBase *update) {
    const std::vector<size_t> starts = cut_parts(nodes, s);
    const size_t count = nodes.size();
    for (size_t p = 0; p < starts.size(); p++) {
        const size_t end = p + 1 < starts.size() ? starts[p + 1] : count;
        const std::string name = part_name(*s.out, unsigned(p + 1));
        std::vector<FileId> unused;
        if (p > 0) orba_cli::create_output(name, unused);
        write_archive(nodes, starts[p], end, s, totals, pubkey, update);
        const uint64_t size = orba_cli::finish_output();
        // The cuts are bounded from the scanned sizes: only a file that
        // grew since the scan can pass them.
        if (size >= *s.split_size && end - starts[p] > 1)
            fatal("FATAL: part \"%s\" came out at %llu bytes, not below the split size (a file grew while packing?)\n",
                  name.c_str(), static_cast<unsigned long long>(size));
    }
    return unsigned(starts.size());
}

int run(int argc, char **argv) {
    orba_cli::ignore_file_size_signal();
    orbawr_logf = orba_cli::log_hook;
    orbawr_assertion_failed = orba_cli::assertion_hook;
    Settings s;
    s.stdout_is_tty = isatty(STDOUT_FILENO) == 1;
    // Before anything else, so that a malformed value changes nothing.
    s.source_date_epoch = read_source_date_epoch();
    parse_command_line(argc, argv, s);
    if (quiet(s)) {
        // Only the key lines on stdout: the library's lines go to stderr, its
        // notes nowhere.
        orba_cli::set_log_to_stderr(true);
        orbawr_logf = orba_cli::quiet_log_hook;
        s.stdout_is_tty = false;  // no progress to redraw
    }

    // The older archive is checked whole before the output exists.
    std::unique_ptr<PatchBase> base;
    if (s.patch_from) base = std::make_unique<PatchBase>(*s.patch_from, s);
    std::unique_ptr<UpdateBase> update;
    if (s.update_from) update = std::make_unique<UpdateBase>(*s.update_from, s);

    FileList list;
    struct stat key_st{};
    if (s.key_file && stat(s.key_file->c_str(), &key_st) == 0)
        list.key_file = FileId{key_st.st_dev, key_st.st_ino};
    // The older archive is never packed into its own patch or update.
    const std::optional<std::string> &old_path = s.patch_from ? s.patch_from : s.update_from;
    struct stat old_st{};
    if (old_path && stat(old_path->c_str(), &old_st) == 0)
        list.excluded.push_back(FileId{old_st.st_dev, old_st.st_ino});
    list.rules.excludes = s.excludes;
    list.rules.hidden = s.hidden;
    list.rules.verbose = s.verbosity > 0;
    list.rules.skip_bad_names = s.skip_bad_names;
    list.rules.preserve = s.preserve;
    if (s.split_size) {
        orba_cli::create_output(part_name(*s.out, 1), list.excluded);
        exclude_existing_parts(*s.out, list.excluded);
    } else {
        orba_cli::create_output(*s.out, list.excluded);
    }
    if (!quiet(s)) std::printf("scanning dirs...\n");
    const std::string &src = *s.source;
    if (src.size() > 1 && src[0] == '@') {
        read_list_file(list, src.substr(1), s.prefix);
    } else {
        scan_dir(list, src, s.prefix);
    }
    if (list.nodes.size() > 1) {
        if (!quiet(s)) std::printf("sorting %u files...\n", static_cast<unsigned>(list.nodes.size()));
        sort_file_list(list.nodes);
    }
    s.source.reset();
    const unsigned skipped = list.rules.skipped + drop_refused_names(list.nodes, s);
    if (list.nodes.empty()) fatal("FATAL: no files found!\n");
    orba_cli::check_output_path();
    if (s.hidden || s.preserve) check_reserved_names(list.nodes);
    check_member_names(list.nodes);
    if (s.preserve) add_metadata_member(list.nodes, s);
    if (base) {
        const size_t before = list.nodes.size();
        base->select(list.nodes, s);
        if (!quiet(s))
            std::printf("patch: %u of %u files new or changed\n", static_cast<unsigned>(list.nodes.size() - 1),
                        static_cast<unsigned>(before));
        base.reset();
    }
    if (update) {
        const size_t reused = update->select(list.nodes, s);
        if (!quiet(s))
            std::printf("update: %u of %u files copied from \"%s\"\n", static_cast<unsigned>(reused),
                        static_cast<unsigned>(list.nodes.size()), s.update_from->c_str());
    }

    uint8_t pubkey[32] = {};
    Totals totals;
    unsigned parts = 0;
    if (s.split_size) {
        parts = write_set(list.nodes, s, totals, pubkey, update.get());
    } else {
        write_archive(list.nodes, 0, list.nodes.size(), s, totals, pubkey, update.get());
    }
    orba_cli::print_used_keys(s, pubkey);
    // Printed before the rename, so that a run whose output could not be
    // written fails with the previous archive still in place.
    if (!quiet(s)) {
        if (s.split_size) {
            std::printf("archive set created: %u parts, final ratio: %d%%\n", parts,
                        ratio_percent(totals.packed, totals.unpacked));
        } else {
            std::printf("archive created, final ratio: %d%%\n", ratio_percent(totals.packed, totals.unpacked));
        }
        if (skipped > 0) std::printf("skipped %u files (see the WARNING lines)\n", skipped);
    }
    orba_cli::check_stdout();
    orba_cli::commit_output();
    // Only once the new set is in place: the higher parts of an older one.
    if (s.split_size) remove_stale_parts(*s.out, parts);
    return 0;
}

}  // namespace

}  // namespace arcmake

int arcmake_main(int argc, char **argv) {
    try {
        return arcmake::run(argc, argv);
    } catch (const std::bad_alloc &) {
        arcmake::fatal("FATAL: out of memory\n");
    }
}
