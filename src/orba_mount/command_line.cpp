// SPDX-License-Identifier: BSD-2-Clause
// The command line: options in table order with the shared matcher, then
// the layers (one archive or more) and the mount point. Every refusal ends
// with the usage line and status 1, before anything is opened or mounted.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arcmount.h"
#include "option_table.h"
#include "public_key_file.h"

namespace arcmount {

// Turns argv into a Settings: the shared matcher hands each option to apply(), which stores it or
// ends the program, and the other words are collected in order. The last of those becomes the
// mount point, the ones before it the layers. Checks of options against the layer count or against
// the signature flag wait until every word is read, so the order of options does not matter there.
// refuse() prints its own message and leaves the usage line to the exit handler, which is silent
// unless g_parsing is set.
const char kUsageLine[] = "usage: arcmount [options] LAYER... MOUNTPOINT\n";

namespace {

// arcmount's command line, as tester's: a separate value never begins with
// "-"; internal checks abort; "--" ends the options.
constexpr orba_cli::OptionSyntax kOptionSyntax{orba_cli::SeparateValue::undashed_next_word,
                                               orba_cli::assert_fail_abort, true};

// The 1..128 here and in the cache refusals is plain text, while cache_count() tests against
// ORBA_MAX_GLOB_BUFFERS, so a new limit has to be carried into all of them.
const char kHelpText[] =
    "options:\n"
    "  -f              -- stay in the foreground\n"
    "  -d              -- print FUSE debug output (implies -f)\n"
    "  -o opts         -- mount options, comma-separated (allow_other, ...)\n"
    "  --cache=N       -- 64 KiB chunk buffers per reading thread (1..128, default 4)\n"
    "  --ignore-case   -- names match in any letter case\n"
    "  --noauth        -- do not check the signature\n"
    "  --nocrc         -- do not check chunk CRC-32s\n"
    "  --signer-file F -- mount only an archive signed by the key in F (FILE.pub or PEM)\n"
    "  -h              -- this help (--help)\n"
    "  --version       -- print the version\n"
    "unmount with: fusermount3 -u MOUNTPOINT\n";

// apply() switches over these without a default, so an enumerator added here without a case there
// would be accepted and do nothing.
enum class Action { help, version, foreground, debug, options, cache, ignore_case, noauth, nocrc,
                    signer_file, signer, require_signature, full_check, offset };

using Option = orba_cli::OptionEntry<Action>;

// A 0 as the short letter leaves an option with its long name only, and two spellings may share
// one action. The entries marked kArgRequired are those whose case in apply() dereferences the
// value, so the two must be changed together.
constexpr Option kOptions[] = {
    {'h', "help", orba_cli::kArgNoValue, Action::help},
    {0, "version", orba_cli::kArgNoValue, Action::version},
    {'f', "foreground", orba_cli::kArgNoValue, Action::foreground},
    {'d', "debug", orba_cli::kArgNoValue, Action::debug},
    {'o', "options", orba_cli::kArgRequired, Action::options},
    {0, "cache", orba_cli::kArgRequired, Action::cache},
    {0, "ignore-case", orba_cli::kArgNoValue, Action::ignore_case},
    {0, "noauth", orba_cli::kArgNoValue, Action::noauth},
    {0, "no-auth", orba_cli::kArgNoValue, Action::noauth},
    {0, "nocrc", orba_cli::kArgNoValue, Action::nocrc},
    {0, "no-crc", orba_cli::kArgNoValue, Action::nocrc},
    {0, "signer-file", orba_cli::kArgRequired, Action::signer_file},
    {0, "signer", orba_cli::kArgRequired, Action::signer},
    {0, "require-signature", orba_cli::kArgNoValue, Action::require_signature},
    {0, "full-check", orba_cli::kArgNoValue, Action::full_check},
    {0, "offset", orba_cli::kArgRequired, Action::offset},
};

// The matcher ends the program itself on a value error; the usage line
// follows its message through this exit handler while parsing runs.
bool g_parsing = false;
// Once registered, this runs at every normal exit of the process, also long after parsing, which
// is why it looks at the flag first.
void usage_at_exit() {
    if (g_parsing) std::fputs(kUsageLine, stderr);
}

// fmt must hold exactly one %s, for word. Stdout is flushed first so that text already printed
// there comes out before the message.
[[noreturn]] void refuse(const char *fmt, const char *word) {
    std::fflush(stdout);
    std::fprintf(stderr, fmt, word);
    std::exit(1);   // the exit handler prints the usage line
}

// Builds the number digit by digit: "16" gives 1, then 1 * 10 + 6 = 16. The limit of three
// characters keeps n at 999 or below, so it cannot overflow. Signs and spaces are refused as
// non-digits, "0" by the range test, and "007" is taken as 7.
int32_t cache_count(const std::string &v) {
    if (v.empty() || v.size() > 3) refuse("FATAL: bad --cache value \"%s\" (1..128)!\n", v.c_str());
    int32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') refuse("FATAL: bad --cache value \"%s\" (1..128)!\n", v.c_str());
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > ORBA_MAX_GLOB_BUFFERS) refuse("FATAL: bad --cache value \"%s\" (1..128)!\n", v.c_str());
    return n;
}

// The --signer-file path; read once the words are parsed, since a file that
// cannot be read is no usage error.
std::optional<std::string> g_signer_file;

// Repeats differ by option: flags may be given again without effect, each -o adds to the list, the
// last --cache wins, and a second signer or offset is refused.
void apply(Settings &s, Action a) {
    std::optional<std::string> &v = orba_cli::arg_value;
    switch (a) {
        case Action::help:
            // The usage line goes to stdout here, so the exit handler must not print it again on
            // stderr.
            g_parsing = false;
            std::fputs(kUsageLine, stdout);
            std::fputs(kHelpText, stdout);
            std::fflush(stdout);
            std::exit(0);
        case Action::version:
            g_parsing = false;
            // There is no break after this call: it relies on print_version ending the program, or
            // control would run on into the foreground case.
            orba_cli::print_version("arcmount", orba_version_string());
        case Action::foreground: s.foreground = true; break;
        case Action::debug: s.debug = s.foreground = true; break;
        case Action::options: s.mount_options.push_back(std::move(*v)); break;
        case Action::cache: s.cache = cache_count(*v); break;
        case Action::ignore_case: s.ignore_case = true; break;
        case Action::noauth: s.open_flags |= ORBA_OPEN_NO_SIGNATURE_CHECK; break;
        case Action::nocrc: s.open_flags |= ORBA_OPEN_NO_CRC_CHECKS; break;
        case Action::signer_file:
            // One expected signer, whichever option names it.
            if (g_signer_file || s.signer) refuse("FATAL: duplicate \"%s\" option!\n", "--signer-file");
            g_signer_file = std::move(*v);
            break;
        case Action::signer: {
            if (g_signer_file || s.signer) refuse("FATAL: duplicate \"%s\" option!\n", "--signer");
            std::array<uint8_t, 32> key;
            if (orba_z85_decode_key(v->c_str(), key.data()) != 0)
                refuse("FATAL: invalid signer key \"%s\"!\n", v->c_str());
            s.signer = key;
            break;
        }
        case Action::require_signature: s.require_signature = true; break;
        case Action::full_check: s.open_flags |= ORBA_OPEN_FULL_CHECK; break;
        case Action::offset:
            if (s.offset_given) refuse("FATAL: duplicate \"%s\" option!\n", "--offset");
            if (!orba_cli::parse_byte_offset(v->c_str(), &s.offset))
                refuse("FATAL: bad offset \"%s\"!\n", v->c_str());
            // Kept apart from the value so that an explicit "--offset 0" also counts as given,
            // both for the duplicate test and for the one-archive rule.
            s.offset_given = true;
            break;
    }
    // Moving the string out leaves the optional engaged, so it is emptied here and no value is
    // left over for the next option.
    v.reset();
}

}  // namespace

