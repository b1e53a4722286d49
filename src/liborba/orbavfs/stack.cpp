// SPDX-License-Identifier: BSD-2-Clause
// A stack of opened archives read as one tree, the later layer winning:
// one table of every path of every layer under folding, built again after
// each push, from which lookups and the member list are answered.
#include <algorithm>
#include <cstring>

#include "text.h"
#include "vfs_internal.h"

namespace {

constexpr const char kReserved[] = ".orba/";
constexpr uint32_t kReservedLen = sizeof kReserved - 1;
constexpr const char kDeletionList[] = ".orba/deleted";
// A deletion list larger than a directory can be is refused unread.
constexpr uint32_t kMaxDeletionList = 64u << 20;
// Table entries (paths and folders of all layers) at most.
constexpr uint32_t kMaxPaths = 1u << 23;

constexpr int16_t kNone = -1;

// One path under folding: where it is a member, a folder, deleted, at the
// highest layer of each. The text is that of the layer that made the entry.
struct Path {
    const char *text;      // not terminated at len
    uint16_t len;
    int16_t file = kNone;  // highest layer holding a member of this name
    int16_t dir = kNone;   // highest layer holding a folder of this name
    int16_t del = kNone;   // highest layer whose deletion list names it
    orba_fidx fidx = 0;    // the member in layer file
};

struct Layer {
    orba_handle wad;
    char *deletions;       // owned: the list's bytes, lines ended by NUL; or NULL
    uint32_t deletionsSize;
};

}  // namespace

struct orba_stack {
    orba_memman *mm;
    Layer layers[ORBA_STACK_MAX_LAYERS];
    int32_t layerCount;
    Path *paths;           // open addressing, capacity a power of two
    uint32_t capacity;
    uint32_t used;
    orba_stack_entry *members;  // visible members in member-name order
    uint32_t memberCount;
    uint64_t seed;
};

namespace {

// Copies len bytes of s into out (256 bytes) as a terminated string.
inline const char *terminated(const char *s, uint32_t len, char out[ORBA_MAX_NAME_LEN + 1]) {
    std::memcpy(out, s, len);
    out[len] = 0;
    return out;
}

bool same_path(const char *a, uint32_t alen, const char *b, uint32_t blen) {
    char x[ORBA_MAX_NAME_LEN + 1], y[ORBA_MAX_NAME_LEN + 1];
    return orba_str_equ_ci(terminated(a, alen, x), terminated(b, blen, y)) == 1;
}

// The slot of the path, inserted empty when absent; NULL when the table is full.
Path *find_or_add(orba_stack *st, const char *text, uint32_t len) {
    char buf[ORBA_MAX_NAME_LEN + 1];
    const uint64_t h = orba_name_hash_seeded(terminated(text, len, buf), st->seed);
    const uint32_t mask = st->capacity - 1;
    for (uint32_t i = uint32_t(h) & mask;; i = (i + 1) & mask) {
        Path &p = st->paths[i];
        if (!p.text) {
            if (st->used + 1 > st->capacity / 2) return nullptr;
            p = Path{text, uint16_t(len)};
            st->used++;
            return &p;
        }
        if (same_path(p.text, p.len, text, len)) return &p;
    }
}

const Path *find(const orba_stack *st, const char *text, uint32_t len) {
    if (!st->paths) return nullptr;
    char buf[ORBA_MAX_NAME_LEN + 1];
    const uint64_t h = orba_name_hash_seeded(terminated(text, len, buf), st->seed);
    const uint32_t mask = st->capacity - 1;
    for (uint32_t i = uint32_t(h) & mask;; i = (i + 1) & mask) {
        const Path &p = st->paths[i];
        if (!p.text) return nullptr;
        if (same_path(p.text, p.len, text, len)) return &p;
    }
}

inline bool is_reserved(const char *name) {
    char head[kReservedLen + 1];
    if (std::strlen(name) < kReservedLen) return false;
    return orba_str_equ_ci(terminated(name, kReservedLen, head), kReserved) == 1;
}

// Enters a name of layer: the whole name as kind, each folder above it as a folder.
bool enter_name(orba_stack *st, int16_t layer, const char *name, bool deletion, orba_fidx fidx) {
    const uint32_t len = uint32_t(std::strlen(name));
    for (uint32_t i = 1; i < len; i++) {
        if (name[i] != '/') continue;
        Path *p = find_or_add(st, name, i);
        if (!p) return false;
        if (!deletion) p->dir = layer;
    }
    Path *p = find_or_add(st, name, len);
    if (!p) return false;
    if (deletion) {
        p->del = layer;
    } else {
        p->file = layer;
        p->fidx = fidx;
    }
    return true;
}

// Where the member of path p (p->file set) is visible: no later layer
// deletes it or holds a folder of its name, and no later layer holds a
// member or a deletion at one of its folders.
bool visible(const orba_stack *st, const Path &p) {
    if (p.del > p.file || p.dir > p.file) return false;
    for (uint32_t i = 1; i < p.len; i++) {
        if (p.text[i] != '/') continue;
        const Path *up = find(st, p.text, i);
        if (up && (up->file > p.file || up->del > p.file)) return false;
    }
    return true;
}

// The order members take in an archive: bytes compared with ASCII letters
// folded, a prefix before the longer name.
int member_order(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb || ca == 0) return ca < cb ? -1 : ca > cb ? 1 : 0;
    }
}

