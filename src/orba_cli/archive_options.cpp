// SPDX-License-Identifier: BSD-2-Clause
// The key and text options of the programs that write archives, and the
// pieces of their runs that follow from them.
#include "archive_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cli.h"
#include "keys.h"
#include "prng.h"

namespace orba_cli {

namespace {

void key_from_file(int &idx, int argc, char **argv, ArchiveOptions &s) {
    if (idx >= argc || argv[idx] == nullptr || argv[idx][0] == '\0')
        fatal("FATAL: empty \"-k\" file name argument\n");
    const char *path = argv[idx++];
    s.key_file = path;
    switch (read_key_file(path, s.key)) {
        case KeyFileRead::Loaded:
            std::printf("loaded private key.\n");
            break;
        case KeyFileRead::Unreadable:
        case KeyFileRead::WrongSize:
            // Never replace a key file that exists: the old key would be lost.
            fatal("FATAL: cannot read private key file \"%s\"\n", path);
        case KeyFileRead::Missing:
            // Made after the loop, once the output path is known.
            s.key_file_missing = true;
            break;
    }
    s.key_state = kKeySign;
}

// -k load: a key file that must exist (nothing is ever made in its place),
// or env:NAME, the key text in an environment variable.
void key_from_source(int &idx, int argc, char **argv, ArchiveOptions &s) {
    if (idx >= argc || argv[idx] == nullptr || argv[idx][0] == '\0')
        fatal("FATAL: empty \"-k\" file name argument\n");
    const char *source = argv[idx++];
    KeyRead r = read_private_key(source, s.key, KeySize::AtLeast32);
    // Read as -k file reads it: a short file is one that cannot be read.
    if (r == KeyRead::WrongSize) r = KeyRead::Unreadable;
    if (r != KeyRead::Loaded) private_key_failure(r, source);
    if (env_key_name(source))
        s.key_env = source;
    else
        s.key_file = source;
    std::printf("loaded private key.\n");
    s.key_state = kKeySign;
}

// Generates the key of a missing key file and writes the file.
void make_key_file(ArchiveOptions &s) {
    const char *path = s.key_file->c_str();
    generate_signing_key(s.key);
    switch (write_key_file(path, s.key)) {
        case KeyFileWrite::Written: break;
        case KeyFileWrite::CannotCreate: fatal("FATAL: cannot create private key file \"%s\"\n", path);
        case KeyFileWrite::CannotWrite: fatal("FATAL: cannot write private key file \"%s\"\n", path);
    }
    s.key_file_missing = false;
    std::printf("generated new private key, and written to \"%s\"\n", path);
}

// The folder part of a path ("." for none) and its last part.
std::pair<std::string, std::string> split_path(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

void key_command(const std::string &cmd, int &idx, int argc, char **argv, ArchiveOptions &s) {
    if (cmd == "print") {
        s.print_keys = true;
        return;
    }
    if (cmd == "noauth") {
        if (s.key_state != kKeyNone) s.key_state = kKeyNoSign;
        return;
    }
    if (s.key_state != kKeyNone) fatal("FATAL: duplicate \"-k\"\n");
    if (cmd.empty()) fatal("FATAL: empty \"-k\" command\n");
    if (cmd == "new") {
        generate_signing_key(s.key);
        std::printf("generated new private key.\n");
        s.key_state = kKeySign;
        return;
    }
    if (cmd == "file") {
        key_from_file(idx, argc, argv, s);
        return;
    }
    if (cmd == "load") {
        key_from_source(idx, argc, argv, s);
        return;
    }
    if (orbawr_z85_decode_key(cmd.c_str(), s.key) != 0) fatal("FATAL: cannot decode private key\n");
    std::printf("decoded private key.\n");
    s.key_state = kKeySign;
}

void comment_file_option(const std::string &name, ArchiveOptions &s) {
    if (name.empty()) fatal("FATAL: empty \"-c\" argument\n");
    if (s.comment) fatal("FATAL: duplicate \"-c\" option\n");
    s.comment_file = name;
    // One byte more than four over the limit is enough to tell "too big".
    constexpr size_t kBufSize = kMaxComment + 4;
    std::vector<char> buf(kBufSize, 0);
    FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) fatal("FATAL: cannot open comment file \"%s\"\n", name.c_str());
    const size_t n = std::fread(buf.data(), 1, kBufSize, f);
    // A read error (a directory, say) must not pass for an empty comment.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) fatal("FATAL: cannot open comment file \"%s\"\n", name.c_str());
    if (n > kMaxComment) fatal("FATAL: comment file \"%s\" too big\n", name.c_str());
    s.comment = std::string(buf.data());  // up to the first zero byte
}

void comment_option(const std::string &text, ArchiveOptions &s) {
    // Says "-c" for -C too: the message is part of the output contract.
    if (s.comment) fatal("FATAL: duplicate \"-c\" option\n");
    if (text.size() > kMaxComment) fatal("FATAL: comment too big\n");
    s.comment = text;
}

void author_option(const std::string &text, ArchiveOptions &s) {
    if (s.author) fatal("FATAL: duplicate \"-A\" option\n");
    if (text.size() > kMaxAuthorTitle) fatal("FATAL: author too big\n");
    s.author = text;
}

void title_option(const std::string &text, ArchiveOptions &s) {
    if (s.title) fatal("FATAL: duplicate \"-T\" option\n");
    if (text.size() > kMaxAuthorTitle) fatal("FATAL: title too big\n");
    s.title = text;
}

void check_key_print(const ArchiveOptions &s) {
    // A key from the environment is a secret of the run: -k print would put
    // it in the log.
    if (s.print_keys && s.key_env)
        fatal("FATAL: \"-k print\" would show the private key from \"%s\"\n", s.key_env->c_str());
}

void finish_archive_options(ArchiveOptions &s) {
    if (s.key_file_missing) make_key_file(s);
}

uint32_t signing_flags_with_key(ArchiveOptions &s) {
    if (!orbawr_is_good_privkey(s.key)) fatal("FATAL: given private key is not good\n");
    return s.key_state == kKeySign ? 0 : ORBAWR_NEW_DONT_SIGN;
}

void random_unsigned_key(ArchiveOptions &s) {
    // An unsigned archive still needs a key for its keystream; a weak seed
    // is acceptable for it.
    // "stroung" is part of the output contract.
    if (!prng_is_seed_strong()) std::fputs("WARNING! random seed is not stroung enough!\n", stderr);
    generate_private_key(s.key);
}

std::optional<int64_t> read_source_date_epoch() {
    const char *text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr) return std::nullopt;
    int64_t v = 0;
    if (orbawr_parse_epoch(text, &v) != 0) fatal("FATAL: invalid SOURCE_DATE_EPOCH value \"%s\"\n", text);
    return v;
}

void check_directory(const orbawr_archive *wad) {
    switch (orbawr_check_dir(wad)) {
        case 0: return;
        case ORBAWR_E_NAMES_ALIGN: fatal("FATAL: invalid name table align\n");
        case ORBAWR_E_NAMES_SIZE: fatal("FATAL: invalid name table size\n");
        case ORBAWR_E_TOO_MANY_CHUNKS: fatal("FATAL: invalid chunk count\n");
        case ORBAWR_E_TOO_MANY_FILES: fatal("FATAL: invalid file count\n");
        default: fatal("FATAL: invalid something\n");
    }
}

void print_used_keys(const ArchiveOptions &s, const uint8_t pubkey[32]) {
    if (!s.print_keys || s.key_state == kKeyNone) return;
    print_key(stdout, "private", s.key);
    print_key(stdout, " public", pubkey);
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa{}, sb{};
    const bool has_a = stat(a.c_str(), &sa) == 0, has_b = stat(b.c_str(), &sb) == 0;
    if (has_a || has_b) return has_a && has_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const auto [dir_a, name_a] = split_path(a);
    const auto [dir_b, name_b] = split_path(b);
    return name_a == name_b && stat(dir_a.c_str(), &sa) == 0 && stat(dir_b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace orba_cli
