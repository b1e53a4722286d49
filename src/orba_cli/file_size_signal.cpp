// SPDX-License-Identifier: BSD-2-Clause
// Start-up of both programs: a file-size limit (ulimit -f) must not kill
// them without a word.
#include <csignal>

#include "cli.h"

namespace orba_cli {

void ignore_file_size_signal() {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG and the
    // program reports it like any other failed write.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace orba_cli
