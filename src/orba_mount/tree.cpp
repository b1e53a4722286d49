// SPDX-License-Identifier: BSD-2-Clause
// The directory tree of a mount, built level by level from the member
// paths: at each level the entries below one folder are sorted by their next
// component, each run of one component becomes one child, and the runs that
// go deeper become the next level's folders. Every entry is looked at once
// per component of its path, so the build costs the directory's size plus
// the sorting, and memory is sized once, up front, from the paths.
#include <algorithm>
#include <cstring>
#include <new>

#include "arcmount.h"

namespace arcmount {

bool (*tree_allocation_hook)(size_t bytes) = nullptr;

namespace {

// The next component of path at or after from, split at "/" as the reader
// splits names (orba_split_name: empty components are skipped), skipping
// "." components too: its start and length, or false at the end of the
// path. Looks only at that component, so walking a path costs its length
// (orba_split_name counts every component to the end on each call).
bool next_component(const char *path, uint32_t from, uint32_t *pos, uint32_t *len) {
    for (uint32_t at = from;;) {
        while (path[at] == '/') at++;
        if (!path[at]) return false;
        uint32_t end = at;
        while (path[end] && path[end] != '/') end++;
        if (!(end - at == 1 && path[at] == '.')) {
            *pos = at;
            *len = end - at;
            return true;
        }
        at = end;
    }
}

// Byte order of two names.
int compare_bytes(const char *a, size_t al, const char *b, size_t bl) {
    const int c = std::memcmp(a, b, std::min(al, bl));
    return c != 0 ? c : (al < bl ? -1 : al > bl ? 1 : 0);
}

// Order of two names under the reader's folding (code point by code point;
// a malformed sequence folds to ORBA_BAD_CHAR). Neither range may end inside
// a sequence that continues past it: components end at "/" or the end of
// the text, which no multi-byte sequence contains.
int compare_folded(const char *a, size_t al, const char *b, size_t bl) {
    const char *pa = a, *ea = a + al, *pb = b, *eb = b + bl;
    while (pa < ea && pb < eb) {
        const uint32_t ca = orba_uni_tolower(orba_utf_decode(&pa));
        const uint32_t cb = orba_uni_tolower(orba_utf_decode(&pb));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return (pa < ea) - (pb < eb);
}

template <class T>
void reserve(std::vector<T> &v, size_t n) {
    if (tree_allocation_hook && !tree_allocation_hook(n * sizeof(T))) throw std::bad_alloc();
    v.reserve(n);
}

const char kLeaves[] = "its path leaves the archive's root";
const char kTaken[] = "another member already takes its path";

}  // namespace

uint64_t record_bytes(orba_handle wad, orba_fidx f) {
    uint64_t total = 0;
    const int32_t n = orba_get_file_chunk_count(wad, f);
    for (int32_t k = 0; k < n; k++) {
        orba_uint stored = 0;
        if (orba_get_file_chunk_size(wad, f, orba_uint(k), &stored, nullptr, nullptr) == 0)
            total += stored;
    }
    return total;
}

// One item on its way down the tree: its path and where its current
// component lies.
struct Tree::Entry {
    const char *path;
    uint32_t item;
    uint32_t rank;   // lower wins
    uint32_t pos;    // current component
    uint32_t len;
    bool last;       // the current component is the path's last, and a leaf
    uint8_t kind;    // NodeKind of what the path names
    bool fin;        // a folder's path: the current component is its last
};

namespace {

// Moves the entry to its next component; false at the end of its path.
bool advance(const char *path, uint32_t &pos, uint32_t &len) { return next_component(path, pos + len, &pos, &len); }

}  // namespace

uint32_t Tree::layer_of(uint32_t item) const {
    uint32_t l = 0;
    while (l + 2 < bases_.size() && item >= bases_[l + 1]) l++;
    return l;
}

int64_t Tree::mtime(uint64_t ino) const {
    const uint32_t it = item(ino);
    if (it == kNoItem || !is_member(it)) return 0;
    return int64_t(orba_get_ftime(wad_of(it), fidx_of(it)));
}

uint64_t Tree::parent(uint64_t ino) const {
    // The last node whose children begin at or before this one holds it.
    const uint32_t i = uint32_t(ino - 1);
    const auto it = std::upper_bound(nodes_.begin(), nodes_.begin() + i, i,
                                     [](uint32_t v, const Node &n) { return v < n.first; });
    return it == nodes_.begin() ? kRootIno : uint64_t(it - nodes_.begin());
}

uint32_t Tree::subfolders(uint64_t ino) const {
    const auto [b, e] = children(ino);
    uint32_t n = 0;
    for (uint64_t c = b; c < e; c++) n += kinds_[c - 1] == uint8_t(NodeKind::folder);
    return n;
}

size_t Tree::memory() const {
    return nodes_.capacity() * sizeof(Node) + kinds_.capacity() + modes_.capacity() * 2 + names_.capacity() +
           layers_.capacity() * sizeof(orba_handle) + bases_.capacity() * sizeof(uint32_t);
}

uint64_t Tree::lookup(uint64_t parent, const char *name) const {
    if (!valid(parent) || !is_folder(parent) || *name == '\0') return 0;
    const size_t len = std::strlen(name);
    auto [lo, hi] = children(parent);
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const char *n = this->name(mid);
        const int c = ignore_case_ ? compare_folded(n, std::strlen(n), name, len)
                                   : compare_bytes(n, std::strlen(n), name, len);
        if (c == 0) {
            if (ignore_case_ && !orba_str_equ_ci(n, name)) return 0;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

bool Tree::build(const std::vector<orba_handle> &layers, bool ignore_case,
                 void (*warn)(const char *, const char *), TreeExtras *extras,
                 const std::vector<uint8_t> *shown, const std::vector<std::string> *paths) {
    // A member's path as the tree takes it: the given one, else its name.
    auto path_of = [&](uint32_t item) {
        return paths && item < paths->size() && !(*paths)[item].empty()
                   ? (*paths)[item].c_str()
                   : orba_get_file_name(wad_of(item), fidx_of(item));
    };
    ignore_case_ = ignore_case;
    layers_.clear();
    bases_.clear();
    nodes_ = {};
    kinds_ = {};
    modes_ = {};
    names_ = {};
    extras_ = {};
    if (extras) extras_ = std::move(*extras);
    const bool with_extras = extras != nullptr;
    blocks_ = 0;
    std::vector<Entry> entries;
    std::vector<uint8_t> left_out;   // per item: 0, or 1 (path leaves the root), 2 (taken)
    try {
        reserve(layers_, layers.size());
        reserve(bases_, layers.size() + 1);
        uint32_t total = 0;
        for (orba_handle wad : layers) {
            layers_.push_back(wad);
            bases_.push_back(total);
            total += orba_get_archive_file_count(wad);
        }
        bases_.push_back(total);

        // The entries, and from their paths the most the tree can hold.
        reserve(left_out, total + extras_.entries.size());
        left_out.assign(total + extras_.entries.size(), 0);
        size_t valid = 0, components = 0, name_bytes = 1;
        const uint32_t extra_count = uint32_t(extras_.entries.size());
        for (uint32_t item = 0; item < total + extra_count; item++) {
            const bool member = item < total;
            const char *path = member ? path_of(item)
                                      : extras_.entries[item - total].name.c_str();
            if (member && ((shown && (item >= shown->size() || !(*shown)[item])) ||
                           (path && orba_cli::in_reserved_folder(path)))) {
                left_out[item] = 3;   // hidden, or the toolset's own: never shown, never warned
                continue;
            }
            uint32_t pos = 0, len = 0, n = 0;
            bool dots = false;
            for (uint32_t at = 0; path && next_component(path, at, &pos, &len); at = pos + len) {
                n++;
                name_bytes += len + 1;
                dots |= len == 2 && path[pos] == '.' && path[pos + 1] == '.';
            }
            if (n == 0 || dots) {
                left_out[item] = 1;
                continue;
            }
            valid++;
            components += n;
        }
        reserve(entries, valid);
        const uint32_t layer_count = uint32_t(layers.size());
        for (uint32_t item = 0; item < total + extra_count; item++) {
            if (left_out[item]) continue;
            Entry e{nullptr, item, item, 0, 0, false, uint8_t(NodeKind::file), false};
            if (item < total) {
                // Rank: later layers first, then the archive's order.
                const uint32_t l = layer_of(item);
                e.rank = item - bases_[l];
                for (uint32_t k = l + 1; k < layer_count; k++) e.rank += bases_[k + 1] - bases_[k];
                e.path = path_of(item);
            } else {
                // The metadata's folders and links rank after every member.
                const orba_cli::MetaEntry &x = extras_.entries[item - total];
                e.path = x.name.c_str();
                e.kind = uint8_t(x.kind == orba_cli::MetaEntry::link ? NodeKind::link : NodeKind::folder);
            }
            next_component(e.path, 0, &e.pos, &e.len);
            uint32_t p2 = e.pos, l2 = e.len;
            const bool end = !advance(e.path, p2, l2);
            e.last = end && e.kind != uint8_t(NodeKind::folder);
            e.fin = end && e.kind == uint8_t(NodeKind::folder);
            entries.push_back(e);
        }
        reserve(nodes_, components + 1);
        reserve(kinds_, components + 1);
        if (with_extras) reserve(modes_, components + 1);
        reserve(names_, name_bytes);
        if (!build_levels(entries.data(), entries.size(), left_out)) throw std::bad_alloc();
    } catch (const std::bad_alloc &) {
        layers_ = {};
        bases_ = {};
        nodes_ = {};
        kinds_ = {};
        modes_ = {};
        names_ = {};
        return false;
    }
    entries = {};

    // Folders take the newest time below them: children come after their
    // folder, so one backward pass finds each folder's newest item.
    for (size_t i = nodes_.size(); i-- > 0;) {
        Node &p = nodes_[i];
        if (kinds_[i] == uint8_t(NodeKind::file)) {
            blocks_ += (record_bytes(wad_of(p.item), fidx_of(p.item)) + 511) / 512;
            continue;
        }
        if (kinds_[i] == uint8_t(NodeKind::link)) continue;
        const auto [b, e] = children(i + 1);
        uint64_t newest = 0;
        for (uint64_t c = b; c < e; c++) {
            const uint32_t it = nodes_[c - 1].item;
            if (it == kNoItem || !is_member(it)) continue;
            const uint64_t t = orba_get_ftime(wad_of(it), fidx_of(it));
            if (p.item == kNoItem || t > newest) {
                p.item = it;
                newest = t;
            }
        }
    }
    for (uint32_t item = 0; item < left_out.size(); item++) {
        if (!left_out[item] || left_out[item] == 3) continue;
        warn(is_member(item) ? orba_get_file_name(wad_of(item), fidx_of(item))
                             : extras_.entries[item - bases_.back()].name.c_str(),
             left_out[item] == 1 ? kLeaves : kTaken);
    }
    return true;
}

bool Tree::build_levels(Entry *entries, size_t count, std::vector<uint8_t> &left_out) {
    // A folder of the level being built and its entries: [lo, hi).
    struct Range {
        uint32_t node, lo, hi;
    };
    std::vector<Range> cur, next;
    reserve(cur, std::max<size_t>(count, 1));
    reserve(next, std::max<size_t>(count, 1));
    const bool fold = ignore_case_;
    auto cmp_component = [fold](const Entry &a, const Entry &b) {
        return fold ? compare_folded(a.path + a.pos, a.len, b.path + b.pos, b.len)
                    : compare_bytes(a.path + a.pos, a.len, b.path + b.pos, b.len);
    };
    const bool with_modes = modes_.capacity() > 0;
    auto add_node = [&](NodeKind kind, uint32_t item, const char *name, uint32_t len) {
        if (nodes_.size() == nodes_.capacity() || names_.size() + len + 1 > names_.capacity()) return false;
        nodes_.push_back({0, uint32_t(names_.size()), item});
        kinds_.push_back(uint8_t(kind));
        if (with_modes) modes_.push_back(kNoMode);
        names_.insert(names_.end(), name, name + len);
        names_.push_back('\0');
        return true;
    };
    if (!add_node(NodeKind::folder, kNoItem, "", 0)) return false;
    if (count > 0) cur.push_back({0, 0, uint32_t(count)});
    size_t level_begin = 0, level_end = 1;
    while (level_begin < level_end) {
        next.clear();
        size_t ci = 0;
        for (size_t i = level_begin; i < level_end; i++) {
            nodes_[i].first = uint32_t(nodes_.size());
            if (ci == cur.size() || cur[ci].node != i) continue;   // a file, or a folder of nothing
            const Range r = cur[ci++];
            // By component, the paths that end here first, then by rank.
            std::sort(entries + r.lo, entries + r.hi, [&](const Entry &a, const Entry &b) {
                const int c = cmp_component(a, b);
                if (c != 0) return c < 0;
                if (a.last != b.last) return a.last;
                return a.rank < b.rank;
            });
            for (uint32_t g = r.lo; g < r.hi;) {
                uint32_t m = g, h = g + 1;
                while (h < r.hi && cmp_component(entries[h], entries[g]) == 0) h++;
                while (m < h && entries[m].last) m++;
                // [g, m) end here, [m, h) go deeper; each part sorted by rank.
                const bool file = m > g && (m == h || entries[g].rank < entries[m].rank);
                const Entry &win = file ? entries[g] : entries[m];
                if (!add_node(file ? NodeKind(win.kind) : NodeKind::folder,
                              file ? win.item : kNoItem, win.path + win.pos, win.len))
                    return false;
                if (file) {
                    if (with_modes && win.kind == uint8_t(NodeKind::file) &&
                        win.item < extras_.file_modes.size() && extras_.file_modes[win.item] >= 0)
                        modes_.back() = uint16_t(extras_.file_modes[win.item]);
                    for (uint32_t k = g + 1; k < h; k++) left_out[entries[k].item] = 2;
                } else {
                    for (uint32_t k = g; k < m; k++) left_out[entries[k].item] = 2;
                    // A metadata folder that ends here gives the folder its
                    // mode and goes no deeper.
                    uint32_t deeper = h;
                    for (uint32_t k = m; k < deeper;) {
                        Entry &e = entries[k];
                        if (e.fin) {
                            if (with_modes && modes_.back() == kNoMode)
                                modes_.back() = extras_.entries[e.item - bases_.back()].mode;
                            std::swap(entries[k], entries[--deeper]);
                            continue;
                        }
                        advance(e.path, e.pos, e.len);
                        uint32_t p2 = e.pos, l2 = e.len;
                        const bool end = !advance(e.path, p2, l2);
                        e.last = end && e.kind != uint8_t(NodeKind::folder);
                        e.fin = end && e.kind == uint8_t(NodeKind::folder);
                        k++;
                    }
                    if (deeper > m) next.push_back({uint32_t(nodes_.size() - 1), m, deeper});
                }
                g = h;
            }
        }
        level_begin = level_end;
        level_end = nodes_.size();
        std::swap(cur, next);
    }
    return true;
}

}  // namespace arcmount
