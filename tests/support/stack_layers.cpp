// SPDX-License-Identifier: BSD-2-Clause
#include "stack_layers.h"

#include "writer_archive.h"

namespace orbatest {

namespace {

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// The contents name their origin: letter for the file, digit for the layer, so "a1" is a.txt from
// layer 1. Traced upward, gone.txt is g0, then deleted, then g2, while new.txt is deleted and
// added again as n1 in layer 1 and finally deleted by layer 2.
std::vector<Bytes> patched_stack(const uint8_t *privkey) {
    // Within each layer the members stand in name order with letter case ignored.
    const std::vector<std::vector<Member>> layers = {
        {Member(".orba/meta", bytes_of("orba-meta 1\nF 0640 keep/old\nF 0600 a.txt\n")),
         Member("a.txt", bytes_of("a0"), "", 1000), Member("Docs/Readme.md", bytes_of("r0"), "", 1000),
         Member("dir/x", bytes_of("x0"), "", 1000), Member("gone.txt", bytes_of("g0"), "", 1000),
         Member("keep/old", bytes_of("k0"), "", 3000), Member("new.txt", bytes_of("n-1"), "", 1000)},
        // Deletes a file, a folder and a file it adds again itself.
        {Member(".orba/deleted", bytes_of("gone.txt\ndir\nnew.txt\n")), Member("a.txt", bytes_of("a1"), "", 2000),
         Member("docs/README.md", bytes_of("r1"), "", 2000), Member("keep/mid", bytes_of("m1"), "", 2000),
         Member("new.txt", bytes_of("n1"), "", 2000)},
        {Member(".orba/deleted", bytes_of("new.txt\n")), Member("dir", bytes_of("file now"), "", 4000),
         Member("gone.txt", bytes_of("g2"), "", 4000)},
    };
    std::vector<Bytes> out;
    for (const std::vector<Member> &members : layers) {
        // A fresh plan per layer, so nothing carries over from the layer below but the key.
        WriterPlan plan;
        plan.privkey = privkey;
        plan.members = members;
        out.push_back(write_archive(plan));
    }
    return out;
}

// Written out by hand, so it has to change together with patched_stack. new.txt and dir/x are
// absent, the readme has the spelling of the higher layer, and keep/old still comes from layer 0
// with its time 3000.
std::map<std::string, StackFile> patched_stack_tree() {
    return {{"a.txt", {"a1", 1, 2000}},   {"dir", {"file now", 2, 4000}}, {"docs/README.md", {"r1", 1, 2000}},
            {"gone.txt", {"g2", 2, 4000}}, {"keep/mid", {"m1", 1, 2000}},  {"keep/old", {"k0", 0, 3000}}};
}

// In the metadata text a tab parts a link from its target. Deleting gone_dir in layer 1 also takes
// gone_dir/sub and gone_dir/ln away, while old_ln and ln are deleted by their own names.
std::vector<Bytes> metadata_stack() {
    const std::vector<std::vector<Member>> layers = {
        {Member(".orba/meta", bytes_of("orba-meta 1\nF 0640 Docs/a\nD 0750 empty\nD 0700 gone_dir\n"
                                       "D 0700 gone_dir/sub\nL 0777 ln\ttarget\nL 0777 old_ln\tDocs/a\n"
                                       "L 0777 gone_dir/ln\t../x\nF 0600 x\n")),
         Member("Docs/a", bytes_of("a"), "", 1000), Member("x", bytes_of("x0"), "", 1000)},
        {Member(".orba/deleted", bytes_of("old_ln\ngone_dir\n")), Member("docs/b", bytes_of("b"), "", 2000),
         Member("x", bytes_of("x1"), "", 2000)},
        {Member(".orba/deleted", bytes_of("ln\n")),
         Member(".orba/meta", bytes_of("orba-meta 1\nF 0755 DOCS/c\nD 0711 newdir\nL 0777 keep_ln\tx\n")),
         Member("DOCS/c", bytes_of("c"), "", 3000)},
    };
    std::vector<Bytes> out;
    for (const std::vector<Member> &members : layers) {
        WriterPlan plan;
        plan.members = members;
        out.push_back(write_archive(plan));
    }
    return out;
}

// The folder appears once, as DOCS, the top layer's spelling, and holds the files of all three
// layers. x pairs the bytes of layer 1 with the base's 0600; DOCS/b has no record and so -1. The
// link is listed with -1 as well.
std::map<std::string, StackNode> metadata_stack_tree() {
    return {{"DOCS", {'D', -1, ""}},      {"DOCS/a", {'F', 0640, "a"}}, {"DOCS/b", {'F', -1, "b"}},
            {"DOCS/c", {'F', 0755, "c"}}, {"empty", {'D', 0750, ""}},   {"newdir", {'D', 0711, ""}},
            {"x", {'F', 0600, "x1"}},     {"keep_ln", {'L', -1, "x"}}};
}

}  // namespace orbatest
