// SPDX-License-Identifier: BSD-2-Clause
// What a scan leaves out on request: the --exclude masks (tester's mask
// rules, through the reader's wildcard matcher) and their files.
#include <cstdio>
#include <cstring>

#include "file_list.h"
#include "orba/orbavfs.h"

namespace arcmake {

namespace {

int32_t match(const std::string &pattern, const std::string &text) {
    return orba_wildmatch_path(pattern.data(), static_cast<orba_uint>(pattern.size()), text.data(),
                               static_cast<orba_uint>(text.size()));
}

}  // namespace

void add_exclude_pattern(Settings &s, const std::string &pattern) {
    if (pattern.empty()) fatal("FATAL: empty \"--exclude\" pattern\n");
    // The matcher tells a malformed pattern only once it reaches the fault:
    // against its own text it walks every part of it.
    if (match(pattern, pattern) < 0) fatal("FATAL: bad \"--exclude\" pattern \"%s\"\n", pattern.c_str());
    s.excludes.push_back(pattern);
}

void read_exclude_file(Settings &s, const std::string &name) {
    FILE *f = std::fopen(name.c_str(), "r");
    if (f == nullptr) fatal("FATAL: cannot open exclude file \"%s\"\n", name.c_str());
    std::string line;
    bool failed = false;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') add_exclude_pattern(s, line);
        line.clear();
    }
    failed = std::ferror(f) != 0;
    std::fclose(f);
    // A read error (a directory, say) must not pass for a short list.
    if (failed) fatal("FATAL: cannot open exclude file \"%s\"\n", name.c_str());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') add_exclude_pattern(s, line);
}

bool excluded_by_mask(const ScanRules &rules, const std::string &path, bool is_dir) {
    for (const std::string &p : rules.excludes)
        if (match(p, path) == 0 || (is_dir && match(p, path + "/") == 0)) return true;
    return false;
}

void report_left_out(const ScanRules &rules, const std::string &path, const char *why) {
    if (rules.verbose) std::printf("left out (%s): %s\n", why, path.c_str());
}

}  // namespace arcmake
