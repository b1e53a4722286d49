// SPDX-License-Identifier: BSD-2-Clause
// Matching printed text against its expected shape, for output whose numbers
// or words vary from run to run. (std::regex trips GCC 12's warnings under
// the sanitizers.)
//
// In a pattern, these stand for a varying part and capture what they match:
//   {n}  optional spaces, then one or more decimal digits (captures the digits)
//   {#}  one or more decimal digits
//   {d}  exactly one decimal digit
//   {x}  one or more lower-case hexadecimal digits
//   {s}  one or more characters other than space and newline
//   {b}  any number of backspaces
//   {*}  any run of characters, as short as lets the rest match
// Everything else is literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbatest {

// Matches pattern at the start of text and moves text past it, appending the
// captures to caps. On a mismatch text and caps stay as they were.
bool consume_shape(std::string_view &text, std::string_view pattern,
                   std::vector<std::string> *caps = nullptr);

// The whole text has the shape.
bool matches_shape(std::string_view text, std::string_view pattern,
                   std::vector<std::string> *caps = nullptr);

}  // namespace orbatest
