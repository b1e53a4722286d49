// SPDX-License-Identifier: BSD-2-Clause
// Member selection: the members the command line's masks name, by wildcard
// match and by exact name.
#include <cstdio>
#include <cstring>

#include "tester.h"
#include "tree_metadata.h"

namespace tester {

orba_uint select_members(orba_handle wad, const std::vector<std::string> &masks,
                         std::vector<uint8_t> &selected, std::vector<orba_uint> *per_mask,
                         const std::vector<uint8_t> *visible) {
    const orba_uint count = orba_get_archive_file_count(wad);
    selected.assign(static_cast<size_t>(count) + 1, 0);
    orba_uint nsel = 0;
    if (per_mask) per_mask->assign(masks.size(), 0);
    size_t mask_at = 0;
    std::vector<uint8_t> by_mask;  // members this mask selected
    auto mark = [&](orba_uint i) {
        // The toolset's own members are never listed, tested or extracted.
        if (orba_cli::in_reserved_folder(orba_get_file_name(wad, i))) return;
        if (visible && !(*visible)[i]) return;
        if (per_mask && !by_mask[i]) {
            by_mask[i] = 1;
            (*per_mask)[mask_at]++;
        }
        if (!selected[i]) {
            selected[i] = 1;
            nsel++;
        }
    };
    for (; mask_at < masks.size(); mask_at++) {
        const std::string &mask = masks[mask_at];
        if (per_mask) by_mask.assign(static_cast<size_t>(count) + 1, 0);
        if (mask.empty()) continue;
        char nname[256];
        if (orba_normalize_file_name(mask.c_str(), nname) != ORBA_OK) {
            std::fprintf(stderr, "WARNING: skipped bad file name: <%s>\n", mask.c_str());
            continue;
        }
        // The exact name, looked up once for the mask.
        char xxfname[256];
        if (orba_normalize_file_name(nname, xxfname) == ORBA_OK) {
            const int32_t found = orba_find_file(wad, xxfname);
            if (found >= 0) {
                const orba_uint xfidx = static_cast<orba_uint>(found);
                TESTER_ASSERT(xfidx < orba_get_archive_file_count(wad));
                mark(xfidx);
            }
        }
        const orba_uint nlen = static_cast<orba_uint>(std::strlen(nname));
        // A mask without wildcards that does not end in "/" matches a member
        // only when its last component matches the member's last one, in
        // path and in basename mode alike: that settles most members after a
        // character or two, before the whole path is matched.
        const bool literal = std::strpbrk(nname, "*?[\\") == nullptr && nname[nlen - 1] != '/';
        const char *slash = std::strrchr(nname, '/');
        const char *last = slash ? slash + 1 : nname;
        const orba_uint lastLen = static_cast<orba_uint>(nname + nlen - last);
        for (orba_uint i = 0; i < count; i++) {
            const char *name = orba_get_file_name(wad, i);
            const size_t len = std::strlen(name);
            if (literal) {
                const char *base = name + len;
                while (base > name && base[-1] != '/') base--;
                if (orba_wildmatch(last, lastLen, base, static_cast<orba_uint>(name + len - base)) != 0) continue;
            }
            if (orba_wildmatch_path(nname, nlen, name, static_cast<orba_uint>(len)) == 0) mark(i);
        }
    }
    return nsel;
}

}  // namespace tester
