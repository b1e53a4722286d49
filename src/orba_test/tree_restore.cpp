// SPDX-License-Identifier: BSD-2-Clause
// Applying arcmake -P metadata on list and extract.
#include "tree_restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace tester {

namespace {

// A name in the folded form names compare by (ASCII letters folded).
std::string folded(const std::string &name) {
    std::string f = name;
    for (char &c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return f;
}

}  // namespace

namespace {

// The mask can only be read by setting it, so it is put back at once. It belongs to the whole
// process: a file created by another thread between the two calls would escape it. run_command
// builds this object before the layer's read_ahead.
unsigned current_umask() {
    const mode_t m = umask(0);
    umask(m);
    return static_cast<unsigned>(m);
}

}  // namespace

// Modes belong to one layer's member indexes, while folders and links belong to the whole stack.
// Only the last layer run gets the extras, so they are made once, after the members of every
// layer.
TreeRestore::TreeRestore(const Settings &s, const orba_cli::StackView &view, size_t layer, bool extras)
    : s_(s), root_(geteuid() == 0), umask_(current_umask()) {
    if (!view.has_metadata) return;
    modes_ = view.modes[layer];
    if (extras) entries_ = view.extras;
}

TreeRestore::TreeRestore(orba_handle wad, const Settings &s) : s_(s), root_(geteuid() == 0), umask_(current_umask()) {
    const orba_cli::MetaLoad load = orba_cli::load_metadata(wad, entries_);
    if (load == orba_cli::MetaLoad::none) return;
    if (load == orba_cli::MetaLoad::bad) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: cannot read the metadata member \"%s\": modes, links and folders not restored\n",
                     orba_cli::kMetadataMember);
        // With entries_ cleared and modes_ still empty, mode_for answers -1 and finish makes
        // nothing, while ok() lets the caller fail the run.
        ok_ = false;
        entries_.clear();
        return;
    }
    // -1 marks a member without a recorded mode. Entries whose name does not normalize or is not
    // in the archive are skipped below.
    modes_.assign(orba_get_archive_file_count(wad), -1);
    for (const orba_cli::MetaEntry &e : entries_) {
        if (e.kind != orba_cli::MetaEntry::file) continue;
        char norm[256];
        if (orba_normalize_file_name(e.name.c_str(), norm) != ORBA_OK) continue;
        const int32_t at = orba_find_file(wad, norm);
        if (at >= 0) modes_[static_cast<size_t>(at)] = e.mode;
    }
}

// Returns -1 when no mode is known, which includes an empty modes_. Root gets the recorded mode as
// it is; other users get it cut by the umask and to the permission bits: 04775 under umask 022
// becomes 0755.
int TreeRestore::mode_for(orba_fidx i) const {
    if (i >= modes_.size() || modes_[i] < 0) return -1;
    return root_ ? modes_[i] : static_cast<int>(static_cast<unsigned>(modes_[i]) & ~umask_ & 0777u);
}

bool TreeRestore::selected(const orba_cli::MetaEntry &e) const {
    // A folder is also what a mask ending in "/" names.
    return mask_selects(e.name) || (e.kind == orba_cli::MetaEntry::folder && mask_selects(e.name + "/"));
}

// Name and mask are both normalized before comparing, so "./docs" selects "docs". Names in the
// reserved folder never match, and an empty mask list selects nothing.
bool TreeRestore::mask_selects(const std::string &name) const {
    char norm[256];
    if (orba_normalize_file_name(name.c_str(), norm) != ORBA_OK || orba_cli::in_reserved_folder(norm)) return false;
    const orba_uint len = static_cast<orba_uint>(std::strlen(norm));
    for (const std::string &mask : s_.masks) {
        char nmask[256];
        if (mask.empty() || orba_normalize_file_name(mask.c_str(), nmask) != ORBA_OK) continue;
        if (orba_str_equ_ci(nmask, norm) ||
            orba_wildmatch_path(nmask, static_cast<orba_uint>(std::strlen(nmask)), norm, len) == 0)
            return true;
    }
    return false;
}

