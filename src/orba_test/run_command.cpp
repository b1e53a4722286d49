// SPDX-License-Identifier: BSD-2-Clause
// The command: opening the archive, its information lines, then the
// selected members through the member loop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input_stream.h"
#include "json_report.h"
#include "tree_restore.h"
#include "member_loop.h"
#include "tester.h"

namespace tester {

namespace {

// An archive text as printed: escaped when stdout is a terminal.
std::string shown(const Settings &s, const char *text) {
    return s.terminal ? terminal_text(text) : std::string(text);
}

void print_info(orba_handle wad, const Settings &s, uint64_t open_ms) {
    if (orba_has_pubkey(wad) && orba_is_authenticated(wad)) {
        if (s.timing) print_elapsed("Ed25519 time taken: ", open_ms, ".\n");
        uint8_t key[32];
        if (orba_get_pubkey(wad, key) == 0 && s.quiet_level >= 2) {
            const char *creator = known_signer_name(key);
            std::printf("CREATOR: %s\n", creator ? creator : "<unknown>");
        }
    }
    if (s.quiet_level >= 2) {
        const char *author = orba_get_archive_author(wad);
        const char *title = orba_get_archive_title(wad);
        if (author[0]) std::printf("AUTHOR: %s\n", shown(s, author).c_str());
        if (title[0]) std::printf("TITLE: %s\n", shown(s, title).c_str());
    }
    const orba_uint n = orba_get_archive_comment_size(wad);
    std::vector<char> comment(static_cast<size_t>(n) + 1);
    orba_get_archive_comment(wad, comment.data(), n + 1);
    const size_t len = std::strlen(comment.data());
    if (len > 0 && s.quiet_level >= 2) {
        std::printf("========\n%s", shown(s, comment.data()).c_str());
        if (comment[len - 1] != '\n') std::printf("\n");
        std::printf("========\n");
    }
}

// --show-signer: the signer's public key text as --signer takes it,
// "unsigned", or "not checked" under --noauth.
void print_signer(orba_handle wad) {
    uint8_t key[32];
    if (!orba_has_pubkey(wad) || orba_get_pubkey(wad, key) != 0) {
        std::printf("unsigned\n");
    } else if (!orba_is_authenticated(wad)) {
        std::printf("not checked\n");
    } else {
        char text[46];
        orba_z85_encode_key(key, text);
        std::printf("%s\n", text);
    }
}

// The chunk-trace callbacks of --debug-buffering.
void trace_read_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                      orba_uint cidx) {
    orba_cli::print_chunk_trace("READ", orba_get_file_name(wad, fidx), static_cast<int>(fd),
                                static_cast<int>(fidx), static_cast<int>(bidx),
                                static_cast<int>(cidx));
}

void trace_flush_chunk(orba_handle wad, orba_uint bidx, orba_fidx fidx, orba_fd fd,
                       orba_uint cidx) {
    orba_cli::print_chunk_trace("FLUSH", orba_get_file_name(wad, fidx), static_cast<int>(fd),
                                static_cast<int>(fidx), static_cast<int>(bidx),
                                static_cast<int>(cidx));
}

// With --layer: the stack's view of the archives (nothing without
// layers). A layer the stack refuses (a deletion list that is not one) ends
// the run.
orba_cli::StackView stack_view(const std::vector<orba_handle> &layers, const Settings &s) {
    orba_cli::StackView view;
    if (layers.size() < 2) return view;
    const int refused = orba_cli::build_stack_view(layers, true, view);
    if (refused == -2) fatal("FATAL: out of memory!\n");
    if (refused >= 0)
        fatal("FATAL: cannot stack \"%s\"!\n", refused == 0 ? s.input->c_str() : s.layers[size_t(refused) - 1].c_str());
    return view;
}

}  // namespace