void release_table(orba_stack *st) {
    orba::xfree(st->mm, st->paths);
    orba::xfree(st->mm, st->members);
    st->paths = nullptr;
    st->members = nullptr;
    st->capacity = st->used = st->memberCount = 0;
}

// Builds the table and the member list of the layers in place of the old
// ones: 0, or -1 with the reason logged and the old ones kept.
int rebuild(orba_stack *st) {
    uint64_t names = 0;
    for (int32_t l = 0; l < st->layerCount; l++) {
        const orba_uint n = orba_get_archive_file_count(st->layers[l].wad);
        names += n;
        for (orba_uint f = 0; f < n; f++) {
            const char *s = orba_get_file_name(st->layers[l].wad, f);
            for (; *s; s++) names += *s == '/';
        }
        for (uint32_t i = 0; i < st->layers[l].deletionsSize; i++)
            names += st->layers[l].deletions[i] == 0 || st->layers[l].deletions[i] == '/';
    }
    if (names > kMaxPaths) {
        ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: too many names in the layers");
        return -1;
    }
    uint32_t cap = 16;
    while (cap < 2 * names + 2) cap <<= 1;
    orba_stack next = *st;
    next.paths = static_cast<Path *>(orba::xcalloc(st->mm, uint32_t(cap * sizeof(Path))));
    if (!next.paths) {
        ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: cannot allocate memory");
        return -1;
    }
    next.capacity = cap;
    next.used = 0;
    next.members = nullptr;
    next.memberCount = 0;
    for (int32_t l = 0; l < next.layerCount; l++) {
        const Layer &L = next.layers[l];
        const orba_uint n = orba_get_archive_file_count(L.wad);
        for (orba_uint f = 0; f < n; f++)
            ORBA_ASSERT(enter_name(&next, int16_t(l), orba_get_file_name(L.wad, f), false, f));
        for (uint32_t i = 0; i < L.deletionsSize; i += uint32_t(std::strlen(L.deletions + i)) + 1)
            ORBA_ASSERT(enter_name(&next, int16_t(l), L.deletions + i, true, 0));
    }
    auto shown = [&next](const Path &p) {
        return p.text && p.file != kNone && visible(&next, p) &&
               !is_reserved(orba_get_file_name(next.layers[p.file].wad, p.fidx));
    };
    uint32_t count = 0;
    for (uint32_t i = 0; i < next.capacity; i++) count += shown(next.paths[i]);
    if (count) {
        next.members = static_cast<orba_stack_entry *>(
            orba::xalloc(st->mm, uint32_t(count * sizeof(orba_stack_entry))));
        if (!next.members) {
            orba::xfree(st->mm, next.paths);
            ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: cannot allocate memory");
            return -1;
        }
    }
    for (uint32_t i = 0; i < next.capacity; i++)
        if (shown(next.paths[i]))
            next.members[next.memberCount++] = orba_stack_entry{next.paths[i].file, next.paths[i].fidx};
    const orba_stack *view = &next;
    std::sort(next.members, next.members + next.memberCount,
              [view](const orba_stack_entry &a, const orba_stack_entry &b) {
                  return member_order(orba_get_file_name(view->layers[a.layer].wad, a.fidx),
                                      orba_get_file_name(view->layers[b.layer].wad, b.fidx)) < 0;
              });
    release_table(st);
    st->paths = next.paths;
    st->capacity = next.capacity;
    st->used = next.used;
    st->members = next.members;
    st->memberCount = next.memberCount;
    return 0;
}

// Reads wad's deletion list into L: 0 (also when it has none), or -1 with
// the reason logged. Lines are member names, each ended by a line feed.
int read_deletions(orba_memman *mm, orba_handle wad, Layer &L) {
    const int32_t fidx = orba_find_file(wad, kDeletionList);
    if (fidx < 0) return 0;
    const int32_t size = orba_get_file_size(wad, orba_fidx(fidx));
    if (size <= 0) return 0;
    if (uint32_t(size) > kMaxDeletionList) {
        ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: damaged deletion list");
        return -1;
    }
    char *buf = static_cast<char *>(orba::xalloc(mm, uint32_t(size)));
    if (!buf) {
        ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: cannot allocate memory");
        return -1;
    }
    const orba_fd fd = orba_fopen(wad, orba_fidx(fidx));
    int32_t got = 0;
    if (fd >= 0) {
        while (got < size) {
            const int32_t n = orba_read(wad, fd, buf + got, size - got);
            if (n <= 0) break;
            got += n;
        }
        orba_fclose(wad, fd);
    }
    if (got != size) {
        orba::xfree(mm, buf);
        ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: cannot read the deletion list");
        return -1;
    }
    bool ok = buf[size - 1] == '\n';
    for (int32_t start = 0, i = 0; ok && i < size; i++) {
        // A NUL byte would end a name early and let the rest pass unchecked.
        if (buf[i] == 0) ok = false;
        if (buf[i] != '\n') continue;
        buf[i] = 0;
        ok = orba_is_valid_member_name(buf + start) == 1;
        start = i + 1;
    }
    if (!ok) {
        orba::xfree(mm, buf);
        ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: damaged deletion list");
        return -1;
    }
    L.deletions = buf;
    L.deletionsSize = uint32_t(size);
    return 0;
}

