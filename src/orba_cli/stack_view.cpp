// SPDX-License-Identifier: BSD-2-Clause
// A stack of layers as one tree: visibility from the library's stack, then
// the spelling of merged folders and the -P metadata laid over it.
#include "stack_view.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace orba_cli {

namespace {

// A name (or path) under the reader's folding, code point by code point.
std::string fold_component(const std::string &c) {
    // The result is a lookup key, not text: each folded code point is stored as its four raw
    // bytes.
    std::string out;
    for (const char *p = c.c_str(), *e = p + c.size(); p < e;) {
        const uint32_t cp = orba_uni_tolower(orba_utf_decode(&p));
        out.append(reinterpret_cast<const char *>(&cp), sizeof cp);
    }
    return out;
}

struct StackFree {
    // orba_stack_free takes the address of a handle, so it gets that of this local copy.
    void operator()(orba_stack *st) const { orba_stack_free(&st); }
};

// Walks the layers from the top down and lets the first visible member that reaches a folder fix
// its spelling. With "Data/a" in layer 1 and "data/B/c" in layer 0, "data/" maps to "Data/",
// "data/b/" is new and becomes "Data/B/", and the lower member is shown as "Data/B/c".
void merge_spelling(const std::vector<orba_handle> &layers, StackView &view) {
    std::unordered_map<std::string, std::string> spelling;   // folded folder path -> shown one
    view.spelled.resize(layers.size());
    for (size_t l = layers.size(); l-- > 0;) {
        view.spelled[l].resize(view.visible[l].size());
        for (size_t f = 0; f < view.visible[l].size(); f++) {
            if (!view.visible[l][f]) continue;
            const std::string name = orba_get_file_name(layers[l], orba_fidx(f));
            std::string folded, spelled;
            size_t from = 0;
            for (size_t slash; (slash = name.find('/', from)) != std::string::npos; from = slash + 1) {
                // Folder by folder, folded grows into the key of the whole path so far, so equal
                // folder names under different parents stay apart.
                folded += fold_component(name.substr(from, slash - from));
                folded += '/';
                auto it = spelling.find(folded);
                if (it == spelling.end())
                    it = spelling.emplace(folded, spelled + name.substr(from, slash - from + 1)).first;
                // The stored value is the full shown path, which already includes the parents'
                // spelling; it replaces spelled rather than extending it.
                spelled = it->second;
            }
            // from is 0 for a member outside any folder. The last component keeps its own
            // spelling, and an unchanged name leaves the entry empty.
            if (from > 0 && spelled != name.substr(0, from)) view.spelled[l][f] = spelled + name.substr(from);
        }
    }
}

void lay_metadata(const std::vector<orba_handle> &layers, const orba_stack *st, StackView &view) {
    std::unordered_set<std::string> taken;   // folded paths of extras already kept
    for (size_t l = layers.size(); l-- > 0;) {
        std::vector<MetaEntry> meta;
        const MetaLoad load = load_metadata(layers[l], meta);
        // A layer with unreadable metadata is noted and skipped; the other layers still contribute
        // theirs.
        if (load == MetaLoad::bad) view.bad_metadata.push_back(l);
        if (load != MetaLoad::ok) continue;
        // The mode tables are set up once, at the first layer that has metadata, with -1 meaning
        // no mode yet.
        if (!view.has_metadata) {
            view.modes.resize(layers.size());
            for (size_t k = 0; k < layers.size(); k++) view.modes[k].assign(view.visible[k].size(), -1);
        }
        view.has_metadata = true;
        for (MetaEntry &e : meta) {
            char norm[256];
            if (orba_normalize_file_name(e.name.c_str(), norm) != ORBA_OK) continue;
            if (orba_stack_removed(st, norm, int32_t(l)) != 0) continue;
            orba_stack_entry at{};
            const bool member = orba_stack_find(st, norm, &at) >= 0;
            if (e.kind == MetaEntry::file) {
                if (!member) continue;
                // The mode goes to the member the stack shows, which may lie in another layer than
                // the metadata. Layers come highest first, so a mode already set wins over later
                // ones.
                int &mode = view.modes[size_t(at.layer)][at.fidx];
                if (mode < 0) mode = e.mode;
                continue;
            }
            // A visible member of the name ranks before a folder or link.
            if (member) continue;
            // The folded path is claimed by the first folder or link that gets here, whatever its
            // kind, so a link in a high layer hides a folder of that name below it.
            if (taken.insert(fold_component(norm)).second) view.extras.push_back(std::move(e));
        }
    }
}

}  // namespace

int build_stack_view(const std::vector<orba_handle> &layers, bool merge, StackView &view) {
    // Starts from an empty view, so nothing from an earlier build survives, even on an early
    // return.
    view = StackView{};
    std::unique_ptr<orba_stack, StackFree> st(orba_stack_new(nullptr));
    if (!st) return -2;
    // Layers are pushed in vector order because the layer numbers the stack reports are used below
    // as indexes into layers and view.
    for (size_t l = 0; l < layers.size(); l++)
        if (orba_stack_push(st.get(), layers[l]) < 0) return int(l);
    view.visible.resize(layers.size());
    for (size_t l = 0; l < layers.size(); l++)
        view.visible[l].assign(size_t(orba_get_archive_file_count(layers[l])), 0);
    const orba_uint n = orba_stack_member_count(st.get());
    for (orba_uint i = 0; i < n; i++) {
        orba_stack_entry e;
        if (orba_stack_member(st.get(), i, &e) == ORBA_OK) view.visible[size_t(e.layer)][e.fidx] = 1;
    }
    // Both steps read view.visible, so they must follow the loop that marks the members.
    if (merge) merge_spelling(layers, view);
    lay_metadata(layers, st.get(), view);
    return -1;
}

}  // namespace orba_cli
