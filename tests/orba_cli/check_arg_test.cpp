// SPDX-License-Identifier: BSD-2-Clause
// The option matcher both programs share, called directly with tester's rule
// for a value given as a separate word.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli.h"

namespace {

using orba_cli::arg_value;
using orba_cli::kArgNoValue;
using orba_cli::kArgOptional;
using orba_cli::kArgRequired;

// Hides the shared matcher's extra syntax argument, so the tables below state only what varies.
// Under this rule a separate next word counts as a value only if it doesn't begin with a dash:
// "--test *.txt" takes the value, "--test -q" doesn't.
int check_arg(int &idx, char shortc, const char *longname, int mode, int argc, char **argv) {
    static constexpr orba_cli::OptionSyntax kTester{orba_cli::SeparateValue::undashed_next_word,
                                                    orba_cli::assert_fail_abort, true};
    return orba_cli::check_arg(idx, shortc, longname, mode, argc, argv, kTester);
}

// Owns the words and an argv-style pointer array into them. A copy's pointers would still refer to
// the first object's strings, so build one in place for each case and keep it alive during the
// call.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        // The pointers are taken from the member strings after the move, since short strings may
        // keep their characters inside the string object. The closing null matches what main
        // receives and isn't counted by argc().
        for (std::string &s : words) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};

struct MatchCase {
    std::vector<std::string> words;   // words[0] is the program name
    int idx;
    char shortc;
    const char *longname;
    int mode;
    int result;
    // Compared only when result is nonzero. After a miss the test works out the expected index
    // from idx instead.
    int idx_after;
    // nullopt means no value was given, while an empty string means one was given and is empty, as
    // in "--test=".
    std::optional<std::string> value;
};

// A match moves the index past what it used: from 1 to 2 for "--test=" with the value in the same
// word, from 1 to 3 for "--test *.txt" with the value in the next.
TEST(CheckArg, MatchRules) {
    const std::vector<MatchCase> cases = {
        // long form, exact
        {{"p", "--timing"}, 1, 0, "timing", kArgNoValue, 1, 2, std::nullopt},
        {{"p", "--test", "*.txt"}, 1, 't', "test", kArgOptional, 1, 3, "*.txt"},
        {{"p", "--test", "-q"}, 1, 't', "test", kArgOptional, 1, 2, std::nullopt},
        {{"p", "--test"}, 1, 't', "test", kArgOptional, 1, 2, std::nullopt},
        {{"p", "--input", ""}, 1, 'i', "input", kArgRequired, 1, 3, ""},
        // long form with "=": the value may be empty or begin with "-"
        {{"p", "--destdir=-out"}, 1, 'd', "destdir", kArgRequired, 1, 2, "-out"},
        {{"p", "--test="}, 1, 't', "test", kArgOptional, 1, 2, ""},
        {{"p", "--input=a=b"}, 1, 'i', "input", kArgRequired, 1, 2, "a=b"},
        // long form, no match
        {{"p", "--timingx"}, 1, 0, "timing", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "--tim"}, 1, 0, "timing", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "--TIMING"}, 1, 0, "timing", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "--"}, 1, 0, "timing", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "--x"}, 1, 'x', "", kArgNoValue, 0, 1, std::nullopt},
        // short form
        {{"p", "-q"}, 1, 'q', "quiet", kArgNoValue, 1, 2, std::nullopt},
        {{"p", "-t", "a", "b"}, 1, 't', "test", kArgOptional, 1, 3, "a"},
        {{"p", "-qq"}, 1, 'q', "quiet", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "-dout"}, 1, 'd', "destdir", kArgRequired, 0, 1, std::nullopt},
        {{"p", "-Q"}, 1, 'q', "quiet", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "-"}, 1, 'q', "quiet", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "-t"}, 1, 0, "timing", kArgNoValue, 0, 1, std::nullopt},
        // not an option word, or past the end; an index below 1 becomes 1
        {{"p", "abc"}, 1, 'a', "abc", kArgNoValue, 0, 1, std::nullopt},
        {{"p", "-q"}, 2, 'q', "quiet", kArgNoValue, 0, 2, std::nullopt},
        {{"p", "-q"}, 0, 'q', "quiet", kArgNoValue, 1, 2, std::nullopt},
        {{"p", "x", "-q"}, 2, 'q', "quiet", kArgNoValue, 1, 3, std::nullopt},
    };
    for (const MatchCase &c : cases) {
        Argv a(c.words);
        int idx = c.idx;
        // Set before each call so that a call which leaves the old value in place shows up: rows
        // expecting nullopt, misses included, need it cleared.
        arg_value = "stale";
        const int r = check_arg(idx, c.shortc, c.longname, c.mode, a.argc(), a.argv());
        // Picks a word for the failure text without indexing out of range: a start of 0 names
        // words[1], and a start past the end names the program word.
        const std::string what = a.words[c.idx < 1 ? 1 : c.idx < a.argc() ? c.idx : 0];
        EXPECT_EQ(r, c.result) << what;
        // A miss must leave the index where it was, except that a start below 1 is still raised to
        // 1.
        EXPECT_EQ(idx, c.result ? c.idx_after : (c.idx < 1 ? 1 : c.idx)) << what;
        EXPECT_EQ(arg_value, c.value) << what;
    }
    // arg_value outlives this test, so the last row's result is dropped here.
    arg_value.reset();
}

struct FatalCase {
    std::vector<std::string> words;
    char shortc;
    const char *longname;
    int mode;
    // The whole expected output, newline included. For a short option the name depends on what
    // follows: "-d" as the last word is reported as "-d", but "-d -x" as "--destdir".
    const char *message;
};

TEST(CheckArgDeathTest, FatalMessages) {
    const std::vector<FatalCase> cases = {
        {{"p", "--timing=1"}, 0, "timing", kArgNoValue,
         "FATAL: option \"--timing\" doesn't need a value!\n"},
        {{"p", "--quiet="}, 'q', "quiet", kArgNoValue,
         "FATAL: option \"--quiet\" doesn't need a value!\n"},
        {{"p", "--destdir"}, 'd', "destdir", kArgRequired,
         "FATAL: option \"--destdir\" requires a value!\n"},
        {{"p", "--destdir", "-x"}, 'd', "destdir", kArgRequired,
         "FATAL: option \"--destdir\" requires a value!\n"},
        {{"p", "-d"}, 'd', "destdir", kArgRequired, "FATAL: option \"-d\" requires a value!\n"},
        {{"p", "-d", "-x"}, 'd', "destdir", kArgRequired,
         "FATAL: option \"--destdir\" requires a value!\n"},
    };
    for (const FatalCase &c : cases) {
        Argv a(c.words);
        int idx = 1;
        // The regex matcher of death tests only sees the text; match it whole.
        std::string re;
        for (const char *p = c.message; *p; p++) {
            // Puts a backslash before regex metacharacters, so a dot would match only a dot. The
            // present messages have none and pass through unchanged.
            if (std::string("\\^$.|?*+()[]{}").find(*p) != std::string::npos) re += '\\';
            re += *p;
        }
        // The call runs in a child process, which must exit with code 1. The anchors make any
        // extra output before or after the message a failure.
        EXPECT_EXIT(check_arg(idx, c.shortc, c.longname, c.mode, a.argc(), a.argv()),
                    testing::ExitedWithCode(1), "^" + re + "$")
            << c.words[1];
    }
}

}  // namespace
