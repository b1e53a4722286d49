// SPDX-License-Identifier: BSD-2-Clause
// Start-up check of the reader library's name normalization: the masks of the
// command line go through it, so a wrong result would select wrong members.
#include <cstring>
#include <string>

#include "tester.h"

namespace tester {

namespace {

struct Case {
    const char *input;
    const char *expected;   // nullptr: the call must fail
};

constexpr Case kCases[] = {
    {"./myfile", "myfile"},
    {"././/.////./myfile", "myfile"},
    {"/abc/de/fghij//myfile", "/abc/de/fghij/myfile"},
    {"/abc/de/fghij/../myfile", "/abc/de/myfile"},
    {"/abc/de/../fghij/../myfile", "/abc/myfile"},
    {"/abc/de/../../fghij/../myfile", "/myfile"},
    {"abc/de/../../fghij/../myfile", "myfile"},
    {"abc/de/../fghij/../myfile", "abc/myfile"},
    {"/abc/../../fghij/../myfile", nullptr},
    {"abc/de/../fghij/../myfile///./", "abc/myfile/"},
};

}  // namespace

void normalization_self_check() {
    for (const Case &c : kCases) {
        char dest[256];
        const int32_t r = orba_normalize_file_name(c.input, dest);
        const std::string call =
            std::string("orba_normalize_file_name(\"") + c.input + "\", dest)";
        if (c.expected == nullptr) {
            if (r == ORBA_OK) orba_cli::assert_fail_abort(__FILE__, __LINE__, "main", (call + " != ORBA_OK").c_str());
            continue;
        }
        if (r != ORBA_OK) orba_cli::assert_fail_abort(__FILE__, __LINE__, "main", (call + " == ORBA_OK").c_str());
        if (std::strcmp(dest, c.expected) != 0)
            orba_cli::assert_fail_abort(__FILE__, __LINE__, "main",
                               (std::string("strcmp(dest, \"") + c.expected + "\") == 0").c_str());
    }
}

}  // namespace tester
