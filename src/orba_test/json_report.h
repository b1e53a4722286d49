// SPDX-License-Identifier: BSD-2-Clause
// --json: one JSON document on the data stream in place of the listing,
// written as the run goes (the archive first, then each member).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tester.h"

namespace tester {

class JsonReport {
public:
    // Nothing is written when s asks for no document.
    JsonReport(orba_handle wad, const Settings &s);
    // One member; result is "ok", an error text, or null for a listing.
    void member(orba_fidx i, const char *result);
    // A folder or symbolic link of arcmake -P metadata that the masks select.
    void folder(const std::string &name);
    void link(const std::string &name, const std::string &target);
    // Closes the document: the folders and links after the members.
    void finish();
    bool active() const { return out_ != nullptr; }

private:
    FILE *out_;
    orba_handle wad_;
    bool first_ = true;
    std::string folders_, links_;  // their array elements so far
};

// text as a JSON string literal: quotes, backslashes and every control
// character escaped, malformed UTF-8 as U+FFFD, so any text gives valid JSON.
std::string json_string(const char *text);

}  // namespace tester