void parse_command_line(int argc, char **argv, Settings &s) {
    g_parsing = true;
    static bool registered = false;
    // A repeated call does not register the handler twice; if atexit fails, the next call tries
    // again.
    if (!registered) registered = std::atexit(usage_at_exit) == 0;
    std::vector<std::string> words;
    orba_cli::parse_options(
        argc, argv, kOptions, kOptionSyntax, [&](const Option &o, const char *, int &) { apply(s, o.action); },
        [&](const char *word, int &idx, bool options) {
            // While options are still accepted, a word with a leading dash that reached this point
            // matched no table entry; a lone "-" is refused too. Any other word is kept, and idx
            // moves the matcher past it.
            if (options && word[0] == '-') refuse("FATAL: unknown option \"%s\"!\n", word);
            words.emplace_back(word);
            idx++;
        });
    // A single word counts as an archive, so only the mount point is reported missing. This test
    // also keeps the size() - 1 below from wrapping around.
    if (words.size() < 2) refuse("FATAL: %s!\n", words.empty() ? "no archive and no mount point" : "no mount point");
    if (words.size() - 1 > ORBA_STACK_MAX_LAYERS)
        refuse("FATAL: more than %s layers!\n", std::to_string(ORBA_STACK_MAX_LAYERS).c_str());
    // Where the archive starts is a property of one file.
    if (s.offset_given && words.size() > 2) refuse("FATAL: %s takes one archive!\n", "--offset");
    // The path needs its own test because s.signer is filled from the key file only at the end.
    if (g_signer_file && (s.open_flags & ORBA_OPEN_NO_SIGNATURE_CHECK))
        refuse("FATAL: %s needs the signature check (no --noauth)!\n", "--signer-file");
    if ((s.require_signature || s.signer) && (s.open_flags & ORBA_OPEN_NO_SIGNATURE_CHECK))
        refuse("FATAL: %s need the signature check (no --noauth)!\n", "--require-signature and --signer");
    // The first layer is stored twice: "arcmount a b mnt" gives archive "a", layers "a" and "b",
    // and mount point "mnt".
    s.archive = words[0];
    s.layers.assign(words.begin(), words.end() - 1);
    s.mountpoint = words.back();
    g_parsing = false;
    if (g_signer_file) {
        std::array<uint8_t, 32> key;
        orba_cli::load_public_key_file(g_signer_file->c_str(), key.data());
        s.signer = key;
    }
}

}  // namespace arcmount
