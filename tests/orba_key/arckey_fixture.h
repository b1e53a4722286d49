// SPDX-License-Identifier: BSD-2-Clause
// What the arckey tests share: running the programs in a scratch folder,
// fixed keys, and the check that no private key text leaked into an output.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "orba/orbawrite.h"
#include "run_program.h"
#include "test_support.h"

namespace keyfx {

namespace fs = std::filesystem;
using orbatest::read_file;
using orbatest::RunOptions;
using orbatest::RunResult;
using orbatest::write_file;

inline RunResult run(const std::string &prog, const std::vector<std::string> &args, const fs::path &cwd,
                     const RunOptions &opt = {}) {
    return orbatest::run_program(prog, args, cwd, opt);
}

inline RunResult run_arckey(const std::vector<std::string> &args, const fs::path &cwd,
                        const RunOptions &opt = {}) {
    return run("arckey", args, cwd, opt);
}

// A fixed good private key: its bytes and its key text.
struct FixedKey {
    uint8_t bytes[32];
    char text[46];
    explicit FixedKey(int seed = 1) {
        for (int i = 0; i < 32; i++) bytes[i] = static_cast<uint8_t>(i * 13 + seed * 7 + 1);
        orbawr_z85_encode_key(bytes, text);
    }
    std::string raw() const { return std::string(reinterpret_cast<const char *>(bytes), 32); }
};

inline std::string hex(const std::string &bytes) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The forms a private key could leak in: its key text, its hex, its raw
// bytes. None may appear in a program's output.
inline void expect_no_private_key(const RunResult &r, const std::string &raw, const std::string &what) {
    char text[46];
    orbawr_z85_encode_key(reinterpret_cast<const uint8_t *>(raw.data()), text);
    for (const std::string *out : {&r.out, &r.err}) {
        EXPECT_EQ(out->find(text), std::string::npos) << what;
        EXPECT_EQ(out->find(hex(raw)), std::string::npos) << what;
        EXPECT_EQ(out->find(raw.substr(0, 16)), std::string::npos) << what;
    }
}

inline unsigned mode_of(const fs::path &p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFu;
}

}  // namespace keyfx
