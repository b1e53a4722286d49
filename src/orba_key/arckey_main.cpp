// SPDX-License-Identifier: BSD-2-Clause
// The command table, the usage text and the dispatch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arckey.h"

namespace arckey {

// Picks the command named by the first argument and runs it. The table drives both the dispatch in
// arckey_main and the usage text, so a row added here appears in both. arckey_main installs the
// process-wide hooks before any command runs, and passes on the status a command returns once
// standard output has been checked.
const Command kCommands[] = {
    {"new", "  new FILE                -- make a private key FILE (mode 0600) and FILE.pub\n", run_new},
    {"pub", "  pub KEY [--fingerprint] -- print the public key text (and its fingerprint)\n", run_pub},
    {"pem",
     "  pem KEY [--private OUT] -- print the public key as PEM; write the private key\n"
     "                             as PKCS#8 PEM to the new file OUT (mode 0600)\n",
     run_pem},
    {"verify",
     "  verify ARCHIVE --signer TEXT | --signer-file FILE\n"
     "                          -- check that ARCHIVE is signed by that key\n",
     run_verify},
    {"manifest",
     "  manifest ARCHIVE        -- check ARCHIVE, print each member's SHA-256\n"
     "                             as sha256sum does\n",
     run_manifest},
    {"range",
     "  range ARCHIVE           -- offsets and lengths of the signed message and\n"
     "                             of the signature\n",
     run_range},
    {"index",
     "  index ARCHIVE KEY       -- check ARCHIVE's signature and append a block index\n"
     "                             signed with KEY (replacing what followed it)\n",
     run_index},
};
// The header declares the array without a bound, so the count has to be taken here, where the rows
// are visible.
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

void print_usage() {
    std::fputs("usage: arckey command [arguments]\ncommands:\n", stdout);
    for (const Command &c : kCommands) std::fputs(c.usage, stdout);
    std::fputs("KEY: a private key file, env:NAME (the key text in environment variable\n"
               "NAME) or, for pub and pem, a public key file (FILE.pub or PEM)\n",
               stdout);
}

}  // namespace arckey

int arckey_main(int argc, char **argv) {
    orba_cli::ignore_file_size_signal();
    // The reading and the writing library each have a hook of their own, and both must be set
    // before a command calls into either.
    orba_assertion_failed = orba_cli::assertion_hook;
    orbawr_assertion_failed = orba_cli::assertion_hook;
    if (argc < 2) orba_cli::fatal("FATAL: no command (arckey -h lists them)\n");
    const char *word = argv[1];
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
        arckey::print_usage();
        orba_cli::check_stdout();
        return 0;
    }
    // No return follows, so this relies on print_version ending the program; otherwise the word
    // would go on to the unknown option message below.
    if (std::strcmp(word, "--version") == 0) orba_cli::print_version("arckey", orba_version_string());
    for (size_t i = 0; i < arckey::kCommandCount; i++) {
        const arckey::Command &c = arckey::kCommands[i];
        if (std::strcmp(word, c.name) == 0) {
            // Index 2 is the first word after the command, since argv[0] is the program and
            // argv[1] the command.
            const int status = c.run(2, argc, argv);
            orba_cli::check_stdout();
            return status;
        }
    }
    // Reached only when no row matched, so this just chooses the wording of the failure.
    if (word[0] == '-') orba_cli::fatal("FATAL: unknown option \"%s\"\n", word);
    orba_cli::fatal("FATAL: unknown command \"%s\" (arckey -h lists them)\n", word);
}
