// SPDX-License-Identifier: BSD-2-Clause
// The command line: the option table, "-log", "-z", the key sub-commands and
// the checks after the loop. Every check is made when its option is met, so
// the first faulty option decides the message.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "arcmake.h"
#include "archive_options.h"
#include "file_list.h"
#include "option_table.h"
#include "orba/orbawrite.h"
#include "keys.h"
#include "prng.h"
#include "split_set.h"

namespace arcmake {

// Action::help prints this text. Accepted options come from kOptions and other_word(), so an edit
// here changes no parsing. The extern declaration in arcmake.h gives the const array external
// linkage.
const char kUsageText[] =
    "usage: arcmake [options] srcdir\n"
    "options:\n"
    "  -o outfile\n"
    "  -p pfx          -- directory prefix for packed files\n"
    "  -k <z85key>     -- private key for signing\n"
    "  -k new          -- generate new private key for signing\n"
    "  -k file <fname> -- read private key from <fname> (no file: generate new key and write)\n"
    "  -k load <fname> -- read private key from <fname> or env:NAME (none: stop, make no key)\n"
    "  -k print        -- print used private and public keys\n"
    "  -c <fname>      -- read comment from file\n"
    "  -C text         -- comment text\n"
    "  -A author       -- author text\n"
    "  -T title        -- title text\n"
    "  -j N            -- threads for packing, 1..256 (--threads)\n";

// Works on a copy: every "\" becomes "/", then start moves over leading "/" and lone "."
// characters and the rest is returned. "\.\a\b" turns into "/./a/b" and comes back as "a/b". Parts
// after the first real name are not looked at, so "a/../b" keeps its "..".
std::string clean_leading_part(const std::string &text, bool dot_names) {
    std::string s = text;
    for (char &c : s)
        if (c == '\\') c = '/';
    size_t start = 0;
    while (start < s.size() && (s[start] == '.' || s[start] == '/')) {
        // A "." is skipped only as a whole part, that is, before a "/" or at the end of the text.
        // Anything else after it makes it the start of a name or of "..".
        if (s[start] == '.' && start + 1 < s.size() && s[start + 1] != '/') {
            // --hidden: ".name" is a name; ".." stays a climb out.
            const bool dotdot = s[start + 1] == '.' && (start + 2 == s.size() || s[start + 2] == '/');
            // With dot_names, ".git" and "..x" stop the loop and are kept whole; ".." and "../x"
            // still reach the fatal below.
            if (dot_names && !dotdot) break;
            fatal("FATAL: bad name: \"%s\"\n", text.c_str());
        }
        start++;
    }
    // For "/", "." or "./" start has reached the size, where substr() is still valid and gives an
    // empty string: no prefix.
    return s.substr(start);
}

namespace {

// Takes the value check_arg left in the slot.
std::string take_value() {
    // Needs a filled slot, so call it only for kArgRequired options, and once per option. Moving
    // the text out does not empty the slot itself; the reset does.
    std::string v = std::move(*arg_value);
    arg_value.reset();
    return v;
}

// The archive must not replace a file the run reads: the key file, the
// comment file or the list file.
void check_output_is_no_input(const Settings &s) {
    // Options not given stay as empty entries and are passed over in the loop below. A source of
    // "@" alone is a directory name, the same test run() makes. s.update_from is not listed, so
    // this check lets -o name the archive being updated.
    std::vector<std::optional<std::string>> inputs = {
        s.key_file, s.comment_file, s.patch_from,
        s.source && s.source->size() > 1 && (*s.source)[0] == '@' ? std::optional(s.source->substr(1))
                                                                 : std::nullopt,
    };
    inputs.insert(inputs.end(), s.exclude_files.begin(), s.exclude_files.end());
    // A set writes its parts, and removes an older set's further parts.
    std::vector<std::string> outputs{*s.out};
    if (s.split_size) {
        outputs = {part_name(*s.out, 1)};
        struct stat st{};
        // Collects the parts already on disk up to the first gap: with parts 2 and 3 present and 4
        // missing, parts 1 to 3 are compared. lstat() does not follow links, so a symbolic link
        // ends the walk too.
        for (unsigned n = 2; lstat(part_name(*s.out, n).c_str(), &st) == 0 && S_ISREG(st.st_mode); n++)
            outputs.push_back(part_name(*s.out, n));
    }
    // Compares every input with every output, since one clash with any part of a set is enough to
    // lose the input.
    for (const std::optional<std::string> &in : inputs)
        for (const std::string &out : outputs)
            if (in && orba_cli::same_file(out, *in))
                fatal("FATAL: output file is also the input file \"%s\"\n", in->c_str());
}

// -o of a set: NAME.orba, NAME not empty.
void check_set_name(const Settings &s) {
    const std::string &o = *s.out;
    // The size test comes first because it keeps both subtractions from wrapping below zero.
    // "a.orba" (6 characters) passes, while ".orba" (5) and "dir/.orba" (a "/" just before the
    // suffix) do not. The suffix is compared case-sensitively.
    if (o.size() < 6 || o.compare(o.size() - 5, 5, ".orba") != 0 || o[o.size() - 6] == '/')
        fatal("FATAL: \"--split-size\" needs an output name ending in \".orba\"\n");
}

// What apply() switches on. Several table rows may share one action: all the named compression
// levels are Action::level and differ only in Option::level.
enum class Action {
    help, version, out, prefix, key, comment_file, comment, author, title, level, force_fat, threads,
    exclude, exclude_from, hidden, on_collision, skip_bad_names, quiet, verbose, preserve,
    block_index, patch_from, checksum, split_size, update_from,
};

// One row of kOptions. A shortc of 0 marks an option with a long name only; level is -1 for no
// compression and is ignored for actions other than Action::level.
struct Option {
    char shortc;
    const char *longname;
    int mode;
    Action action;
    int level;  // for Action::level
};

// Tried in this order after "-log"; the first match wins.
constexpr Option kOptions[] = {
    {'h', "help", kArgNoValue, Action::help, 0},
    {0, "version", kArgNoValue, Action::version, 0},
    {'o', "out", kArgRequired, Action::out, 0},
    {'p', "prefix", kArgRequired, Action::prefix, 0},
    {'k', "key", kArgRequired, Action::key, 0},
    {'c', "comment-file", kArgRequired, Action::comment_file, 0},
    {'C', "comment", kArgRequired, Action::comment, 0},
    {'A', "author", kArgRequired, Action::author, 0},
    {'T', "title", kArgRequired, Action::title, 0},
    {0, "silly", kArgNoValue, Action::level, 0},
    {0, "fastest", kArgNoValue, Action::level, 0},
    {0, "fast", kArgNoValue, Action::level, 1},
    {0, "medium", kArgNoValue, Action::level, 2},
    {0, "max", kArgNoValue, Action::level, 3},
    {0, "best", kArgNoValue, Action::level, 3},
    {0, "no-compression", kArgNoValue, Action::level, -1},
    {0, "force-fat", kArgNoValue, Action::force_fat, 0},
    {0, "index", kArgNoValue, Action::block_index, 0},
    {'j', "threads", kArgRequired, Action::threads, 0},
    {0, "exclude", kArgRequired, Action::exclude, 0},
    {0, "exclude-from", kArgRequired, Action::exclude_from, 0},
    {0, "hidden", kArgNoValue, Action::hidden, 0},
    {0, "on-collision", kArgRequired, Action::on_collision, 0},
    {0, "skip-bad-names", kArgNoValue, Action::skip_bad_names, 0},
    {'q', "quiet", kArgNoValue, Action::quiet, 0},
    {'v', "verbose", kArgNoValue, Action::verbose, 0},
    {'P', "preserve", kArgNoValue, Action::preserve, 0},
    {0, "patch-from", kArgRequired, Action::patch_from, 0},
    {0, "checksum", kArgNoValue, Action::checksum, 0},
    {0, "update-from", kArgRequired, Action::update_from, 0},
    {0, "split-size", kArgRequired, Action::split_size, 0},
};

// The matched option's work; idx already points past it and its value.
void apply(const Option &o, int &idx, int argc, char **argv, Settings &s) {
    // Options that take one value refuse a second use, while flags and compression levels may be
    // repeated and the last level wins. Cases that quote the value in a message read it in place
    // through arg_value, because take_value() would empty the slot.
    switch (o.action) {
        case Action::help:
            // Ends the run in the middle of parsing: faults in earlier words have already been
            // reported, later words are never looked at, and no output file exists yet.
            std::fputs(kUsageText, stdout);
            orba_cli::check_stdout();
            std::exit(0);
        // Needs no break: print_version() exits, so control cannot fall into the next case.
        case Action::version: orba_cli::print_version("arcmake", orbawr_version_string());
        case Action::out:
            if (s.out) fatal("FATAL: duplicate \"-o\"\n");
            if (arg_value->empty()) fatal("FATAL: empty \"-o\" argument\n");
            s.out = take_value();
            break;
        case Action::prefix:
            if (s.prefix_arg) fatal("FATAL: duplicate \"-p\"\n");
            if (arg_value->empty()) fatal("FATAL: empty \"-p\" argument\n");
            // Kept as typed and cleaned only after the loop, because "--hidden" may still follow
            // and changes which prefixes are allowed.
            s.prefix_arg = take_value();
            break;
        // idx goes along by reference because forms such as "-k file <fname>" use a further word,
        // which the loop must then not see as an option or a source.
        case Action::key: orba_cli::key_command(take_value(), idx, argc, argv, s); break;
        case Action::comment_file: orba_cli::comment_file_option(take_value(), s); break;
        case Action::comment: orba_cli::comment_option(take_value(), s); break;
        case Action::author: orba_cli::author_option(take_value(), s); break;
        case Action::title: orba_cli::title_option(take_value(), s); break;
        case Action::level: s.compression_level = o.level; break;
        case Action::force_fat: s.force_fat = true; break;
        case Action::block_index: s.block_index = true; break;
        case Action::threads:
            // The same rule and message as tester's.
            s.threads = orba_cli::parse_thread_count(arg_value->c_str());
            // 0 is the parser's answer for a bad count and also the setting's "not given" value.
            // Refusing it here keeps the two apart for the default filled in at the end.
            if (s.threads == 0) fatal("FATAL: bad number of threads \"%s\"!\n", arg_value->c_str());
            break;
        case Action::exclude: add_exclude_pattern(s, take_value()); break;
        case Action::exclude_from:
            if (arg_value->empty()) fatal("FATAL: empty \"--exclude-from\" argument\n");
            // Copy the name before take_value() moves it out of the slot.
            // check_output_is_no_input() later needs the name to keep the output from replacing
            // this file.
            s.exclude_files.push_back(*arg_value);
            read_exclude_file(s, take_value());
            break;
        case Action::hidden: s.hidden = true; break;
        case Action::on_collision:
            // "fail" is the default, named for scripts that spell it out.
            if (*arg_value == "skip") {
                s.skip_collisions = true;
            } else if (*arg_value == "fail") {
                s.skip_collisions = false;
            } else {
                fatal("FATAL: bad \"--on-collision\" value \"%s\" (skip or fail)\n", arg_value->c_str());
            }
            break;
        case Action::skip_bad_names: s.skip_bad_names = true; break;
        case Action::preserve: s.preserve = true; break;
        case Action::patch_from:
            if (s.patch_from) fatal("FATAL: duplicate \"--patch-from\"\n");
            if (arg_value->empty()) fatal("FATAL: empty \"--patch-from\" argument\n");
            s.patch_from = take_value();
            break;
        case Action::checksum: s.checksum = true; break;
        case Action::update_from:
            if (s.update_from) fatal("FATAL: duplicate \"--update-from\"\n");
            if (arg_value->empty()) fatal("FATAL: empty \"--update-from\" argument\n");
            s.update_from = take_value();
            break;
        case Action::split_size: {
            if (s.split_size) fatal("FATAL: duplicate \"--split-size\"\n");
            const uint64_t v = parse_split_size(arg_value->c_str());
            // 0 stands for an unusable value, so a split_size that is set is always above 0.
            if (v == 0) fatal("FATAL: bad \"--split-size\" value \"%s\" (bytes, or a number with K, M or G)\n", arg_value->c_str());
            s.split_size = v;
            break;
        }
        case Action::quiet:
        case Action::verbose: {
            const int v = o.action == Action::quiet ? -1 : 1;
            // Only the opposite sign clashes: after "-q" (-1), "-v" gives v = 1 and -v = -1
            // matches, which is fatal. A repeated "-q" compares -1 with 1 and passes, as does the
            // initial 0.
            if (s.verbosity == -v) fatal("FATAL: \"-q\" and \"-v\" together\n");
            s.verbosity = v;
            break;
        }
    }
}

// A word that begins with "-" and matched no option: "-z" and its level, or
// an unknown option.
void z_option(const char *word, Settings &s) {
    // A lone "-" ends here as well, its word[1] being the terminator. Past this test word[2] is
    // within the string.
    if (word[1] != 'z') fatal("FATAL: unknown option \"%s\"\n", word);
    const char c = word[2];
    // word[3] is read only when word[2] is not the terminator. The level is a single character, so
    // "-z12" stops here just as "-z" does.
    if (c == '\0' || word[3] != '\0') fatal("FATAL: \"-z\" option without an argument\n");
    if (c >= '0' && c <= '9') {
        // "-z7" gives '7' - '0' = 7; "-z-" below gives -1, the same as "--no-compression".
        s.compression_level = c - '0';
    } else if (c == '-') {
        s.compression_level = -1;
    } else {
        fatal("FATAL: invalid \"-z\" option argument\n");
    }
}

// A word that no option matched (the table has no "log" entry, so "-log"
// comes here too); advances idx.
void other_word(const char *word, int &idx, int argc, char **argv, Settings &s) {
    // Only the exact words: "--log=name" is an unknown option.
    if (std::strcmp(word, "-log") == 0 || std::strcmp(word, "--log") == 0) {
        // Unlike in apply(), idx still points at the word itself here, so the file name is at idx
        // + 1 and each branch must step over what it used.
        if (idx + 1 >= argc || argv[idx + 1] == nullptr) fatal("FATAL: log filename?\n");
        if (s.log_file) fatal("FATAL: duplicate log filename!\n");
        s.log_file = argv[idx + 1];
        idx += 2;
        return;
    }
    if (word[0] == '-') {
        z_option(word, s);
        idx += 1;
        return;
    }
    // Exactly one plain word is allowed, either a directory or "@" and a list file; run() tells
    // them apart.
    if (s.source) fatal("FATAL: duplicate input dir (%s) (%s)\n", word, s.source->c_str());
    s.source = word;
    idx += 1;
}

}  // namespace

// parse_options() hands each table match to apply() and every other word to other_word(). Checks
// that involve two options wait until the loop is done, since options may come in any order. Their
// sequence decides which message a command line with several faults gets.
void parse_command_line(int argc, char **argv, Settings &s) {
    if (argc < 2) fatal("FATAL: no source dir\n");
    orba_cli::parse_options(
        argc, argv, kOptions, kOptionSyntax,
        [&](const Option &o, const char *, int &idx) { apply(o, idx, argc, argv, s); },
        [&](const char *word, int &idx, bool) { other_word(word, idx, argc, argv, s); });

    orba_cli::check_key_print(s);
    // Comes before the input check, which builds part names from *s.out. Both helpers dereference
    // s.out, hence the tests; a missing output is reported further down.
    if (s.out && s.split_size) check_set_name(s);
    if (s.out) check_output_is_no_input(s);
    orba_cli::finish_archive_options(s);
    if (!s.source) fatal("FATAL: no source dir\n");
    if (!s.out) fatal("FATAL: no output file\n");
    // Either kind of older archive will do, as both give "--checksum" something to compare with.
    if (s.checksum && !s.patch_from && !s.update_from) fatal("FATAL: \"--checksum\" without \"--patch-from\"\n");
    // A patch is one archive over its base; a set of them is not made.
    if (s.split_size && s.patch_from) fatal("FATAL: \"--split-size\" and \"--patch-from\" together\n");
    // A patch holds what differs from its base; an update is a whole tree.
    if (s.update_from && s.patch_from) fatal("FATAL: \"--update-from\" and \"--patch-from\" together\n");
    // An absent comment reaches orbawr_new_archive() as a null pointer through opt_text(), not as
    // an empty string.
    if (s.comment && s.comment->empty()) s.comment.reset();
    // s.hidden is final by now, so "-p .cfg --hidden" and "--hidden -p .cfg" both give the prefix
    // ".cfg".
    s.prefix = s.prefix_arg ? clean_leading_part(*s.prefix_arg, s.hidden) : std::string();
    if (s.threads == 0) s.threads = orba_cli::default_thread_count();
}

}  // namespace arcmake
