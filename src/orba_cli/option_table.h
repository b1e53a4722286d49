// SPDX-License-Identifier: BSD-2-Clause
// The option-table loop the programs share: every word of argv through the
// program's table in order (the first entry check_arg matches wins), under
// the program's OptionSyntax. What a match does, and what becomes of a word
// no entry matched (a mask, a path, "-z3", an unknown option with the
// program's own message), is the program's.
#pragma once

#include <cstddef>
#include <cstring>

#include "cli.h"

namespace orba_cli {

// A table entry: the short letter (0 for none), the long name, the value
// mode (kArg...) and what the program does on a match. A program whose
// entries carry more (arcmake's levels) uses a struct of its own with these
// four members.
template <class Action>
struct OptionEntry {
    char shortc;
    const char *longname;
    int mode;
    Action action;
};

// Option: a table entry with shortc, longname and mode (kArg...).
// apply(const Option &, const char *word, int &idx): the match's work; idx
// already points past the option and its value. other(const char *word,
// int &idx, bool options): a word no entry matched, or any word after "--"
// (options false); it must advance idx. arg_value is empty afterwards.
template <class Option, size_t N, class Apply, class Other>
void parse_options(int argc, char **argv, const Option (&table)[N], const OptionSyntax &syntax,
                   Apply &&apply, Other &&other) {
    bool options = true;
    int idx = 1;
    while (idx < argc) {
        const char *word = argv[idx];
        if (options && syntax.double_dash_ends_options && std::strcmp(word, "--") == 0) {
            options = false;
            idx++;
            continue;
        }
        const Option *hit = nullptr;
        if (options) {
            for (const Option &o : table) {
                if (check_arg(idx, o.shortc, o.longname, o.mode, argc, argv, syntax)) {
                    hit = &o;
                    break;
                }
            }
        }
        if (hit != nullptr) {
            apply(*hit, word, idx);
        } else {
            other(word, idx, options);
        }
    }
    arg_value.reset();
}

}  // namespace orba_cli
