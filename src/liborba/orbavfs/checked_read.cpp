// SPDX-License-Identifier: BSD-2-Clause
// The checking layer between a signed archive's stream and everything that
// reads it after the signature check, and the watch that records the
// blocks' tags during the check.
#include "checked_read.h"

#include <cstddef>
#include <cstring>
#include <random>

#include "vfs_internal.h"

namespace {

constexpr uint32_t kBlock = ORBA_TAG_BLOCK_SIZE;

// Archive position and length of block b of a signed range ending at end.
uint32_t block_pos(uint32_t b) { return ORBA_SIGNED_START + b * kBlock; }
uint32_t block_len(uint32_t end, uint32_t b) {
    const uint32_t p = block_pos(b);
    return end - p < kBlock ? end - p : kBlock;
}

uint32_t block_count(uint32_t end) { return (end - ORBA_SIGNED_START + kBlock - 1) / kBlock; }

bool seek_to(orba_iostream *s, uint32_t pos) {
    return pos <= uint64_t(ORBA_MAX_STREAM_POS) && s->seek(s, int32_t(pos)) == 0;
}

// Whether the n bytes at p are block b as the table knows it.
bool block_matches(const orba_block_tags *t, uint32_t b, const uint8_t *p, uint32_t n) {
    if (t->hash) {
        uint8_t h[ORBA_INDEX_HASH_SIZE];
        orba_index_hash(p, n, h);
        return std::memcmp(h, t->hash + size_t(b) * ORBA_INDEX_HASH_SIZE, sizeof h) == 0;
    }
    return orba_block_tag_of(t->key, p, n) == t->tag[b];
}

}  // namespace

int orba_checked_read(const orba_block_tags *tags, orba_iostream *strm, uint32_t pos,
                      uint32_t len, void *dest, const char *who, orba_block_cache *cache) {
    uint8_t *out = static_cast<uint8_t *>(dest);
    if (!tags) {
        if (!seek_to(strm, pos)) return ORBA_CHECKED_SEEK_FAILED;
        return len == 0 || strm->read(strm, out, int32_t(len)) == 0 ? ORBA_CHECKED_OK
                                                                     : ORBA_CHECKED_READ_FAILED;
    }
    if (len == 0) return ORBA_CHECKED_OK;
    const uint64_t stop = uint64_t(pos) + len;
    if (pos < ORBA_SIGNED_START || stop > tags->end) return ORBA_CHECKED_SEEK_FAILED;
    const uint32_t first = (pos - ORBA_SIGNED_START) / kBlock;
    const uint32_t last = uint32_t((stop - 1 - ORBA_SIGNED_START) / kBlock);
    if (last >= tags->count) return ORBA_CHECKED_SEEK_FAILED;

    uint8_t local[kBlock];  // a block the request covers only in part, without a cache
    uint8_t *const partial = cache ? cache->data : local;
    int64_t at = -1;                      // stream position, -1 unknown
    for (uint32_t b = first; b <= last; b++) {
        const uint32_t bp = block_pos(b), bl = block_len(tags->end, b);
        const uint32_t from = pos > bp ? pos - bp : 0;
        const uint32_t to = stop < bp + uint64_t(bl) ? uint32_t(stop - bp) : bl;
        uint8_t *const into = out + (bp + from - pos);
        if (cache && cache->held == b + 1) {  // verified when it was kept
            std::memcpy(into, cache->data + from, to - from);
            continue;
        }
        const bool whole = from == 0 && to == bl;
        // The run of blocks the request covers whole from b on, read in one
        // piece straight into dest: the last may be shorter, none is cached.
        uint32_t runEnd = b, runLen = bl;
        if (whole)
            while (runEnd < last && (!cache || cache->held != runEnd + 2) &&
                   stop >= uint64_t(block_pos(runEnd + 1)) + block_len(tags->end, runEnd + 1))
                runLen += block_len(tags->end, ++runEnd);
        uint8_t *const p = whole ? into : partial;
        if (!whole && cache) cache->held = 0;
        if (at != int64_t(bp) && !seek_to(strm, bp)) return ORBA_CHECKED_SEEK_FAILED;
        at = -1;
        if (strm->read(strm, p, int32_t(runLen)) != 0) return ORBA_CHECKED_READ_FAILED;
        at = int64_t(bp) + runLen;
        for (uint32_t k = b; k <= runEnd; k++)
            if (!block_matches(tags, k, p + (block_pos(k) - bp), block_len(tags->end, k))) {
                if (who) ORBA_LOG(ORBA_LOG_ERROR, "%s: " ORBA_CHANGED_TEXT, who);
                return ORBA_CHECKED_CHANGED;
            }
        if (!whole) {
            if (cache) cache->held = b + 1;
            std::memcpy(into, p + from, to - from);
        }
        b = runEnd;
    }
    return ORBA_CHECKED_OK;
}

