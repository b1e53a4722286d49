/* Text rules: the restricted UTF-8 decoder, case folding, name comparison,
 * the name hash, text validity and path normalization. */
#ifndef ORBA_TEXT_H
#define ORBA_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORBA_BAD_CHAR 0xFFFDu

/* Length of the sequence that starts with *s: 1, 2, 3 or 4 by the lead byte;
 * 0 for a null pointer, 0xC0, 0xC1, a continuation byte or 0xF8..0xFF. */
int32_t orba_utf_char_len(const char *s);
/* Decodes the next code point at *cursor and moves the cursor past it (one
 * byte for a malformed sequence). Returns ORBA_BAD_CHAR for malformed or
 * disallowed characters. */
uint16_t orba_utf_decode(const char **cursor);
/* 1 for the allowed code points (tab and line feed included), else 0. */
int32_t orba_is_uni_printable(uint32_t cp);
/* Simple case folding of the allowed set. */
uint32_t orba_uni_tolower(uint32_t cp);
/* 1 when a and b are equal under folding; 0 otherwise or when either is null. */
int32_t orba_str_equ_ci(const char *a, const char *b);
/* Path normalization of a user's path into dest (256 bytes): 0 or -1. */
int32_t orba_normalize_file_name(const char *src, char *dest);

#ifdef __cplusplus
}

/* Hash of a name under folding; names equal under orba_str_equ_ci hash equal. */
uint32_t orba_name_hash(const char *name);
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
