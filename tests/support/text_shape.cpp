// SPDX-License-Identifier: BSD-2-Clause
#include "text_shape.h"

namespace orbatest {

namespace {

// Matches printed text against a pattern by walking both from the front, taking one placeholder or
// one literal character at a time. The two public functions differ only in whether text may be
// left over after the match, and both reach the recursive matcher through a wrapper that publishes
// results on success alone. Only {*} tries more than one length; the other placeholders take all
// they can and never give any back, so "{#}5" doesn't match "125".
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Matches pattern against a prefix of text; on success *rest is what follows
// the match (whole: only a match of all of text counts).
bool match(std::string_view t, std::string_view p, bool whole, std::string_view *rest,
           std::vector<std::string> &caps) {
    while (!p.empty()) {
        const std::string_view tok = p.substr(0, 3);
        if (tok == "{*}") {
            // Tries the shortest run first and lets a recursive call match the remaining pattern.
            // With "{*}-{#}" on "a-b-7", k = 1 fails at 'b' and k = 3 succeeds, capturing "a-b"
            // and "7".
            for (size_t k = 0;; k++) {
                const size_t mark = caps.size();
                caps.emplace_back(t.substr(0, k));
                if (match(t.substr(k), p.substr(3), whole, rest, caps)) return true;
                // Drops this attempt's capture and any the recursive call added before failing.
                caps.resize(mark);
                if (k == t.size()) return false;
            }
        }
        size_t k = 0, from = 0;
        if (tok == "{n}") {
            while (k < t.size() && t[k] == ' ') k++;
            // Leading spaces are consumed but not captured: "  42" gives from = 2, k = 4 and the
            // capture "42".
            from = k;
            while (k < t.size() && is_digit(t[k])) k++;
            if (k == from) return false;
        } else if (tok == "{#}" || tok == "{x}") {
            const bool hex = tok[1] == 'x';
            while (k < t.size() && (hex ? is_hex(t[k]) : is_digit(t[k]))) k++;
            if (k == 0) return false;
        } else if (tok == "{d}") {
            if (t.empty() || !is_digit(t[0])) return false;
            k = 1;
        } else if (tok == "{s}") {
            while (k < t.size() && t[k] != ' ' && t[k] != '\n') k++;
            if (k == 0) return false;
        } else if (tok == "{b}") {
            while (k < t.size() && t[k] == '\b') k++;
        } else {
            // A brace that starts no known placeholder also lands here and matches itself.
            if (t.empty() || t[0] != p[0]) return false;
            t.remove_prefix(1);
            p.remove_prefix(1);
            continue;
        }
        caps.emplace_back(t.substr(from, k - from));
        t.remove_prefix(k);
        p.remove_prefix(3);
    }
    if (whole && !t.empty()) return false;
    *rest = t;
    return true;
}

bool match_into(std::string_view &text, std::string_view pattern, bool whole,
                std::vector<std::string> *caps) {
    // A failed match can leave captures behind, so they collect here and reach the caller only on
    // success.
    std::vector<std::string> got;
    std::string_view rest;
    if (!match(text, pattern, whole, &rest, got)) return false;
    text = rest;
    if (caps) caps->insert(caps->end(), got.begin(), got.end());
    return true;
}

}  // namespace

bool consume_shape(std::string_view &text, std::string_view pattern,
                   std::vector<std::string> *caps) {
    return match_into(text, pattern, false, caps);
}

bool matches_shape(std::string_view text, std::string_view pattern,
                   std::vector<std::string> *caps) {
    return match_into(text, pattern, true, caps);
}

}  // namespace orbatest
