// SPDX-License-Identifier: BSD-2-Clause
// The metadata member's text. Each line: a kind letter, a space, the mode as
// four octal digits, a space, the name; a link's line then has a tab and its
// target, in which backslash, control bytes and DEL are written as \xNN.
// Names never hold a tab or a line feed (the format refuses them).
#include "tree_metadata.h"

#include <cstdio>

namespace orba_cli {

namespace {

constexpr char kHeader[] = "orba-meta 1\n";

// Escaping keeps a tab or line feed in a target from breaking the line structure: a tab becomes
// "\x09", a backslash "\x5c". Bytes from 0x80 up pass unchanged, which is why the test uses the
// unsigned value.
std::string escape_target(const std::string &t) {
    std::string out;
    for (const char c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || b == '\\') {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", b);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape_target(const std::string &t, std::string &out) {
    out.clear();
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '\\') {
            out += t[i];
            continue;
        }
        // Needs all four characters of "\xNN"; a lone backslash or a cut-off escape fails the
        // whole line.
        if (i + 3 >= t.size() || t[i + 1] != 'x') return false;
        const int hi = hex_digit(t[i + 2]), lo = hex_digit(t[i + 3]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return true;
}

// Returns false for a malformed line, while a well-formed line of another kind letter returns true
// with known false. The shortest line has 8 characters, such as "F 0644 a", whose mode comes out
// as 6*64 + 4*8 + 4 = 420.
bool parse_line(const std::string &line, MetaEntry &e, bool &known) {
    // "K MMMM name"
    if (line.size() < 8 || line[1] != ' ' || line[6] != ' ') return false;
    known = line[0] == 'F' || line[0] == 'D' || line[0] == 'L';
    unsigned mode = 0;
    for (size_t i = 2; i < 6; i++) {
        if (line[i] < '0' || line[i] > '7') return false;
        mode = mode * 8 + static_cast<unsigned>(line[i] - '0');
    }
    // Four octal digits reach 07777; only the nine permission bits are accepted.
    if (mode > 0777) return false;
    e.kind = static_cast<MetaEntry::Kind>(line[0]);
    e.mode = static_cast<uint16_t>(mode);
    const size_t tab = line.find('\t', 7);
    e.name = line.substr(7, tab == std::string::npos ? std::string::npos : tab - 7);
    if (e.name.empty()) return false;
    if (e.kind == MetaEntry::link) {
        if (tab == std::string::npos) return false;
        return unescape_target(line.substr(tab + 1), e.target) && !e.target.empty();
    }
    // A file or folder line must not have a tab, but an unknown kind may carry further fields
    // after one.
    return tab == std::string::npos || !known;
}

}  // namespace

// Compares with A-Z lowered, so kReservedFolder itself must be in lower case. The match must end
// at the end of name or at a slash: the folder and what lies below it count, a longer name with
// the same start does not.
bool in_reserved_folder(const char *name) {
    const char *r = kReservedFolder;
    for (; *r; r++, name++) {
        char c = *name;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *r) return false;
    }
    return *name == '\0' || *name == '/';
}

std::string format_metadata(const std::vector<MetaEntry> &entries) {
    std::string text = kHeader;
    // Exactly fits the kind, a space, four digits, a space and the NUL; the mask with 0777 keeps
    // the mode to what parse_line accepts.
    char head[8];
    for (const MetaEntry &e : entries) {
        std::snprintf(head, sizeof head, "%c %04o ", static_cast<char>(e.kind), e.mode & 0777u);
        text += head + e.name;
        if (e.kind == MetaEntry::link) text += "\t" + escape_target(e.target);
        text += '\n';
    }
    return text;
}

// All or nothing: one malformed line, or a last line without its line feed, empties out and fails.
// The header alone is valid and gives no entries.
bool parse_metadata(const std::string &text, std::vector<MetaEntry> &out) {
    out.clear();
    if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
    for (size_t at = sizeof kHeader - 1; at < text.size();) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            out.clear();
            return false;
        }
        MetaEntry e;
        bool known = false;
        if (!parse_line(text.substr(at, nl - at), e, known)) {
            out.clear();
            return false;
        }
        // Lines of an unknown kind are passed over without failing the rest.
        if (known) out.push_back(std::move(e));
        at = nl + 1;
    }
    return true;
}

MetaLoad load_metadata(orba_handle wad, std::vector<MetaEntry> &out) {
    out.clear();
    const int32_t found = orba_find_file(wad, kMetadataMember);
    if (found < 0) return MetaLoad::none;
    const orba_fidx i = static_cast<orba_fidx>(found);
    const orba_fd fd = orba_fopen(wad, i);
    if (fd < 0) return MetaLoad::bad;
    std::string text;
    char buf[65536];
    int32_t n;
    uint32_t crc = orba_crc32_init();
    // The loop ends with n at 0 at the end of the data or negative on an error; the test after the
    // close tells them apart.
    while ((n = orba_read(wad, fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        crc = orba_crc32_part(crc, buf, static_cast<uint32_t>(n));
    }
    orba_fclose(wad, fd);
    // The text is parsed only if it was read to the end and its CRC matches the one the archive
    // holds for the member.
    if (n != 0 || orba_crc32_final(crc) != orba_get_fcrc32(wad, i)) return MetaLoad::bad;
    return parse_metadata(text, out) ? MetaLoad::ok : MetaLoad::bad;
}

}  // namespace orba_cli