void orba_release_tags(orba_memman *mm, orba_block_tags *tags) { xfree(mm, tags); }

// --- the watch ---------------------------------------------------------------

orba_signature_watch::orba_signature_watch(orba_iostream *strm) : strm_(strm) {
    watched_.seek = seek_cb;
    watched_.read = read_cb;
    watched_.udata = this;
    std::memset(spans_, 0, sizeof spans_);
    // The key is needed from the first read on, to hash what the open reads
    // before the check.
    try {
        std::random_device rd;
        key_.k0 = uint64_t(rd()) << 32 | rd();
        key_.k1 = uint64_t(rd()) << 32 | rd();
        haveKey_ = true;
    } catch (...) {
        haveKey_ = false;
    }
}

orba_signature_watch::~orba_signature_watch() { orba_release_tags(mm_, tags_); }

int32_t orba_signature_watch::seek_cb(orba_iostream *s, int32_t pos) {
    auto *w = static_cast<orba_signature_watch *>(s->udata);
    if (pos < 0 || w->closed_) return -1;
    if (w->tags_) {  // during the check every read is served from whole blocks
        w->pos_ = pos;
        return 0;
    }
    if (w->strm_->seek(w->strm_, pos) != 0) {
        w->pos_ = -1;
        return -1;
    }
    w->pos_ = pos;
    return 0;
}

int32_t orba_signature_watch::read_cb(orba_iostream *s, void *buf, int32_t len) {
    auto *w = static_cast<orba_signature_watch *>(s->udata);
    if (len <= 0 || w->closed_) return -1;
    uint8_t *p = static_cast<uint8_t *>(buf);
    if (w->tags_) return w->serve(p, uint32_t(len)) ? 0 : -1;
    if (w->strm_->read(w->strm_, p, len) != 0) {
        w->pos_ = -1;
        return -1;
    }
    return w->capture(p, uint32_t(len)) ? 0 : -1;
}

// Hashes the part of a read before the check that lies in the signed range.
bool orba_signature_watch::capture(const uint8_t *p, uint32_t len) {
    if (pos_ < 0) {  // after a failed seek or read nothing is known
        failed_ = true;
        return true;
    }
    int64_t at = pos_;
    pos_ += len;
    if (pos_ <= int64_t(ORBA_SIGNED_START)) return true;
    if (at < int64_t(ORBA_SIGNED_START)) {
        p += ORBA_SIGNED_START - at;
        len -= uint32_t(ORBA_SIGNED_START - at);
        at = ORBA_SIGNED_START;
    }
    Span *s = spanCount_ ? &spans_[spanCount_ - 1] : nullptr;
    if (!s || int64_t(s->pos) + s->len != at) {
        if (spanCount_ == sizeof spans_ / sizeof spans_[0]) {
            failed_ = true;
            return true;
        }
        s = &spans_[spanCount_++];
        s->pos = uint32_t(at);
        s->len = 0;
        s->seenLen = 0;
        orba_siphash24_init(&s->before, &key_);
        orba_siphash24_init(&s->seen, &key_);
    }
    orba_siphash24_update(&s->before, p, len);
    s->len += len;
    return true;
}

bool orba_signature_watch::begin_check(orba_memman *mm, uint32_t end) {
    if (!haveKey_ || end <= ORBA_SIGNED_START || end > 0x7FFFFFFFu) return false;
    const uint32_t n = block_count(end);
    static_assert(sizeof(orba_block_tags) % alignof(orba_block_tag_key) == 0, "key follows");
    auto *t = static_cast<orba_block_tags *>(xalloc(
        mm, uint32_t(sizeof(orba_block_tags) + sizeof(orba_block_tag_key) + sizeof(orba_block_tag) * n)));
    if (!t) return false;
    auto *key = reinterpret_cast<orba_block_tag_key *>(t + 1);
    orba_block_tag_key_from_seed(key, &key_);
    t->key = key;
    t->tag = reinterpret_cast<orba_block_tag *>(key + 1);
    t->hash = nullptr;
    t->end = end;
    t->count = n;
    mm_ = mm;
    tags_ = t;
    under_ = -1;
    return true;
}