// The target, walked from the link's folder, never climbs above the
// destination and never passes through another link of the archive (whose
// ".." would lead elsewhere than the walk assumes).
bool TreeRestore::link_is_safe(const orba_cli::MetaEntry &e) const {
    if (s_.unsafe_links) return true;
    if (e.target.empty() || e.target[0] == '/') return false;
    std::set<std::string> links;
    for (const orba_cli::MetaEntry &x : entries_)
        if (x.kind == orba_cli::MetaEntry::link) links.insert(folded(x.name));
    // The walk starts in the link's own folder: "a/b/l" gives {a, b}, without the last component.
    // From there the target "../../x" ends at {x} and passes, while "../../../x" meets ".." with
    // nothing left to pop and is refused.
    std::vector<std::string> at;
    for (size_t p = 0, q; (q = e.name.find('/', p)) != std::string::npos; p = q + 1)
        at.push_back(e.name.substr(p, q - p));
    std::vector<std::string> parts;
    for (size_t p = 0;;) {
        const size_t q = e.target.find('/', p);
        parts.push_back(e.target.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    for (size_t k = 0; k < parts.size(); k++) {
        const std::string &c = parts[k];
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(c);
        // Only components the walk goes through are looked up. The last one may itself be a link,
        // which gets its own check when it is made.
        if (k + 1 < parts.size()) {
            std::string path;
            for (const std::string &a : at) path += (path.empty() ? "" : "/") + a;
            if (links.count(folded(path))) return false;
        }
    }
    return true;
}

// Runs after the layer's members are processed. The first pass reports the selected folders and
// links and, on extract, creates them; the second sets folder modes. A false result makes the run
// fail.
bool TreeRestore::finish(OutputDir &out, bool listing, JsonReport *json) {
    bool all_ok = true;
    const bool extract = s_.command == Command::extract && !s_.to_stdout;
    for (const orba_cli::MetaEntry &e : entries_) {
        if (e.kind == orba_cli::MetaEntry::file || !selected(e)) continue;
        const std::string shown = s_.terminal ? terminal_text(e.name.c_str()) : e.name;
        if (json) {
            if (e.kind == orba_cli::MetaEntry::folder) json->folder(e.name);
            else json->link(e.name, e.target);
        }
        if (e.kind == orba_cli::MetaEntry::folder) {
            if (listing) std::printf("        folder  %s/\n", shown.c_str());
            // Made without the recorded mode, which could forbid creating the entries that still
            // go inside.
            if (extract && out.make_folder(e.name.c_str()) != OutputDir::Result::ok) {
                std::fflush(stdout);
                std::fprintf(stderr, "ERROR: cannot create folder \"%s\"\n", out.output_path(e.name.c_str()).c_str());
                all_ok = false;
            }
            continue;
        }
        if (listing) {
            const std::string target = s_.terminal ? terminal_text(e.target.c_str()) : e.target;
            std::printf("          link  %s -> %s\n", shown.c_str(), target.c_str());
        }
        if (!extract) continue;
        const std::string path = out.output_path(e.name.c_str());
        // Checked after the listing and JSON output, so a refused link is still reported there.
        // Refusal is a warning and leaves all_ok as it is.
        if (!link_is_safe(e)) {
            std::fflush(stdout);
            std::fprintf(stderr, "WARNING: link \"%s\" -> \"%s\" points outside the destination: not made\n",
                         path.c_str(), e.target.c_str());
            continue;
        }
        const OutputDir::Result r = out.make_link(e.name.c_str(), e.target.c_str());
        if (r != OutputDir::Result::ok) {
            std::fflush(stdout);
            std::fprintf(stderr, "ERROR: cannot create link \"%s\"%s\n", path.c_str(),
                         r == OutputDir::Result::exists ? ": something is there" : "");
            all_ok = false;
        }
    }
    if (!extract) return all_ok;
    // Folder modes last and deepest first, so that a read-only folder is
    // filled before it closes.
    std::vector<const orba_cli::MetaEntry *> folders;
    for (const orba_cli::MetaEntry &e : entries_)
        if (e.kind == orba_cli::MetaEntry::folder && selected(e)) folders.push_back(&e);
    // A path sorts after its own prefix, so descending order puts "a/b" before "a" and the parent
    // is still open when its subfolder is changed.
    std::sort(folders.begin(), folders.end(),
              [](const orba_cli::MetaEntry *a, const orba_cli::MetaEntry *b) { return a->name > b->name; });
    for (const orba_cli::MetaEntry *e : folders) {
        // The same rule as in mode_for: root keeps every recorded bit, others lose what the umask
        // removes.
        const int mode = root_ ? e->mode : static_cast<int>(e->mode & ~umask_ & 0777u);
        if (out.make_folder(e->name.c_str(), mode) != OutputDir::Result::ok) all_ok = false;
    }
    return all_ok;
}

}  // namespace tester
