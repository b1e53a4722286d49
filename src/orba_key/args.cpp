// SPDX-License-Identifier: BSD-2-Clause
// The words of one command: operands and "--name[=VALUE]" options.
#include <cstdlib>
#include <cstring>

#include "arckey.h"

namespace arckey {

// Sorts the words after a command into operands and options, checked against what that command
// declares. parse_args scans from left to right and ends the program at the first word it cannot
// accept, so a caller gets only a complete Args. The lookup here also serves parse_args for
// finding repeats, and its result points into options, so it is valid only while the Args lives
// unchanged.
const std::string *Args::option(const char *name) const {
    for (const auto &[n, v] : options)
        if (n == name) return &v;
    return nullptr;
}

Args parse_args(const char *command, int first, int argc, char **argv,
                const std::vector<OptionSpec> &specs, size_t operands) {
    Args a{command, {}, {}};
    bool options = true;
    for (int i = first; i < argc; i++) {
        const std::string word = argv[i];
        if (options && word == "--") {
            options = false;
            continue;
        }
        if (options && (word == "-h" || word == "--help")) {
            print_usage();
            orba_cli::check_stdout();
            std::exit(0);
        }
        // A lone "-" and an empty word count as operands; the empty one is refused after the loop.
        if (!options || word.empty() || word[0] != '-' || word == "-") {
            a.operands.push_back(word);
            continue;
        }
        // Only "--name" and "--name=VALUE" are options.
        const bool long_form = word.compare(0, 2, "--") == 0;
        const size_t eq = long_form ? word.find('=') : std::string::npos;
        // The first "=" splits the word: in "--signer=abc" it is at index 8, so six characters
        // from index 2 give "signer". A later "=" stays in the value.
        const std::string name = long_form ? word.substr(2, eq == std::string::npos ? eq : eq - 2) : "";
        const OptionSpec *found = nullptr;
        for (const OptionSpec &s : specs)
            if (long_form && name == s.name) found = &s;
        if (found == nullptr) fatal("FATAL: unknown option \"%s\" for \"%s\"\n", word.c_str(), command);
        if (a.option(found->name)) fatal("FATAL: duplicate \"--%s\" option\n", found->name);
        std::string value;
        if (!found->takes_value) {
            if (eq != std::string::npos) fatal("FATAL: \"--%s\" takes no value\n", found->name);
        } else if (eq != std::string::npos) {
            value = word.substr(eq + 1);
        } else if (i + 1 < argc) {
            // The next word is taken whatever it looks like, even "--" or "-h", and the increment
            // keeps the loop from reading it again.
            value = argv[++i];
        } else {
            fatal("FATAL: \"--%s\" needs a value\n", found->name);
        }
        // This covers both "--name=" and an empty word after "--name".
        if (found->takes_value && value.empty()) fatal("FATAL: empty \"--%s\" value\n", found->name);
        a.options.emplace_back(found->name, value);
    }
    if (a.operands.size() != operands)
        fatal("FATAL: \"%s\" takes %zu argument%s (arckey -h shows how)\n", command, operands,
              operands == 1 ? "" : "s");
    for (const std::string &o : a.operands)
        if (o.empty()) fatal("FATAL: empty argument for \"%s\"\n", command);
    return a;
}

}  // namespace arckey