// Feeds the bytes of a newly tagged block to the spans it overlaps.
void orba_signature_watch::compare_spans(uint32_t blockPos, const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < spanCount_; i++) {
        Span &s = spans_[i];
        const uint64_t from = s.pos + uint64_t(s.seenLen), stop = uint64_t(s.pos) + s.len;
        if (from >= stop || from < blockPos || from >= uint64_t(blockPos) + n) continue;
        const uint64_t upto = stop < uint64_t(blockPos) + n ? stop : uint64_t(blockPos) + n;
        orba_siphash24_update(&s.seen, p + (from - blockPos), size_t(upto - from));
        s.seenLen += uint32_t(upto - from);
    }
}

// Makes block b the held block: tags it when it is read for the first time
// (blocks before it first), checks its tag otherwise.
bool orba_signature_watch::load_block(uint32_t b) {
    if (held_ == b) return true;
    if (b >= tags_->count) return false;
    while (recorded_ < b)
        if (!load_block(recorded_)) return false;
    const uint32_t bp = block_pos(b), bl = block_len(tags_->end, b);
    held_ = UINT32_MAX;
    if (under_ != int64_t(bp) && !seek_to(strm_, bp)) {
        under_ = -1;
        return false;
    }
    under_ = -1;
    if (strm_->read(strm_, buf_, int32_t(bl)) != 0) return false;
    under_ = int64_t(bp) + bl;
    const orba_block_tag tag = orba_block_tag_of(tags_->key, buf_, bl);
    if (b < recorded_) {
        if (tag != tags_->tag[b]) return false;
    } else {
        tags_->tag[b] = tag;
        recorded_++;
        compare_spans(bp, buf_, bl);
    }
    held_ = b;
    heldLen_ = bl;
    return true;
}

// A read during the check, served from whole blocks.
bool orba_signature_watch::serve(uint8_t *dst, uint32_t len) {
    if (pos_ < int64_t(ORBA_SIGNED_START) || pos_ + len > int64_t(tags_->end)) return false;
    while (len > 0) {
        const uint32_t b = uint32_t((pos_ - ORBA_SIGNED_START) / kBlock);
        if (!load_block(b)) return false;
        const uint32_t off = uint32_t(pos_ - block_pos(b));
        const uint32_t n = heldLen_ - off < len ? heldLen_ - off : len;
        std::memcpy(dst, buf_ + off, n);
        dst += n;
        len -= n;
        pos_ += n;
    }
    return true;
}

bool orba_signature_watch::check_complete() const {
    if (failed_ || !tags_ || recorded_ != tags_->count) return false;
    for (uint32_t i = 0; i < spanCount_; i++) {
        const Span &s = spans_[i];
        if (s.seenLen != s.len ||
            orba_siphash24_final(&s.before) != orba_siphash24_final(&s.seen))
            return false;
    }
    return true;
}

orba_block_tags *orba_signature_watch::take_tags() {
    orba_block_tags *t = tags_;
    tags_ = nullptr;
    closed_ = true;
    return t;
}

bool orba_signature_watch::check_against(const orba_block_tags *index, orba_iostream *strm) {
    closed_ = true;
    if (failed_ || tags_) return false;
    for (uint32_t i = 0; i < spanCount_; i++) {
        const Span &s = spans_[i];
        orba_siphash_state seen;
        orba_siphash24_init(&seen, &key_);
        // Block by block, so that each block is read and hashed once.
        for (uint32_t pos = s.pos, stop = s.pos + s.len; pos < stop;) {
            const uint32_t blockEnd = block_pos((pos - ORBA_SIGNED_START) / kBlock) + kBlock;
            const uint32_t n = (stop < blockEnd ? stop : blockEnd) - pos;
            if (orba_checked_read(index, strm, pos, n, buf_, nullptr, nullptr) != ORBA_CHECKED_OK)
                return false;
            orba_siphash24_update(&seen, buf_, n);
            pos += n;
        }
        if (orba_siphash24_final(&seen) != orba_siphash24_final(&s.before)) return false;
    }
    return true;
}
