// SPDX-License-Identifier: BSD-2-Clause
// Members: name normalization, the duplicate check, groups, descriptors,
// creation and registration.
#include <cstring>

#include "mixhash.h"
#include "sha512.h"
#include "text.h"
#include "wr_internal.h"

static_assert(ORBAWR_CHUNK_SIZE == ORBA_CHUNK_SIZE && ORBAWR_MAX_DIR_SIZE == ORBA_MAX_DIR_SIZE &&
                  ORBAWR_FILE_ENTRY_SIZE == ORBA_FILE_ENTRY_SIZE &&
                  ORBAWR_CHUNK_ENTRY_SIZE == ORBA_CHUNK_ENTRY_SIZE,
              "the public header's layout figures are the format's");

namespace {

constexpr uint32_t kMaxNormalizedName = 4096;

inline bool is_slash(char c) { return c == '/' || c == '\\'; }

// The stored form of a member name: leading slashes and "./" dropped,
// backslashes turned into "/", repeated slashes collapsed. Names that climb
// out of the tree ("..", "a/../b"), contain control bytes, end in a slash or
// are longer than 4096 bytes have none: null. Else the start of what is
// kept, and *len its length before the slashes collapse.
const char *stored_start(const char *name, size_t *len) {
    const char *s = name;
    for (;;) {
        if (is_slash(*s))
            s++;
        else if (s[0] == '.' && is_slash(s[1]))
            s += 2;
        else
            break;
    }
    if (!*s || std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0 ||
        (s[0] == '.' && s[1] == '.' && is_slash(s[2])))
        return nullptr;
    size_t n = 0;
    for (const char *p = s; *p; p++, n++) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 32 || b == 127) return nullptr;
        if (is_slash(p[0]) && p[1] == '.' && p[2] == '.' && (!p[3] || is_slash(p[3])))
            return nullptr;
        if (n >= kMaxNormalizedName) return nullptr;
    }
    if (is_slash(s[n - 1])) return nullptr;
    *len = n;
    return s;
}

// Writes the stored form of what stored_start kept into out (room for its
// length + 1) and terminates it.
void write_stored(const char *s, char *out) {
    size_t n = 0;
    for (const char *p = s; *p; p++) {
        const char c = is_slash(*p) ? '/' : *p;
        if (c == '/' && n > 0 && out[n - 1] == '/') continue;
        out[n++] = c;
    }
    out[n] = '\0';
}

// The stored form in memory of mm; null when the name has none (or a
// failed allocation).
char *normalize_name(orbawr_memman *mm, const char *name) {
    size_t len = 0;
    const char *s = stored_start(name, &len);
    if (!s) return nullptr;
    auto *out = static_cast<char *>(wr_alloc(mm, uint32_t(len + 1)));
    if (!out) return nullptr;
    write_stored(s, out);
    return out;
}

// The bucket of registered members for a second name hash.
orbawr_file_info **bucket_for(orbawr_archive *wad, uint64_t hash2) {
    if (wad->grownBuckets) return &wad->grownBuckets[hash2 & (wad->grownCount - 1)];
    return &wad->buckets[hash2 & (WR_HASH_BUCKETS - 1)];
}

// The seed of the second name hash, derived once from the private key.
uint64_t name_seed(orbawr_archive *wad) {
    if (wad->nameSeed == 0) {
        static const char kDomain[] = "orbawrite duplicate-name seed";
        orba_sha512_ctx ctx;
        orba_sha512_init(&ctx);
        orba_sha512_update(&ctx, kDomain, sizeof kDomain);
        orba_sha512_update(&ctx, wad->privkey, sizeof wad->privkey);
        uint8_t digest[ORBA_SHA512_DIGEST];
        orba_sha512_final(&ctx, digest);
        uint64_t seed = 0;
        for (int i = 0; i < 8; i++) seed = seed << 8 | digest[i];
        std::memset(digest, 0, sizeof digest);
        wad->nameSeed = seed ? seed : 1;
    }
    return wad->nameSeed;
}