// A name as looked up: leading "/" and "./" skipped.
const char *lookup_name(const char *name) {
    while (name[0] == '/' || (name[0] == '.' && name[1] == '/')) name += name[0] == '/' ? 1 : 2;
    return name;
}

const orba_stack_entry *entry_of(const orba_stack *st, const char *name) {
    if (!st || !name || !st->paths) return nullptr;
    name = lookup_name(name);
    const uint32_t len = uint32_t(std::strlen(name));
    if (len == 0 || len > ORBA_MAX_NAME_LEN || is_reserved(name)) return nullptr;
    const Path *p = find(st, name, len);
    if (!p || p->file == kNone || !visible(st, *p)) return nullptr;
    // The member list holds the entry; find it for a stable pointer.
    const char *want = orba_get_file_name(st->layers[p->file].wad, p->fidx);
    const orba_stack_entry *lo = st->members, *hi = st->members + st->memberCount;
    const orba_stack_entry *at = std::lower_bound(lo, hi, want, [st](const orba_stack_entry &e, const char *w) {
        return member_order(orba_get_file_name(st->layers[e.layer].wad, e.fidx), w) < 0;
    });
    for (; at != hi; at++)
        if (at->layer == p->file && at->fidx == p->fidx) return at;
    return nullptr;
}

}  // namespace

extern "C" orba_stack *orba_stack_new(orba_memman *mm) {
    auto *st = static_cast<orba_stack *>(orba::xcalloc(mm, sizeof(orba_stack)));
    if (!st) return nullptr;
    st->mm = mm;
    // Any fixed seed serves: a stack's names are the layers' own, already checked.
    st->seed = 0x6F7262615F737461ull ^ reinterpret_cast<uintptr_t>(st);
    return st;
}

extern "C" void orba_stack_free(orba_stack **st) {
    if (!st || !*st) return;
    orba_stack *s = *st;
    release_table(s);
    for (int32_t l = 0; l < s->layerCount; l++) orba::xfree(s->mm, s->layers[l].deletions);
    orba::xfree(s->mm, s);
    *st = nullptr;
}

extern "C" int32_t orba_stack_push(orba_stack *st, orba_handle wad) {
    if (!st || !wad) return ORBA_E_FAIL;
    if (st->layerCount >= ORBA_STACK_MAX_LAYERS) {
        ORBA_LOG(ORBA_LOG_ERROR, "orba_stack_push: too many layers");
        return ORBA_E_FAIL;
    }
    Layer &L = st->layers[st->layerCount];
    L = Layer{wad, nullptr, 0};
    if (read_deletions(st->mm, wad, L) != 0) return ORBA_E_FAIL;
    st->layerCount++;
    if (rebuild(st) != 0) {
        st->layerCount--;
        orba::xfree(st->mm, L.deletions);
        L = Layer{};
        return ORBA_E_FAIL;
    }
    return st->layerCount - 1;
}

extern "C" int32_t orba_stack_layer_count(const orba_stack *st) { return st ? st->layerCount : 0; }

extern "C" orba_handle orba_stack_layer(const orba_stack *st, int32_t layer) {
    if (!st || layer < 0 || layer >= st->layerCount) return nullptr;
    return st->layers[layer].wad;
}

extern "C" orba_uint orba_stack_member_count(const orba_stack *st) {
    return st ? st->memberCount : 0;
}

extern "C" int32_t orba_stack_member(const orba_stack *st, orba_uint i, orba_stack_entry *out) {
    if (!st || !out || i >= st->memberCount) return ORBA_E_FAIL;
    *out = st->members[i];
    return ORBA_OK;
}

extern "C" int32_t orba_stack_find(const orba_stack *st, const char *name, orba_stack_entry *out) {
    const orba_stack_entry *e = entry_of(st, name);
    if (!e) return ORBA_E_FAIL;
    if (out) *out = *e;
    return int32_t(e - st->members);
}

extern "C" int32_t orba_stack_removed(const orba_stack *st, const char *name, int32_t layer) {
    if (!st || !name || layer < 0 || layer >= st->layerCount) return ORBA_E_FAIL;
    name = lookup_name(name);
    const uint32_t len = uint32_t(std::strlen(name));
    if (len == 0 || len > ORBA_MAX_NAME_LEN || !st->paths) return 0;
    // The rules of visible(), less a later member or folder of the same name.
    const Path *p = find(st, name, len);
    if (p && p->del > layer) return 1;
    for (uint32_t i = 1; i < len; i++) {
        if (name[i] != '/') continue;
        const Path *up = find(st, name, i);
        if (up && (up->file > layer || up->del > layer)) return 1;
    }
    return 0;
}
