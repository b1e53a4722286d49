// SPDX-License-Identifier: BSD-2-Clause
/* Text rules: the restricted UTF-8 decoder, case folding, name comparison,
 * the name hash, text validity and path normalization. */
#ifndef ORBA_TEXT_H
#define ORBA_TEXT_H

#include <stdint.h>

/* The decoder, folding, comparison and normalization primitives are offered
 * to users: their contracts stand in the reader's public header. */
#include "orba/orbavfs.h"

#ifdef __cplusplus

/* Hash of a name under folding; names equal under orba_str_equ_ci hash equal. */
uint32_t orba_name_hash(const char *name);
/* out[0] = orba_name_hash(a), out[1] = orba_name_hash(b), faster than two
 * calls; a and b must not be NULL. */
void orba_name_hash_pair(const char *a, const char *b, uint32_t out[2]);
/* A second, independent 64-bit hash of a name under folding, under a seed:
 * names equal under orba_str_equ_ci hash equal under the same seed. For
 * lookup tables that must not degrade when many names share orba_name_hash. */
uint64_t orba_name_hash_seeded(const char *name, uint64_t seed);
/* Writes name, which must be valid text (orba_is_valid_text), under folding
 * into out (never longer than name, plus the terminator): two valid names
 * are equal under orba_str_equ_ci exactly when their folded forms are the
 * same bytes. */
void orba_fold_name(const char *name, char *out);
/* 1 when text is valid: only allowed characters (tab and line feed only when
 * multiline), at most max bytes, and no code point 0 before its terminator. */
int orba_is_valid_text(const char *text, uint32_t max, bool multiline);
/* The member-name rules: 1..255 bytes of single-line text, no leading or
 * trailing "/". 0 for a null name. */
int orba_is_valid_member_name(const char *name);
/* The same rules for a name of len bytes before its terminator. */
int orba_is_valid_member_name_len(const char *name, uint32_t len);
/* The group-name rules: at most 255 bytes of single-line text; the empty
 * name stands for no group. */
int orba_is_valid_group_name(const char *name);
#endif

#endif