// With more than four registered members per bucket, moves them to a table
// with eight times the buckets. Growing only saves time: when the memory is
// not there, the present table goes on serving.
void grow_buckets(orbawr_archive *wad) {
    const uint32_t count = wad->grownBuckets ? wad->grownCount : WR_HASH_BUCKETS;
    if (wad->fileCount <= 4 * count || count >= (1u << 20)) return;
    const uint32_t bigger = count * 8;
    auto **table = static_cast<orbawr_file_info **>(zalloc(wad->mm, bigger * sizeof(orbawr_file_info *)));
    if (!table) return;
    wr_free(wad->mm, wad->grownBuckets);
    wad->grownBuckets = table;
    wad->grownCount = bigger;
    for (orbawr_file_info *fi = wad->regHead; fi; fi = fi->next) {
        orbawr_file_info **bucket = bucket_for(wad, fi->hash2);
        fi->hnext = *bucket;
        *bucket = fi;
    }
}

// A member with this hash and (case-folded) name, open or registered.
// Both hashes are compared before the text, so names that share one of
// them cost a comparison of numbers each.
const orbawr_file_info *find_duplicate(orbawr_archive *wad, uint32_t hash, uint64_t hash2,
                                       const char *name) {
    auto same = [&](const orbawr_file_info *fi) {
        return fi->hash2 == hash2 && fi->hash == hash && orba_str_equ_ci(fi->fname->name, name);
    };
    for (const orbawr_file_info *fi = *bucket_for(wad, hash2); fi; fi = fi->hnext)
        if (same(fi)) return fi;
    for (const orbawr_file_info *fi = wad->openHead; fi; fi = fi->next)
        if (same(fi)) return fi;
    return nullptr;
}

// The group record for gname, created (and counted in the name table) on
// first use; null when out of memory.
orbawr_group_info *attach_group(orbawr_archive *wad, const char *gname) {
    for (orbawr_group_info *g = wad->groups; g; g = g->next)
        if (orba_str_equ_ci(g->name, gname)) return g;
    wr_owned<orbawr_group_info> g{wad->mm, zalloc(wad->mm, sizeof(orbawr_group_info))};
    if (!g) return nullptr;
    g->name = wr_strdup(wad->mm, gname);
    if (!g->name) return nullptr;
    wad->namesSize += align4(uint32_t(std::strlen(gname)) + 1);
    g->next = wad->groups;
    wad->groups = g.take();
    return wad->groups;
}

// Builds and counts a member record; *code receives the failure code.
orbawr_file_info *orbawr_create_file_info(orbawr_archive *wad, const char *name,
                                          const char *gname, uint32_t crc, uint64_t mtime,
                                          int32_t *code) {
    if (!name || !*name) return *code = ORBAWR_E_INVALID_ARG, nullptr;
    ORBAWR_ASSERT(orbawr_is_valid_group_name(gname));
    char *norm = normalize_name(wad->mm, name);
    if (!norm) return *code = wr_fail(wad, ORBAWR_E_NOMEM), nullptr;
    wr_owned<char> normOwner{wad->mm, norm};

    const uint32_t len = uint32_t(std::strlen(norm));
    const uint32_t n = wad->namesSize;
    int32_t refused = 0;
    if (!orbawr_is_valid_file_name(norm)) {
        ORBAWR_LOG(WR_ERROR, "bad file name: \"%s\"", norm);
        refused = ORBAWR_E_BAD_NAME;
    } else if (wad->fileCount >= ORBA_MAX_FILES) {
        ORBAWR_LOG(WR_ERROR, "too many files");
        refused = ORBAWR_E_TOO_MANY_FILES;
    } else if (ORBA_MAX_NAMES_SIZE - n < len + 6 || n < 4 || n > 0x3FFFFFFEu || n % 4) {
        ORBAWR_LOG(WR_ERROR, "name table too big");
        refused = ORBAWR_E_NAMES_SIZE;
    }
    const uint32_t hash = orba_name_hash(norm);
    const uint64_t hash2 = orba_name_hash_seeded(norm, name_seed(wad));
    if (!refused) {
        if (const orbawr_file_info *dup = find_duplicate(wad, hash, hash2, norm)) {
            ORBAWR_LOG(WR_ERROR, "duplicate file name: \"%s\" and \"%s\"", norm,
                       dup->fname->name);
            refused = ORBAWR_E_DUPLICATE;
        }
    }
    if (refused) return *code = refused, nullptr;

    wr_owned<orbawr_file_info> fi{wad->mm, zalloc(wad->mm, sizeof(orbawr_file_info))};
    orbawr_group_info *group = nullptr;
    if (fi && gname && *gname) group = attach_group(wad, gname);
    orbawr_name_info *ni = nullptr;
    if (fi && (group || !gname || !*gname))
        ni = static_cast<orbawr_name_info *>(zalloc(wad->mm, sizeof(orbawr_name_info)));
    if (!ni) return *code = wr_fail(wad, ORBAWR_E_NOMEM), nullptr;
    ni->name = normOwner.take();
    fi->fd = -1;
    fi->hash = hash;
    fi->hash2 = hash2;
    fi->crc = crc;
    fi->mtime = mtime;
    fi->fname = ni;
    fi->group = group;
    wad->namesSize += align4(len + 1);
    wad->fileCount++;
    return fi.take();
}

