// SPDX-License-Identifier: BSD-2-Clause
// Console pieces both programs share: the option matcher and its value slot,
// the log-line printer and the callbacks for the libraries' hooks, assertion
// reports, the FATAL exit and the millisecond clock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

namespace orba_cli {

// --- option matcher ---------------------------------------------------------

// Value modes of check_arg.
constexpr int kArgNoValue = 0;
constexpr int kArgRequired = 1;
constexpr int kArgOptional = -1;

// Where a value given as a separate word may come from.
enum class SeparateValue {
    // tester: the next word, unless it begins with "-" (then the value is
    // missing); only "--name=value" can carry a value that begins with "-".
    undashed_next_word,
    // arcmake: always the next word, whatever it begins with.
    next_word,
};

// The option value slot: refilled by every check_arg call; empty when the
// matched option carried no value. Callers take the value by moving it out.
extern std::optional<std::string> arg_value;

// Reports a failed internal check of the program and ends it; each program
// decides how (tester aborts, arcmake exits so its exit handler still runs).
using AssertFailFn = void (*)(const char *file, int line, const char *func, const char *cond);

// What differs between the programs' command lines (each program has one
// constant of it, kOptionSyntax): where a separate value may come from, how
// a failed internal check ends the program, and whether "--" ends the
// options (tester, arcmount) or is a word like any other (arcmake).
struct OptionSyntax {
    SeparateValue separate;
    AssertFailFn assert_fail;
    bool double_dash_ends_options;
};

// Returns 1 and advances idx past the option (and its value) when argv[idx]
// is the option with short letter shortc (0 for none) or long name longname;
// returns 0 and leaves idx alone otherwise. A value given to a flag, or a
// required value that is missing, ends the program with a FATAL message.
int check_arg(int &idx, char shortc, const char *longname, int mode, int argc, char **argv,
              const OptionSyntax &syntax);

// --- thread count (-j N, --threads=N) ---------------------------------------

constexpr int kMaxThreads = 256;
constexpr int kMaxDefaultThreads = 32;

// N of "-j N": a whole decimal number 1..kMaxThreads, nothing around it.
// Returns it, or 0 for anything else (empty, zero, negative, too large,
// not a number).
int parse_thread_count(const char *text);

// The default: the CPUs this process may run on (sched_getaffinity), at
// most kMaxDefaultThreads; 1 when they cannot be counted.
int default_thread_count();

// --- --offset N ---------------------------------------------------------------

// The largest offset: the archive's own 2^31 positions must still fit a file
// position after it.
constexpr uint64_t kMaxByteOffset = (uint64_t(1) << 62);

// N of "--offset N": a whole decimal number 0..kMaxByteOffset, nothing
// around it. True and *out, or false (out unchanged).
bool parse_byte_offset(const char *text, uint64_t *out);

// --- console ----------------------------------------------------------------

// Ignores SIGXFSZ, so that a write beyond the file-size limit fails (and is
// reported as a failed write) instead of ending the process. Called first
// thing by both programs.
void ignore_file_size_signal();

// The answer to "--version": "program version" and a newline on stdout, then
// exit status 0, or 1 when stdout could not take it.
[[noreturn]] void print_version(const char *program, const char *version);

// Flushes stdout; when that or any earlier write to it failed (a full disk,
// /dev/full, a closed pipe), ends the program with "FATAL: cannot write to
// standard output\n" on stderr and status 1.
void check_stdout();

// Flushes stdout, prints the text to stderr and exits with status 1.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// One library log message: flushes both streams, then prints the level's
// prefix ("NOTE: ", "WARNING: ", "ERROR: " to stdout, "DEBUG: " to stderr,
// "WUTAFUCK: " to stdout for any other level), the message and a newline.
void print_log_line(int level, const char *fmt, va_list ap);

// Sends every line of print_log_line to stderr from now on (on), or back to
// the streams above: for runs whose stdout carries data or a document.
void set_log_to_stderr(bool on);

// A library's failed assertion: "\nASSERTION FAILED!\n" and the message on
// stderr, then exit status 1.
[[noreturn]] void library_assertion_failed(const char *fmt, va_list ap);

// Prints "file:line: Assertion in `func` failed: cond" for a failed check of
// the program itself (file reduced to its base name) after flushing stdout.
void print_assertion(const char *file, int line, const char *func, const char *cond);

// --- library hooks ----------------------------------------------------------

// Log hook for either library: print_log_line for every level.
void log_hook(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Log hook that drops NOTE (level 0) and DEBUG (level 3) lines, for quiet runs.
void quiet_log_hook(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Assertion hook for either library: library_assertion_failed.
[[noreturn]] void assertion_hook(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A failed check of the program itself: print_assertion, then exit status 1
// (so exit handlers still run; arcmake's removes a partial archive).
[[noreturn]] void assert_fail_exit(const char *file, int line, const char *func, const char *cond);

// A failed check of the program itself: print_assertion, then abort.
[[noreturn]] void assert_fail_abort(const char *file, int line, const char *func,
                                    const char *cond);

// One line of the reader's chunk trace on stderr:
// "<what> CHUNK: fd=F; fidx=I; bidx=B; cidx=C (name)"; a null name prints as "".
void print_chunk_trace(const char *what, const char *name, int fd, int fidx, int bidx, int cidx);

// Milliseconds of the monotonic clock: (whole seconds since the first
// reading + 1) x 1000 + the milliseconds of the current second. Never 0, and
// only differences mean anything.
uint64_t ms_clock();

// Replaces the clock behind ms_clock (nullptr restores it). For test builds
// of the programs only: no option or setting of theirs reaches it.
void set_clock_for_testing(uint64_t (*clock)());

}  // namespace orba_cli