int run_command(Settings &s) {
    if (s.debug_buffering) {
        orba_debug_flush_chunk = trace_flush_chunk;
        orba_debug_read_chunk = trace_read_chunk;
    }
    orba_iostream *strm = open_input_stream(s.input->c_str(), s.offset);
    if (strm == nullptr) fatal("FATAL: cannot open file \"%s\"\n", s.input->c_str());
    const uint64_t t_open = ms_clock();
    orba_handle wad = orba_open_archive(strm, s.open_flags, nullptr);
    const uint64_t open_ms = ms_clock() - t_open;
    if (wad == nullptr) {
        close_input_stream(strm);
        fatal("FATAL: cannot open ORBA archive \"%s\"!\n", s.input->c_str());
    }

    check_signer_policy(wad, s);
    // --layer: the archives stacked over it, each opened and checked alike.
    std::vector<orba_handle> layers = {wad};
    std::vector<orba_iostream *> layer_streams;
    for (const std::string &path : s.layers) {
        orba_iostream *ls = open_input_stream(path.c_str(), 0);
        if (ls == nullptr) fatal("FATAL: cannot open file \"%s\"\n", path.c_str());
        orba_handle lw = orba_open_archive(ls, s.open_flags, nullptr);
        if (lw == nullptr) fatal("FATAL: cannot open ORBA archive \"%s\"!\n", path.c_str());
        check_signer_policy(lw, s, path.c_str());
        layers.push_back(lw);
        layer_streams.push_back(ls);
    }
    const orba_cli::StackView view = stack_view(layers, s);
    const std::vector<std::vector<uint8_t>> &visible = view.visible;
    if (s.show_signer) print_signer(wad);
    print_info(wad, s, open_ms);

    int status = 0;
    for (size_t k = 0; k < view.bad_metadata.size(); k++) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: cannot read the metadata member \"%s\": modes, links and folders not restored\n",
                     orba_cli::kMetadataMember);
        status = 1;
    }
    // The selection of every layer first: one warning when none selects anything.
    std::vector<std::vector<uint8_t>> selected(layers.size());
    std::vector<orba_uint> per_mask, layer_per_mask;
    orba_uint total = 0;
    std::vector<orba_uint> per_layer(layers.size());
    for (size_t L = 0; L < layers.size(); L++) {
        per_layer[L] = select_members(layers[L], s.masks, selected[L], s.require_match ? &layer_per_mask : nullptr,
                                      visible.empty() ? nullptr : &visible[L]);
        total += per_layer[L];
        per_mask.resize(layer_per_mask.size());
        for (size_t m = 0; m < layer_per_mask.size(); m++) per_mask[m] += layer_per_mask[m];
    }
    // Each layer's selected members through a loop over that layer, the
    // bottom one first; the last layer run makes the stack's folders and links.
    const auto runs = [&](size_t L) { return L == 0 || (total != 0 && per_layer[L] != 0); };
    size_t last_run = 0;
    for (size_t L = 0; L < layers.size(); L++)
        if (runs(L)) last_run = L;
    for (size_t L = 0; L < layers.size(); L++) {
    if (!runs(L)) continue;
    orba_handle lwad = layers[L];
    {
        // The loop's reading threads end with this block, before the archive closes.
        JsonReport json(lwad, s);
        TreeRestore tree = layers.size() < 2 ? TreeRestore(lwad, s) : TreeRestore(s, view, L, L == last_run);
        if (!tree.ok()) status = 1;
        MemberLoop loop(lwad, s, json.active() ? &json : nullptr, &tree);
        if (!view.spelled.empty()) loop.rename(&view.spelled[L]);
        if (total == 0) {
            std::printf("WARNING: no files!\n");
        } else {
            // The one fetch order: the selected members in archive order, which
            // the pipeline fetches and the loop processes.
            std::vector<orba_fidx> order;
            uint64_t chunks = 0;
            for (orba_uint i = 0; i < orba_get_archive_file_count(lwad); i++) {
                if (!selected[L][i]) continue;
                order.push_back(i);
                chunks += static_cast<uint64_t>(std::max(orba_get_file_chunk_count(lwad, i), 0));
            }
            // Threads pay off only where members are read, and no more of them
            // than chunks; the chunk traces belong to the serial reads through
            // the cache.
            int threads = 1;
            if (s.command != Command::list && !s.debug_buffering)
                threads = s.threads > 0 ? s.threads : orba_cli::default_thread_count();
            const int workers = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), chunks));
            if (workers > 1) loop.read_ahead(order, workers);
            const uint64_t t_start = ms_clock();
            uint32_t processed = 0;
            for (const orba_fidx i : order) {
                processed++;
                // A member that could not be read fails the run; the others are
                // still processed.
                if (!loop.process(i)) status = 1;
            }
            if (s.timing) {
                print_elapsed("time taken: ", ms_clock() - t_start, "");
                std::printf(" (%s files).\n", format_number(processed));
            }
    }

    if (!tree.finish(loop.output_dir(), !s.timing && s.quiet_level == 0 && !s.json,
                         json.active() ? &json : nullptr)) status = 1;
    json.finish();
    }
    }
    for (size_t m = 0; m < per_mask.size(); m++) {
        if (per_mask[m] != 0) continue;
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: no member matches \"%s\"\n", s.masks[m].c_str());
        status = 1;
    }

    for (size_t L = 1; L < layers.size(); L++) {
        orba_close_archive(&layers[L]);
        close_input_stream(layer_streams[L - 1]);
    }
    orba_close_archive(&wad);
    close_input_stream(strm);
    check_data_out(s);
    // Output that could not be written fails the run, also when it is all
    // the run produced (a listing into a full disk).
    orba_cli::check_stdout();
    return status;
}

}  // namespace tester