// Gives the member its descriptor and puts it on the open list.
int32_t orbawr_append_opened(orbawr_archive *wad, orbawr_file_info *fi) {
    int32_t fd = int32_t(orba_mix32(uint32_t(wad->lastUsedFD) + 666u) & 0x7FFFFFFFu);
    wad->lastUsedFD = wad->lastUsedFD == 0x7FFFFFFF ? 0 : wad->lastUsedFD + 1;
    for (bool clash = true; clash;) {
        clash = false;
        for (const orbawr_file_info *o = wad->openHead; o; o = o->next) {
            if (o->fd == fd) {
                fd = fd == 0x7FFFFFFF ? 0 : fd + 1;
                clash = true;
                break;
            }
        }
    }
    fi->fd = fd;
    fi->next = wad->openHead;
    wad->openHead = fi;
    return fd;
}

int32_t create_member(orbawr_archive *wad, const char *name, const char *gname, uint32_t crc,
                      uint64_t mtime, uint32_t flags) {
    if (!is_live(wad)) return ORBAWR_E_ERRORED;
    if (!name) return ORBAWR_E_INVALID_ARG;
    if (gname && !orbawr_is_valid_group_name(gname)) return ORBAWR_E_BAD_GROUP;
    if (!*name) return ORBAWR_E_BAD_NAME;
    int32_t code = 0;
    orbawr_file_info *fi = orbawr_create_file_info(wad, name, gname, crc, mtime, &code);
    if (!fi) {
        ORBAWR_LOG(WR_ERROR, "cannot append file info");
        return code;
    }
    fi->flags = flags;
    return orbawr_append_opened(wad, fi);
}

}  // namespace

orbawr_file_info *orba::find_opened(const orbawr_archive *wad, int32_t fd) {
    if (fd < 0) return nullptr;
    for (orbawr_file_info *fi = wad->openHead; fi; fi = fi->next)
        if (fi->fd == fd) return fi;
    return nullptr;
}

extern "C" int32_t orbawr_create_file(orbawr_archive *wad, int32_t level, const char *name,
                                      const char *group, uint64_t mtime) {
    return create_member(wad, name, group, 0xFFFFFFFFu, mtime, level_flags(level));
}

extern "C" int32_t orbawr_create_raw_file(orbawr_archive *wad, const char *name,
                                          const char *group, uint32_t crc, uint64_t mtime) {
    return create_member(wad, name, group, crc, mtime, FI_RAW);
}

extern "C" int32_t orbawr_check_name(const char *name, char folded[256]) {
    if (folded) folded[0] = '\0';
    if (!name) return ORBAWR_E_INVALID_ARG;
    if (!*name) return ORBAWR_E_BAD_NAME;
    size_t len = 0;
    const char *s = stored_start(name, &len);
    if (!s) return ORBAWR_E_BAD_PATH;
    char stored[kMaxNormalizedName + 1];
    write_stored(s, stored);
    if (!orbawr_is_valid_file_name(stored)) return ORBAWR_E_BAD_NAME;
    if (folded) orba_fold_name(stored, folded);
    return 0;
}

extern "C" int32_t orbawr_register_file(orbawr_archive *wad, int32_t fd) {
    if (!is_live(wad)) return ORBAWR_E_ERRORED;
    orbawr_file_info *fi = find_opened(wad, fd);
    if (!fi) return ORBAWR_E_NO_SUCH_FD;
    if (const int32_t rc = orbawr_flush_fi(wad, fi); rc != 0) return rc;

    orbawr_file_info **link = &wad->openHead;
    while (*link != fi) link = &(*link)->next;
    *link = fi->next;
    fi->fd = -1;
    fi->next = nullptr;

    orbawr_file_info **bucket = bucket_for(wad, fi->hash2);
    fi->hnext = *bucket;
    *bucket = fi;
    if (wad->regTail)
        wad->regTail->next = fi;
    else
        wad->regHead = fi;
    wad->regTail = fi;
    grow_buckets(wad);

    wr_free(wad->mm, fi->wrbuf);
    fi->wrbuf = nullptr;
    return 0;
}
