// SPDX-License-Identifier: BSD-2-Clause
// --skip-bad-names and --on-collision=skip: the names the writer would
// refuse leave the list before anything is registered, each with a WARNING.
#include <cstdio>
#include <string>
#include <unordered_map>

#include "file_list.h"
#include "orba/orbawrite.h"

namespace arcmake {

unsigned drop_refused_names(std::vector<FileNode> &nodes, const Settings &s) {
    if (!s.skip_bad_names && !s.skip_collisions) return 0;
    std::vector<std::string> folded(nodes.size());
    std::vector<uint8_t> drop(nodes.size(), 0);
    // Each folded name's kept member: the first of its names in byte order.
    std::unordered_map<std::string, size_t> kept;
    for (size_t i = 0; i < nodes.size(); i++) {
        char f[256];
        if (orbawr_check_name(nodes[i].member_name.c_str(), f) != 0) {
            // Without --skip-bad-names the names check reports it as before.
            if (s.skip_bad_names) {
                std::fflush(stdout);
                std::fprintf(stderr, "WARNING: skipped \"%s\": a name the archive cannot hold\n",
                             nodes[i].disk_path.c_str());
                drop[i] = 1;
            }
            continue;
        }
        // -P folders may differ only in letter case: they hold members apart.
        if (!s.skip_collisions || nodes[i].kind == NodeKind::folder) continue;
        folded[i] = f;
        const auto [at, fresh] = kept.try_emplace(folded[i], i);
        if (!fresh && nodes[i].member_name < nodes[at->second].member_name) at->second = i;
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        if (drop[i] || folded[i].empty()) continue;
        const size_t k = kept.at(folded[i]);
        if (k == i) continue;
        std::fflush(stdout);
        std::fprintf(stderr, "WARNING: skipped \"%s\": its name differs from \"%s\" only in letter case\n",
                     nodes[i].disk_path.c_str(), nodes[k].disk_path.c_str());
        drop[i] = 1;
    }
    unsigned dropped = 0;
    size_t n = 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        if (drop[i]) {
            dropped++;
        } else if (n++ != i) {
            nodes[n - 1] = std::move(nodes[i]);
        }
    }
    nodes.resize(n);
    return dropped;
}

}  // namespace arcmake
