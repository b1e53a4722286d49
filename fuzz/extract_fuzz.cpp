// SPDX-License-Identifier: BSD-2-Clause
// tester's extraction target with names and outcomes chosen by the fuzzer,
// in a destination that holds planted links to a folder outside it. Nothing
// may be written outside the destination or through a link, a failed member
// leaves what was at its path, and no temporary file stays behind.
//
// Input: a flags byte (bit 0: overwrite), then entries of an outcome byte
// (0: commit, 1: abort, 2: commit without writing) and a name up to a zero byte.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "output_dir.h"
#include "fuzz_support.h"

using namespace tester;

using namespace orbafuzz;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::string s;
    if (FILE *f = std::fopen(p.c_str(), "rb")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// The scratch tree: root/outside/victim, root/out with links into outside.
fs::path make_tree() {
    static const fs::path root = fs::temp_directory_path() / ("extract_fuzz." + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "outside");
    fs::create_directories(root / "out/d");
    std::FILE *f = std::fopen((root / "outside/victim").c_str(), "wb");
    std::fputs("precious", f);
    std::fclose(f);
    fs::create_symlink("../outside", root / "out/l");
    fs::create_symlink("../outside/victim", root / "out/v");
    fs::create_symlink("../../outside", root / "out/d/l");
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const bool overwrite = in.u8() & 1;
    const fs::path root = make_tree();
    {
        OutputDir out((root / "out").string(), overwrite);
        for (int n = 0; n < 16 && in.left() > 0; n++) {
            const uint8_t outcome = in.u8() % 3;
            const std::string name = in.cstr(300);
            // A member may be named like a temporary file; the check below
            // could not tell them apart.
            if (name.find(".orba-tmp") != std::string::npos) continue;
            FILE *f = nullptr;
            const fs::path at = root / "out" / name;
            struct stat before{};
            const bool existed = lstat(at.c_str(), &before) == 0;
            const std::string old = existed && S_ISREG(before.st_mode) ? slurp(at) : std::string();
            if (out.create(name.c_str(), &f) != OutputDir::Result::ok) continue;
            if (outcome != 2) std::fputs("new data", f);
            if (outcome == 1) {
                out.abort();
                struct stat now{};
                const bool exists = lstat(at.c_str(), &now) == 0;
                if (exists != existed || (existed && S_ISREG(now.st_mode) && slurp(at) != old))
                    fail("an aborted target changed what was at its path");
            } else {
                out.commit(0);
            }
        }
    }
    if (slurp(root / "outside/victim") != "precious") fail("wrote through a link");
    for (const auto &e : fs::recursive_directory_iterator(root / "outside"))
        if (e.path().filename() != "victim") fail("wrote outside the destination");
    for (const auto &e : fs::recursive_directory_iterator(root / "out"))
        if (e.path().filename().string().rfind(".orba-tmp", 0) == 0) fail("a temporary file stayed");
    if (!fs::is_symlink(root / "out/l") || !fs::is_symlink(root / "out/v")) fail("a planted link was replaced");
    fs::remove_all(root);
    return 0;
}
