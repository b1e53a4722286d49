// SPDX-License-Identifier: BSD-2-Clause
// The --json document.
#include "json_report.h"

#include <ctime>
#include <vector>

namespace tester {

namespace {

// Builds one JSON document piece by piece on the data stream. The constructor writes the archive's
// fields and leaves the members array open, and each member is then appended to it at once.
// Folders and links come later in the document, so their elements gather in strings until finish()
// writes both arrays and closes the object. Text from the archive passes through json_string()
// first. A null out_ turns every reporting method into a no-op, both without --json and after
// finish().
void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // U+FFFD, the decoder's replacement, comes out here as EF BF BD.
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Seconds since 1970 as ISO 8601 UTC.
std::string iso_utc(uint64_t t) {
    struct tm tm{};
    const time_t tt = static_cast<time_t>(t);
    char buf[40] = "1970-01-01T00:00:00Z";
    // A time beyond INT64_MAX, or one gmtime_r cannot convert, leaves the 1970 text in buf, so the
    // field always holds a well-formed date.
    if (t <= static_cast<uint64_t>(INT64_MAX) && gmtime_r(&tt, &tm) != nullptr)
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

const char *signature_state(orba_handle wad) {
    if (!orba_has_pubkey(wad)) return "unsigned";
    return orba_is_authenticated(wad) ? "signed" : "not checked";
}

}  // namespace

std::string json_string(const char *text) {
    std::string out = "\"";
    const char *p = text ? text : "";
    while (*p) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
        // and miss the decoder branch.
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b >= 0x80) {
            // The decoder gives U+FFFD for anything malformed or outside
            // the format's set; valid code points are written anew.
            put_utf8(out, orba_utf_decode(&p));
            continue;
        }
        p++;
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out + "\"";
}

JsonReport::JsonReport(orba_handle wad, const Settings &s) : out_(s.json ? s.data_out : nullptr), wad_(wad) {
    if (!out_) return;
    // Holds a finished JSON value: the bare word null, or a string with its quotes, so the format
    // below adds none.
    std::string signer = "null";
    uint8_t key[32];
    if (orba_has_pubkey(wad) && orba_get_pubkey(wad, key) == 0) {
        char text[46];
        orba_z85_encode_key(key, text);
        signer = json_string(text);
    }
    const orba_uint n = orba_get_archive_comment_size(wad);
    // The extra zeroed byte keeps the text terminated, even for an empty comment.
    std::vector<char> comment(static_cast<size_t>(n) + 1);
    orba_get_archive_comment(wad, comment.data(), n + 1);
    std::fprintf(out_,
                 "{\n  \"archive\": {\"file\": %s, \"signature\": \"%s\", \"signer\": %s, \"author\": %s, "
                 "\"title\": %s, \"comment\": %s, \"members\": %u},\n  \"members\": [",
                 json_string(s.input->c_str()).c_str(), signature_state(wad), signer.c_str(),
                 json_string(orba_get_archive_author(wad)).c_str(), json_string(orba_get_archive_title(wad)).c_str(),
                 json_string(comment.data()).c_str(), static_cast<unsigned>(orba_get_archive_file_count(wad)));
}

void JsonReport::member(orba_fidx i, const char *result) {
    if (!out_) return;
    const uint64_t packed = member_packed_size(wad_, i);
    const uint64_t t = orba_get_ftime(wad_, i);
    const char *group = orba_get_file_group_name(wad_, i);
    std::fprintf(out_,
                 "%s\n    {\"name\": %s, \"group\": %s, \"size\": %d, \"packed\": %llu, \"mtime\": %llu, "
                 "\"mtime_utc\": \"%s\", \"crc32\": \"%08X\"",
                 first_ ? "" : ",", json_string(orba_get_file_name(wad_, i)).c_str(),
                 group && group[0] ? json_string(group).c_str() : "null", orba_get_file_size(wad_, i),
                 static_cast<unsigned long long>(packed), static_cast<unsigned long long>(t), iso_utc(t).c_str(),
                 orba_get_fcrc32(wad_, i));
    // A listing passes null, and the key is then left out altogether.
    if (result) std::fprintf(out_, ", \"result\": %s", json_string(result).c_str());
    std::fputc('}', out_);
    first_ = false;
}

void JsonReport::folder(const std::string &name) {
    if (!out_) return;
    folders_ += (folders_.empty() ? "\n    " : ",\n    ") + json_string(name.c_str());
}

void JsonReport::link(const std::string &name, const std::string &target) {
    if (!out_) return;
    // The std::string makes the + a concatenation; two character pointers cannot be added.
    links_ += std::string(links_.empty() ? "\n    " : ",\n    ") + "{\"name\": " + json_string(name.c_str()) +
              ", \"target\": " + json_string(target.c_str()) + "}";
}

void JsonReport::finish() {
    if (!out_) return;
    // With no members the array closes on its own line as [].
    std::fputs(first_ ? "]" : "\n  ]", out_);
    std::fprintf(out_, ",\n  \"folders\": [%s%s],\n  \"links\": [%s%s]\n}\n", folders_.c_str(),
                 folders_.empty() ? "" : "\n  ", links_.c_str(), links_.empty() ? "" : "\n  ");
    // A second finish() or a late member() then writes nothing after the closing brace.
    out_ = nullptr;
}

}  // namespace tester
