// SPDX-License-Identifier: BSD-2-Clause
// Read contexts: positional member reads with a stream and a chunk cache of
// their own over a handle's directory, so that several threads can read one
// opened archive at once. Only the context is written; the handle is read.
#include <algorithm>
#include <cstring>

#include "vfs_internal.h"

struct orba_read_context {
    const orba_archive *wad;
    orba_iostream *strm;
    orba_uint bufferCount;      // 1..ORBA_MAX_GLOB_BUFFERS
    orba_uint useCounter;
    orba_slot memo;             // FAT walk memo of the member read last
    orba_block_cache tagCache;  // the checked reads' last partly used block
    orba_chunk_buffer *buffers[ORBA_MAX_GLOB_BUFFERS];
    uint8_t staging[4 + ORBA_CHUNK_SIZE];
    orba_error_state error;     // last failed orba_pread
};

namespace {

// The buffer holding chunk cidx, fetched into the empty or least recently
// used one when no buffer holds it; NULL after a failure (logged).
orba_chunk_buffer *context_buffer(orba_read_context *ctx, orba_uint cidx) {
    orba_uint empty = ORBA_UNONE, oldest = ORBA_UNONE;
    for (orba_uint i = 0; i < ctx->bufferCount; i++) {
        const orba_chunk_buffer *b = ctx->buffers[i];
        if (!b || b->size == 0) {
            if (empty == ORBA_UNONE) empty = i;
        } else if (b->cidx_abs == cidx) {
            return ctx->buffers[i];
        } else if (oldest == ORBA_UNONE || b->stamp < ctx->buffers[oldest]->stamp) {
            oldest = i;
        }
    }
    const orba_uint victim = empty != ORBA_UNONE ? empty : oldest;
    ORBA_ASSERT(victim != ORBA_UNONE);
    orba_chunk_buffer *b = ctx->buffers[victim];
    if (!b) {
        b = static_cast<orba_chunk_buffer *>(xcalloc(ctx->wad->mm, sizeof(orba_chunk_buffer)));
        if (!b) {
            ORBA_FAIL(&ctx->error, ORBA_ERR_OUT_OF_MEMORY,
                      "orba_pread: cannot allocate memory for chunk cache");
            return nullptr;
        }
        ctx->buffers[victim] = b;
    }
    if (load_chunk(ctx->wad, ctx->strm, ctx->staging, &ctx->tagCache, cidx, b, &ctx->error) != 0) {
        b->size = 0;   // a failed seek leaves the old chunk, but its stamp is stale
        return nullptr;
    }
    return b;
}

void mark_used(orba_read_context *ctx, orba_chunk_buffer *b) {
    if (ctx->useCounter == 0xFFFFFFFFu) {
        ctx->useCounter = 1;
        for (orba_uint i = 0; i < ctx->bufferCount; i++)
            if (ctx->buffers[i]) ctx->buffers[i]->stamp = 0;
    }
    b->stamp = ctx->useCounter++;
}

}  // namespace

extern "C" {

orba_read_context *orba_open_read_context(orba_handle wad, orba_iostream *strm,
                                          int32_t buffers) {
    if (!wad || !strm || !strm->seek || !strm->read) return nullptr;
    auto *ctx = static_cast<orba_read_context *>(xcalloc(wad->mm, sizeof(orba_read_context)));
    if (!ctx) {
        ORBA_LOG(ORBA_LOG_ERROR, "orba_open_read_context: cannot allocate memory for read context");
        return nullptr;
    }
    ctx->wad = wad;
    ctx->strm = strm;
    ctx->bufferCount = orba_uint(std::clamp<int32_t>(buffers, 1, ORBA_MAX_GLOB_BUFFERS));
    ctx->useCounter = 1;
    ctx->memo = {ORBA_NOFIDX, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    return ctx;
}

void orba_close_read_context(orba_read_context **pctx) {
    if (!pctx || !*pctx) return;
    orba_read_context *ctx = *pctx;
    *pctx = nullptr;
    orba_memman *mm = ctx->wad->mm;
    for (orba_chunk_buffer *&b : ctx->buffers) xrelease(mm, b);
    xfree(mm, ctx);
}

int32_t orba_pread(orba_read_context *ctx, orba_fidx fidx, orba_uint pos, void *dest,
                   int32_t len) {
    if (!ctx) return -1;
    if (len < 0 || fidx >= ctx->wad->fileCount) {
        note_error(&ctx->error, ORBA_ERR_BAD_ARGUMENT, "orba_pread: bad index or length");
        return -1;
    }
    if (len == 0) return 0;
    ORBA_ASSERT(dest != NULL);
    if (ctx->memo.fidx != fidx) ctx->memo = {fidx, 0, 0, ORBA_NO_CHUNK, ORBA_NO_CHUNK};
    orba_uint p = pos;
    const int r = copy_member_bytes(ctx->wad, fidx, &p, static_cast<uint8_t *>(dest), orba_uint(len),
                                    &ctx->memo, &ctx->error, "orba_pread",
                                    [ctx](orba_uint cidx) -> const orba_chunk_buffer * {
                                        orba_chunk_buffer *b = context_buffer(ctx, cidx);
                                        if (b) mark_used(ctx, b);
                                        return b;
                                    });
    return r != 0 ? -1 : int32_t(p - pos);
}

int32_t orba_read_context_error(const orba_read_context *ctx) {
    return ctx ? ctx->error.code : ORBA_ERR_BAD_ARGUMENT;
}

const char *orba_read_context_error_message(const orba_read_context *ctx) {
    return ctx ? ctx->error.message : "";
}

}  // extern "C"
