// SPDX-License-Identifier: BSD-2-Clause
// The option matcher shared by both programs.
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli.h"

namespace orba_cli {

// Matches the word at argv[idx] against one option per call and keeps that option's value, if any,
// in the shared slot arg_value. check_arg empties the slot first, then handles the "--name=value"
// form itself; an exact long name or a short letter goes on to take_separate_value, which decides
// whether the next word is the value. A mismatch returns 0, so the caller can try another option
// on the same word.
std::optional<std::string> arg_value;

namespace {

void set_value(const char *text, AssertFailFn assert_fail) {
    try {
        arg_value = text;
    } catch (const std::bad_alloc &) {
        arg_value.reset();
        assert_fail(__FILE__, __LINE__, "check_arg", "arg_value != NULL");
        std::abort();  // assert_fail never returns; this keeps it so
    }
}

// Common tail of an exact long match and a short match.
int take_separate_value(int &idx, char shortc, const char *longname, int mode, int argc,
                        char **argv, SeparateValue rule, AssertFailFn assert_fail) {
    // A flag leaves the next word for the caller to parse on its own.
    if (mode == kArgNoValue) {
        idx += 1;
        return 1;
    }
    const bool has_next = idx + 1 < argc && argv[idx + 1] != nullptr;
    // For "-o -x", next_word takes "-x" as the value, while undashed_next_word treats the value as
    // missing.
    const bool usable = has_next && (rule == SeparateValue::next_word || argv[idx + 1][0] != '-');
    if (usable) {
        set_value(argv[idx + 1], assert_fail);
        idx += 2;
        return 1;
    }
    // Under next_word even an optional value is required here: a missing one ends the program.
    if (mode == kArgRequired || rule == SeparateValue::next_word) {
        // The short form with nothing after it names its letter; every other
        // case names the long option.
        if (shortc != 0 && !has_next) fatal("FATAL: option \"-%c\" requires a value!\n", shortc);
        fatal("FATAL: option \"--%s\" requires a value!\n", longname);
    }
    idx += 1;
    return 1;
}

}  // namespace

int check_arg(int &idx, char shortc, const char *longname, int mode, int argc, char **argv,
              const OptionSyntax &syntax) {
    const SeparateValue rule = syntax.separate;
    const AssertFailFn assert_fail = syntax.assert_fail;
    arg_value.reset();
    if (idx < 1) idx = 1;
    if (idx >= argc || argv[idx] == nullptr || argv[idx][0] != '-') return 0;
    const char *word = argv[idx];

    if (word[1] == '-') {
        if (longname == nullptr || longname[0] == '\0') return 0;
        const size_t n = std::strlen(longname);
        // This compares a prefix only, so rest decides: for the name "offset", "--offset=5" leaves
        // "=5", while "--offsets" leaves "s" and is no match.
        if (std::strncmp(word + 2, longname, n) != 0) return 0;
        const char *rest = word + 2 + n;
        if (*rest == '=') {
            if (mode == kArgNoValue) fatal("FATAL: option \"--%s\" doesn't need a value!\n", longname);
            set_value(rest + 1, assert_fail);
            idx += 1;
            return 1;
        }
        if (*rest != '\0') return 0;
        return take_separate_value(idx, 0, longname, mode, argc, argv, rule, assert_fail);
    }

    // The letter must stand alone: "-z3" does not match the letter z.
    if (shortc == 0 || word[1] != shortc || word[2] != '\0') return 0;
    return take_separate_value(idx, shortc, longname, mode, argc, argv, rule, assert_fail);
}

}  // namespace orba_cli
