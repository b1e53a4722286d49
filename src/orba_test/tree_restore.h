// SPDX-License-Identifier: BSD-2-Clause
// An archive made with arcmake -P: its metadata member read back, and what
// list and extract do with it (modes, folders, symbolic links).
#pragma once

#include <string>
#include <vector>

#include "json_report.h"
#include "output_dir.h"
#include "tester.h"
#include "stack_view.h"
#include "tree_metadata.h"

namespace tester {

class TreeRestore {
public:
    // Reads the metadata member when the archive has one. A member that
    // cannot be read or is no metadata gets an ERROR line on stderr and is
    // then ignored; ok() tells.
    TreeRestore(orba_handle wad, const Settings &s);
    // One layer of a stack: the modes the stack's view gives its members,
    // and with extras the view's folders and links (the last layer run
    // makes them, after every member).
    TreeRestore(const Settings &s, const orba_cli::StackView &view, size_t layer, bool extras);
    bool ok() const { return ok_; }

    // The mode an extracted member gets, as tar gives it: the stored bits
    // less the umask for users, exactly for root; -1 when none is stored.
    int mode_for(orba_fidx i) const;

    // After the members: -l lists the selected folders and links on lines of
    // their own; -x makes them in out (links whose target leaves the
    // destination are reported and skipped, unless --unsafe-links) and then
    // gives the folders their modes, deepest first. Returns false when one
    // could not be made.
    // With json, the folders and links go into the document instead.
    bool finish(OutputDir &out, bool listing, JsonReport *json);

private:
    bool selected(const orba_cli::MetaEntry &e) const;
    bool mask_selects(const std::string &name) const;
    bool link_is_safe(const orba_cli::MetaEntry &e) const;

    const Settings &s_;
    bool ok_ = true;
    bool root_;
    unsigned umask_;
    std::vector<orba_cli::MetaEntry> entries_;
    std::vector<int> modes_;  // by member index
};

}  // namespace tester
