#ifndef STRINGS_H
#define STRINGS_H
/* Returns the length of s without its terminator. */
unsigned string_length(const char *s);
#endif
