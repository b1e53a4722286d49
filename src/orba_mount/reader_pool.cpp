// SPDX-License-Identifier: BSD-2-Clause
// The reader contexts of a mount: one per concurrent read, each tagged with
// the member it read last, so that the next read of that member (the
// kernel's read-ahead of a file arrives on any thread) finds its chunks in
// that context's cache. (Decoding the next members ahead on threads of our
// own was tried: on a loaded machine it made tar through a mount slower.)
#include <algorithm>

#include "arcmount.h"

namespace arcmount {

namespace {

// At most this many contexts; a read that finds them all busy waits for one.
constexpr size_t kMaxReaders = 80;

}  // namespace

ReaderPool::ReaderPool(ArchiveFile &archive, int32_t cache)
    : archive_(archive), cache_(cache) {}

ReaderPool::~ReaderPool() {
    for (auto &r : readers_) orba_close_read_context(&r->ctx);
}

// With the lock held: a free context for member fidx, preferring one that
// read it last, else the least recently used, else a new one; waits when
// there are kMaxReaders busy; nullptr when no context can be made at all.
ReaderPool::Reader *ReaderPool::take(std::unique_lock<std::mutex> &lock, orba_fidx fidx) {
    for (;;) {
        Reader *lru = nullptr;
        for (auto &r : readers_) {
            if (r->busy) continue;
            if (r->tag == fidx) {
                lru = r.get();
                break;
            }
            if (!lru || r->used < lru->used) lru = r.get();
        }
        if (!lru && readers_.size() < kMaxReaders) {
            auto r = std::make_unique<Reader>();
            r->stream = archive_.new_stream();
            r->ctx = orba_open_read_context(archive_.handle(), &r->stream->s, cache_);
            if (r->ctx) {
                readers_.push_back(std::move(r));
                lru = readers_.back().get();
            }
        }
        if (!lru) {
            if (readers_.empty()) return nullptr;
            cv_.wait(lock);
            continue;
        }
        lru->busy = true;
        lru->tag = fidx;
        lru->used = ++clock_;
        return lru;
    }
}

void ReaderPool::give_back(Reader *r) {
    {
        std::lock_guard<std::mutex> g(m_);
        r->busy = false;
    }
    cv_.notify_all();
}

int32_t ReaderPool::pread(orba_fidx fidx, orba_uint pos, void *dest, int32_t len) {
    Reader *r;
    {
        std::unique_lock<std::mutex> lock(m_);
        r = take(lock, fidx);
    }
    if (!r) return -1;
    const int32_t got = orba_pread(r->ctx, fidx, pos, dest, len);
    give_back(r);
    return got;
}

}  // namespace arcmount
