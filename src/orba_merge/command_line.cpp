// SPDX-License-Identifier: BSD-2-Clause
// arcmerge's command line: arcmake's key and text options, -o and the
// layers.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "arcmerge.h"
#include "cli.h"
#include "option_table.h"
#include "orba/orbawrite.h"

namespace arcmerge {

// Turns the argument words into a filled Settings or ends the process with a message. The shared
// parser walks the words and calls back with either an entry of the option table, which apply
// carries out, or a plain word, which becomes a layer. An option's value travels through the
// shared arg_value and is moved into Settings. Conditions on the whole line, such as a missing
// output, are tested after the last word, so options and layers may be mixed.
const char kUsageText[] =
    "usage: arcmerge -o outfile [options] layer...\n"
    "  writes the stack of layers (the base first, each later one winning) as one archive\n"
    "options:\n"
    "  -o outfile\n"
    "  -k <z85key>     -- private key for signing\n"
    "  -k new          -- generate new private key for signing\n"
    "  -k file <fname> -- read private key from <fname> (no file: generate new key and write)\n"
    "  -k load <fname> -- read private key from <fname> or env:NAME (none: stop, make no key)\n"
    "  -k print        -- print used private and public keys\n"
    "  -c <fname>      -- read comment from file\n"
    "  -C text         -- comment text\n"
    "  -A author       -- author text\n"
    "  -T title        -- title text\n";

namespace {

using orba_cli::arg_value;
using orba_cli::fatal;
using orba_cli::kArgNoValue;
using orba_cli::kArgRequired;

// As arcmake's: a required value given as a separate word is always the
// next word; "--" is a word like any other.
constexpr orba_cli::OptionSyntax kOptionSyntax{orba_cli::SeparateValue::next_word,
                                               orba_cli::assert_fail_exit, false};

enum class Action { help, version, out, key, comment_file, comment, author, title };

constexpr orba_cli::OptionEntry<Action> kOptions[] = {
    {'h', "help", kArgNoValue, Action::help},
    {0, "version", kArgNoValue, Action::version},
    {'o', "out", kArgRequired, Action::out},
    {'k', "key", kArgRequired, Action::key},
    {'c', "comment-file", kArgRequired, Action::comment_file},
    {'C', "comment", kArgRequired, Action::comment},
    {'A', "author", kArgRequired, Action::author},
    {'T', "title", kArgRequired, Action::title},
};

// Needs arg_value to be set, as it is for the kArgRequired entries. Moving from the string leaves
// the optional engaged, so the reset is what marks the value as consumed.
std::string take_value() {
    std::string v = std::move(*arg_value);
    arg_value.reset();
    return v;
}

// idx is a reference because a key command can span two words: after "-k file" the file name is
// still to be taken from argv.
void apply(const orba_cli::OptionEntry<Action> &o, int &idx, int argc, char **argv, Settings &s) {
    switch (o.action) {
        case Action::help:
            std::fputs(kUsageText, stdout);
            orba_cli::check_stdout();
            std::exit(0);
        // Must not return: with no break here, control would fall into the -o case.
        case Action::version: orba_cli::print_version("arcmerge", orbawr_version_string());
        case Action::out:
            if (s.out) fatal("FATAL: duplicate \"-o\"\n");
            // Tested before the move, so a set s.out is never an empty name.
            if (arg_value->empty()) fatal("FATAL: empty \"-o\" argument\n");
            s.out = take_value();
            break;
        case Action::key: orba_cli::key_command(take_value(), idx, argc, argv, s); break;
        case Action::comment_file: orba_cli::comment_file_option(take_value(), s); break;
        case Action::comment: orba_cli::comment_option(take_value(), s); break;
        case Action::author: orba_cli::author_option(take_value(), s); break;
        case Action::title: orba_cli::title_option(take_value(), s); break;
    }
}

// The output must not replace a file the run reads.
void check_output_is_no_input(const Settings &s) {
    // Optional elements let an unset key or comment file be skipped. The caller must have made
    // sure that s.out is set, since it is dereferenced for the comparison.
    std::vector<std::optional<std::string>> inputs = {s.key_file, s.comment_file};
    inputs.insert(inputs.end(), s.layers.begin(), s.layers.end());
    for (const std::optional<std::string> &in : inputs)
        if (in && orba_cli::same_file(*s.out, *in))
            fatal("FATAL: output file is also the input file \"%s\"\n", in->c_str());
}

}  // namespace

void parse_command_line(int argc, char **argv, Settings &s) {
    if (argc < 2) {
        std::fflush(stdout);
        std::fputs(kUsageText, stderr);
        std::exit(1);
    }
    orba_cli::parse_options(
        argc, argv, kOptions, kOptionSyntax,
        [&](const orba_cli::OptionEntry<Action> &o, const char *, int &idx) { apply(o, idx, argc, argv, s); },
        [&](const char *word, int &idx, bool) {
            // A layer whose name begins with a dash has to be given with a path, as in "./-x".
            if (word[0] == '-') fatal("FATAL: unknown option \"%s\"\n", word);
            // Command-line order is stacking order: "a b" gives {a, b}, with b winning.
            s.layers.emplace_back(word);
            idx += 1;
        });
    orba_cli::check_key_print(s);
    if (!s.out) fatal("FATAL: no output file\n");
    if (s.layers.empty()) fatal("FATAL: no layers\n");
    check_output_is_no_input(s);
    orba_cli::finish_archive_options(s);
    // An empty comment, as from -C "", ends up the same as none given.
    if (s.comment && s.comment->empty()) s.comment.reset();
}

}  // namespace arcmerge
