// SPDX-License-Identifier: BSD-2-Clause
// The one UTF-8 decoding step behind the terminated-text decoder and the
// length-bounded wildcard matcher.
#ifndef ORBA_UTF8_H
#define ORBA_UTF8_H

#include <stdint.h>

struct orba_utf_step {
    uint32_t cp;    // the code point, or ORBA_BAD_CHAR (0xFFFD)
    uint32_t used;  // bytes consumed: the whole sequence, or 1 when malformed
};

// Decodes the sequence at s, of which avail >= 1 bytes may be read. A
// continuation byte is looked at only after the one before it was accepted,
// so a terminated text is never read past its zero byte. Overlong three-byte
// forms give the code point they spell; a code point outside the allowed set
// gives ORBA_BAD_CHAR. A code point 0 is returned as 0.
orba_utf_step orba_utf_step_at(const unsigned char *s, uint32_t avail);

#endif
