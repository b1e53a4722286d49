// SPDX-License-Identifier: BSD-2-Clause
// The exit handler that stops every live ordered pool (see ordered_pool.h).
#include "ordered_pool.h"

#include <cstdlib>

namespace orba_cli {

namespace {

std::mutex g_pools_mu;           // constant-initialized, never destroyed early
PoolLink *g_pools = nullptr;     // under g_pools_mu
bool g_handler_installed = false;

void stop_live_pools() {
    std::lock_guard<std::mutex> lk(g_pools_mu);
    for (PoolLink *l = g_pools; l != nullptr; l = l->next) l->stop(l->pool);
}

}  // namespace

void register_pool(PoolLink &link) {
    std::lock_guard<std::mutex> lk(g_pools_mu);
    if (!g_handler_installed) g_handler_installed = std::atexit(stop_live_pools) == 0;
    link.prev = nullptr;
    link.next = g_pools;
    if (g_pools != nullptr) g_pools->prev = &link;
    g_pools = &link;
}

void unregister_pool(PoolLink &link) {
    std::lock_guard<std::mutex> lk(g_pools_mu);
    if (link.prev != nullptr) link.prev->next = link.next;
    else if (g_pools == &link) g_pools = link.next;
    if (link.next != nullptr) link.next->prev = link.prev;
    link.prev = link.next = nullptr;
}

}  // namespace orba_cli
