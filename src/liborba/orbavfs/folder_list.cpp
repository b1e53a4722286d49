// SPDX-License-Identifier: BSD-2-Clause
// Folders over the flat member list: the splitter of member names at "/"
// and orba_list_dir, the entries directly inside one folder, each once.
#include <cstring>

#include "text.h"
#include "vfs_internal.h"

namespace {

// The next folded code point of [*p, end).
uint32_t next_folded(const char **p) { return orba_uni_tolower(orba_utf_decode(p)); }

// [a, a + alen) and [b, b + blen) are the same text under case folding.
bool fold_equal(const char *a, orba_uint alen, const char *b, orba_uint blen) {
    const char *ae = a + alen, *be = b + blen;
    while (a < ae && b < be)
        if (next_folded(&a) != next_folded(&b)) return false;
    return a >= ae && b >= be;
}

uint32_t fold_hash(const char *p, orba_uint len) {
    const char *e = p + len;
    uint32_t h = 2166136261u;
    while (p < e) h = (h ^ next_folded(&p)) * 16777619u;
    return h;
}

// After the folder's text at name (folded comparison) comes a "/": the
// rest after it, else nullptr. folder has no leading or trailing "/".
const char *inside(const char *name, const char *folder, orba_uint folderLen) {
    const char *f = folder, *fe = folder + folderLen;
    while (f < fe) {
        if (!*name) return nullptr;
        if (next_folded(&f) != next_folded(&name)) return nullptr;
    }
    return *name == '/' ? name + 1 : nullptr;
}

// The subfolders seen: open addressing over (name offset, length) pairs.
struct FolderSet {
    orba_memman *mm = nullptr;
    uint32_t *slot = nullptr;   // 2 words a slot: absolute name offset + 1 (0 = empty), length
    uint32_t mask = 0;
    ~FolderSet() { xfree(mm, slot); }

    // False when the table cannot be allocated.
    bool init(orba_memman *m, orba_uint members) {
        mm = m;
        uint32_t n = 16;
        while (n < 2u * members) n <<= 1;
        slot = static_cast<uint32_t *>(xcalloc(mm, n * 8u));
        mask = n - 1;
        return slot != nullptr;
    }
    // Adds the text; false when it was there already.
    bool add(const char *names, orba_uint ofs, orba_uint len) {
        for (uint32_t i = fold_hash(names + ofs, len) & mask;; i = (i + 1) & mask) {
            uint32_t *s = slot + 2 * i;
            if (s[0] == 0) {
                s[0] = ofs + 1;
                s[1] = len;
                return true;
            }
            if (fold_equal(names + s[0] - 1, s[1], names + ofs, len)) return false;
        }
    }
};

}  // namespace

extern "C" {

orba_uint orba_split_name(const char *name, orba_uint *start, orba_uint *len, orba_uint cap) {
    if (!name) return 0;
    orba_uint n = 0;
    for (orba_uint i = 0; name[i];) {
        if (name[i] == '/') {
            i++;
            continue;
        }
        orba_uint j = i;
        while (name[j] && name[j] != '/') j++;
        if (n < cap) {
            start[n] = i;
            len[n] = j - i;
        }
        n++;
        i = j;
    }
    return n;
}

int32_t orba_list_dir(orba_handle wad, const char *folder, orba_dir_callback *cb, void *udata) {
    if (!wad) return ORBA_ERR_BAD_ARGUMENT;
    if (!folder || !cb) {
        note_error(&wad->error, ORBA_ERR_BAD_ARGUMENT, "orba_list_dir: no folder or callback");
        return ORBA_ERR_BAD_ARGUMENT;
    }
    for (;;) {
        if (folder[0] == '/')
            folder++;
        else if (folder[0] == '.' && folder[1] == '/')
            folder += 2;
        else
            break;
    }
    orba_uint folderLen = orba_uint(std::strlen(folder));
    while (folderLen > 0 && folder[folderLen - 1] == '/') folderLen--;

    FolderSet seen;
    int32_t count = 0;
    for (orba_fidx i = 0; i < wad->fileCount; i++) {
        const char *name = wad->names + wad->files[i].nameOfs;
        const char *rest = folderLen ? inside(name, folder, folderLen) : name;
        if (!rest || !*rest) continue;
        const char *slash = std::strchr(rest, '/');
        const orba_uint len = slash ? orba_uint(slash - rest) : orba_uint(std::strlen(rest));
        if (slash) {
            if (!seen.slot && !seen.init(wad->mm, wad->fileCount - i)) {
                ORBA_FAIL(&wad->error, ORBA_ERR_OUT_OF_MEMORY,
                          "orba_list_dir: cannot allocate memory for the folder table");
                return ORBA_ERR_OUT_OF_MEMORY;
            }
            if (!seen.add(wad->names, orba_uint(rest - wad->names), len)) continue;
        }
        count++;
        if (cb(udata, rest, len, slash ? 1 : 0, i) != 0) break;
    }
    if (count == 0 && folderLen > 0) {
        note_error(&wad->error, ORBA_ERR_NOT_FOUND, "orba_list_dir: no folder named %.*s",
                   int(folderLen > 128 ? 128 : folderLen), folder);
        return ORBA_ERR_NOT_FOUND;
    }
    return count;
}

}  // extern "C"
