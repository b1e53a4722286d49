// SPDX-License-Identifier: BSD-2-Clause
// Random 4 KiB reads through a stack of layers against one archive of the
// same tree, through the reader library.
//
//   stack_read_bench [--reads 20000] [--runs 5] [--seed 1] ONE.orba LAYER...
//
// ONE.orba and the layers (bottom first) are opened with the full check.
// The reads pick a visible member of the stack (size above zero) and a byte
// offset in it at random, the same sequence for both: each read looks the
// name up (orba_find_file in ONE, orba_stack_find through the layers),
// opens the member, seeks, reads up to 4 KiB and closes it. The bytes read
// must agree. Output: one "key value" line per figure, ns per read as the
// median over --runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orba/orbavfs.h"

namespace {

constexpr int32_t kReadSize = 4096;

[[noreturn]] void fail(const char *what, const char *detail = "") {
    std::fprintf(stderr, "stack_read_bench: %s%s\n", what, detail);
    std::exit(1);
}

struct Read {
    std::string name;
    int32_t offset;
};

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// One read of r through wad (fidx found by the caller); a checksum of the bytes.
uint64_t read_one(orba_handle wad, orba_fidx fidx, const Read &r, uint8_t *buf) {
    const orba_fd fd = orba_fopen(wad, fidx);
    if (fd < 0 || orba_seek(wad, fd, r.offset) != ORBA_OK) fail("cannot open ", r.name.c_str());
    const int32_t n = orba_read(wad, fd, buf, kReadSize);
    orba_fclose(wad, fd);
    if (n <= 0) fail("cannot read ", r.name.c_str());
    uint64_t sum = uint64_t(n);
    for (int32_t i = 0; i < n; i++) sum = sum * 131 + buf[i];
    return sum;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t reads = 20000;
    int runs = 5;
    uint64_t seed = 1;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) fail("missing value for ", a.c_str());
            return argv[++i];
        };
        if (a == "--reads") reads = uint32_t(std::strtoul(value(), nullptr, 10));
        else if (a == "--runs") runs = std::max(1, std::atoi(value()));
        else if (a == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else paths.push_back(a);
    }
    if (paths.size() < 2 || reads == 0) fail("usage: stack_read_bench [--reads N] [--runs N] [--seed N] ONE.orba LAYER...");
    std::vector<orba_handle> wads;
    for (const std::string &p : paths) {
        int32_t err = 0;
        orba_handle w = orba_open_path(p.c_str(), 0, nullptr, &err);
        if (!w) fail("cannot open ", p.c_str());
        wads.push_back(w);
    }
    orba_handle one = wads[0];
    orba_stack *st = orba_stack_new(nullptr);
    for (size_t l = 1; l < wads.size(); l++)
        if (!st || orba_stack_push(st, wads[l]) < 0) fail("cannot stack ", paths[l].c_str());

    std::vector<std::string> names;
    for (orba_uint i = 0; i < orba_stack_member_count(st); i++) {
        orba_stack_entry e;
        orba_stack_member(st, i, &e);
        if (orba_get_file_size(orba_stack_layer(st, e.layer), e.fidx) > 0)
            names.push_back(orba_get_file_name(orba_stack_layer(st, e.layer), e.fidx));
    }
    if (names.empty()) fail("no members");
    std::mt19937_64 rng(seed);
    std::vector<Read> seq;
    seq.reserve(reads);
    for (uint32_t k = 0; k < reads; k++) {
        const std::string &name = names[rng() % names.size()];
        orba_stack_entry e;
        orba_stack_find(st, name.c_str(), &e);
        const int32_t size = orba_get_file_size(orba_stack_layer(st, e.layer), e.fidx);
        seq.push_back({name, int32_t(rng() % uint64_t(size))});
    }

    std::vector<uint8_t> buf(kReadSize);
    std::vector<uint64_t> t_one, t_stack;
    uint64_t sum_one = 0, sum_stack = 0;
    for (int run = 0; run < runs; run++) {
        sum_one = sum_stack = 0;
        uint64_t t0 = now_ns();
        for (const Read &r : seq) {
            const int32_t f = orba_find_file(one, r.name.c_str());
            if (f < 0) fail("not in the one archive: ", r.name.c_str());
            sum_one += read_one(one, orba_fidx(f), r, buf.data());
        }
        t_one.push_back(now_ns() - t0);
        t0 = now_ns();
        for (const Read &r : seq) {
            orba_stack_entry e;
            if (orba_stack_find(st, r.name.c_str(), &e) < 0) fail("not in the stack: ", r.name.c_str());
            sum_stack += read_one(orba_stack_layer(st, e.layer), e.fidx, r, buf.data());
        }
        t_stack.push_back(now_ns() - t0);
    }
    if (sum_one != sum_stack) fail("the stack's bytes differ from the one archive's");
    std::sort(t_one.begin(), t_one.end());
    std::sort(t_stack.begin(), t_stack.end());
    const double one_ns = double(t_one[t_one.size() / 2]) / reads;
    const double stack_ns = double(t_stack[t_stack.size() / 2]) / reads;
    std::printf("layers %zu\nmembers %zu\nreads %u\none_ns_per_read %.0f\nstack_ns_per_read %.0f\nstack_over_one %.3f\n",
                wads.size() - 1, names.size(), reads, one_ns, stack_ns, stack_ns / one_ns);
    orba_stack_free(&st);
    for (orba_handle &w : wads) orba_close_archive(&w);
    return 0;
}
