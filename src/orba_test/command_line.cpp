// SPDX-License-Identifier: BSD-2-Clause
// The command line: options in table order, command conflicts, the checks
// after parsing.
#include <cstdio>
#include <cstdlib>

#include "option_table.h"
#include "public_key_file.h"
#include "tester.h"

namespace tester {

// Printed exactly as users have it: "infile" and "(--infile)" stay although
// the option is -i/--input and --infile is unknown.
const char kUsageText[] =
    "usage: tester infile [options]\n"
    "options:\n"
    "  -i infile  -- input file (--infile)\n"
    "  -d outdir  -- directory to extract (--destdir)\n"
    "  -t [mask]  -- test files (--test)\n"
    "  -l [mask]  -- list files (--list)\n"
    "  -x [mask]  -- extract files (--extract)\n"
    "  -F         -- allow overwrite (--overwrite, --force)\n"
    "  -j N       -- threads for test and extract, 1..256 (--threads)\n"
    "  --require-signature -- refuse an archive without a checked signature\n"
    "  --signer KEY        -- refuse any signer but KEY (public key text of arcmake -k print)\n"
    "  --signer-file FILE  -- refuse any signer but the key in FILE (arckey's FILE.pub or PEM)\n"
    "  -q         -- quiet\n"
    "  --timing   -- quiet, time test\n";

namespace {

// What an option does, kept apart from how it is spelled: two rows of the table may share one
// action, as --noauth and --no-auth do. The switch in apply has a case for each value and no
// default, so an action added here without a case there would be accepted and have no effect.
enum class Action { help, version, test, extract, list, destdir, quiet, timing, debug_buffering,
                    noauth, nocrc, overwrite, input, threads, require_signature, signer,
                    to_stdout, json, require_match, show_signer, signer_file, unsafe_links,
                    full_check, offset, layer };

using Option = orba_cli::OptionEntry<Action>;

// Tried in this order; the first match wins.
constexpr Option kOptions[] = {
    {'h', "help", kArgNoValue, Action::help},
    {0, "version", kArgNoValue, Action::version},
    {'t', "test", kArgOptional, Action::test},
    {'x', "extract", kArgOptional, Action::extract},
    {'l', "list", kArgOptional, Action::list},
    {'d', "destdir", kArgRequired, Action::destdir},
    {'q', "quiet", kArgNoValue, Action::quiet},
    {0, "timing", kArgNoValue, Action::timing},
    {0, "debug-buffering", kArgNoValue, Action::debug_buffering},
    {0, "noauth", kArgNoValue, Action::noauth},
    {0, "no-auth", kArgNoValue, Action::noauth},
    {0, "nocrc", kArgNoValue, Action::nocrc},
    {0, "no-crc", kArgNoValue, Action::nocrc},
    {'F', "force", kArgNoValue, Action::overwrite},
    {'F', "overwrite", kArgNoValue, Action::overwrite},
    {'i', "input", kArgRequired, Action::input},
    {'j', "threads", kArgRequired, Action::threads},
    {0, "require-signature", kArgNoValue, Action::require_signature},
    {0, "signer", kArgRequired, Action::signer},
    {'O', "to-stdout", kArgNoValue, Action::to_stdout},
    {0, "json", kArgNoValue, Action::json},
    {0, "require-match", kArgNoValue, Action::require_match},
    {0, "show-signer", kArgNoValue, Action::show_signer},
    {0, "signer-file", kArgRequired, Action::signer_file},
    {0, "unsafe-links", kArgNoValue, Action::unsafe_links},
    {0, "full-check", kArgNoValue, Action::full_check},
    {0, "offset", kArgRequired, Action::offset},
    {0, "layer", kArgRequired, Action::layer},
};

// A command option: refused after a different command, adds its mask.
void set_command(Settings &s, Command c) {
    // Repeating the same command is fine and gathers masks: "-t a -t b" tests with both. Only a
    // second, different command stops the run.
    if (s.command != Command::none && s.command != c) fatal("FATAL: conflicting commands!\n");
    s.command = c;
    if (arg_value) {
        s.masks.push_back(std::move(*arg_value));
        arg_value.reset();
    } else {
        // Only noted here, because a mask may still follow as a plain word. The "*" is added after
        // parsing, and only if no mask came at all.
        s.select_all = true;
    }
}

// Records one parsed option in the settings. The cases that dereference arg_value rely on their
// table rows being kArgRequired, so changing such a row to optional needs a check here. The word
// as typed serves only the messages.
void apply(Settings &s, Action a, const char *word) {
    switch (a) {
        case Action::help:
            // Help ends the run at once with status 0, so it works without a command or an input:
            // the checks after parsing are not reached.
            std::fputs(kUsageText, stdout);
            orba_cli::check_stdout();
            std::exit(0);
        // With no break, this relies on print_version not returning; otherwise control would run
        // on into the test command.
        case Action::version: orba_cli::print_version("tester", orba_version_string());
        case Action::test: set_command(s, Command::test); break;
        case Action::extract: set_command(s, Command::extract); break;
        case Action::list: set_command(s, Command::list); break;
        case Action::destdir:
            if (s.destdir) fatal("FATAL: duplicate dest dirs!\n");
            s.destdir = std::move(*arg_value);
            break;
        // Counted rather than set, so each further -q raises the level.
        case Action::quiet: s.quiet_level++; break;
        case Action::timing: s.timing = true; break;
        case Action::debug_buffering: s.debug_buffering = true; break;
        case Action::noauth: s.open_flags |= ORBA_OPEN_NO_SIGNATURE_CHECK; break;
        case Action::nocrc: s.open_flags |= ORBA_OPEN_NO_CRC_CHECKS; break;
        case Action::overwrite: s.overwrite = true; break;
        case Action::threads:
            // Zero is the parser's failure value, not a thread count. A repeated -j is allowed and
            // the last one holds.
            s.threads = orba_cli::parse_thread_count(arg_value->c_str());
            if (s.threads == 0) fatal("FATAL: bad number of threads \"%s\"!\n", arg_value->c_str());
            break;
        case Action::require_signature: s.require_signature = true; break;
        case Action::full_check: s.open_flags |= ORBA_OPEN_FULL_CHECK; break;
        case Action::signer: {
            if (s.signer) fatal("FATAL: duplicate \"%s\" option!\n", word);
            std::array<uint8_t, 32> key;
            // Decoded into a local first, so s.signer is set only once the whole key has been
            // accepted.
            if (orba_z85_decode_key(arg_value->c_str(), key.data()) != 0)
                fatal("FATAL: invalid signer key \"%s\"!\n", arg_value->c_str());
            s.signer = key;
            break;
        }
        case Action::to_stdout: s.to_stdout = true; break;
        case Action::json: s.json = true; break;
        case Action::require_match: s.require_match = true; break;
        case Action::show_signer: s.show_signer = true; break;
        case Action::signer_file: {
            // One expected signer, whichever option names it.
            if (s.signer) fatal("FATAL: duplicate \"%s\" option!\n", word);
            std::array<uint8_t, 32> key;
            orba_cli::load_public_key_file(arg_value->c_str(), key.data());
            s.signer = key;
            break;
        }
        case Action::unsafe_links: s.unsafe_links = true; break;
        case Action::offset:
            // The flag marks the option as seen, not the value, so a repeat is caught whatever
            // number came first.
            if (s.offset_given) fatal("FATAL: duplicate \"%s\" option!\n", word);
            if (!orba_cli::parse_byte_offset(arg_value->c_str(), &s.offset))
                fatal("FATAL: bad offset \"%s\"!\n", arg_value->c_str());
            s.offset_given = true;
            break;
        case Action::layer:
            // Accepts at most one layer fewer than the limit. Were the limit 4, a third --layer
            // would pass (2 + 1 < 4) and a fourth would stop the run (3 + 1 >= 4).
            if (s.layers.size() + 1 >= ORBA_STACK_MAX_LAYERS)
                fatal("FATAL: more than %d layers!\n", ORBA_STACK_MAX_LAYERS);
            // Layers may repeat and keep their command-line order.
            s.layers.push_back(std::move(*arg_value));
            break;
        case Action::input:
            if (s.input) fatal("FATAL: duplicate \"%s\" option!\n", word);
            if (*arg_value == "-") fatal("FATAL: cannot read from stdin (yet)!\n");
            s.input = std::move(*arg_value);
            break;
    }
    // Moving the string out leaves the optional engaged, so it is emptied here; set_command would
    // otherwise take the leftover for a mask.
    arg_value.reset();
}

}  // namespace

// Works in two stages: each word is first stored through apply or as a mask, then the combinations
// are checked. Rules that involve several options belong in the second stage, where the order on
// the command line no longer matters.
void parse_command_line(int argc, char **argv, Settings &s) {
    orba_cli::parse_options(
        argc, argv, kOptions, kOptionSyntax,
        [&](const Option &o, const char *word, int &) { apply(s, o.action, word); },
        [&](const char *word, int &idx, bool options) {
            // Once options is false, a word with a leading dash is a mask like any other.
            if (options && word[0] == '-') fatal("FATAL: unknown option \"%s\"!\n", word);
            // A plain word is taken as a mask, never as the archive, which comes only from -i.
            s.masks.emplace_back(word);
            // The handler itself has to step past the word it used.
            idx++;
        });
    // The lower-case "i" of these two lines is part of the output as shipped.
    if (s.command == Command::none) fatal("FATAL: i don't know what to do.\n");
    // Checked after the command, so a run lacking both reports the missing command.
    if (!s.input) fatal("FATAL: i don't know what to read.\n");
    if (s.masks.empty() && s.select_all) s.masks.emplace_back("*");
    // s.signer covers --signer-file too, since both options fill the same field.
    if ((s.require_signature || s.signer) && (s.open_flags & ORBA_OPEN_NO_SIGNATURE_CHECK))
        fatal("FATAL: --require-signature and --signer need the signature check (no --noauth)!\n");
    // One report describes one archive.
    if (s.json && !s.layers.empty()) fatal("FATAL: --json takes no --layer!\n");
    // Checked here rather than in apply because -O may stand before the -x it needs, or before the
    // options it excludes.
    if (s.to_stdout) {
        if (s.command != Command::extract) fatal("FATAL: -O needs -x!\n");
        if (s.destdir) fatal("FATAL: -O writes no files: no -d!\n");
        if (s.overwrite) fatal("FATAL: -O writes no files: no -F!\n");
        if (s.json) fatal("FATAL: -O and --json both need standard output!\n");
    }
}

}  // namespace tester
