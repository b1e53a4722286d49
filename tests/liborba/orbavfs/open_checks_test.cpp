// SPDX-License-Identifier: BSD-2-Clause
// Damaged archives, one field wrong each, everything else consistent: the
// open must fail with exactly the message of the check that field breaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "reader_fixtures.h"

using namespace orbatest;

namespace {

// Logged by the open after the parser's own message, so a fault found while parsing leaves two
// errors in the log.
const char *kParse = "orba_open_archive: cannot parse directory";

// a.txt packs into one chunk, b.bin is two raw chunks, c is empty.
ArchivePlan base_plan() {
    MemberOptions o;
    o.author = "Ann";
    o.title = "Tests";
    // The explicit length takes exactly 300 bytes and does not look for a terminator.
    o.comment = std::string(reinterpret_cast<const char *>(text_bytes(300, 5).data()), 300);
    // 70000 bytes make chunks of 65536 and 4464. The names, with the group "g", also fix the name
    // table that the directory rows edit by offset: "g" is at 4, "a.txt" at 8, each filled with
    // zeros to a multiple of four, 28 bytes in all.
    return make_archive({Member("a.txt", text_bytes(1000, 3)), Member("b.bin", random_bytes(70000, 4), "g"),
                         Member("c", {})},
                        o);
}

// a: four chunks 0..3, b: two chunks 4, 5, e: empty; with the FAT.
ArchivePlan fat_plan() {
    MemberOptions o;
    o.fat = true;
    // Three full chunks hold 196608 bytes, so 200000 needs a fourth; 70000 needs two.
    return make_archive({Member("a", text_bytes(200000, 6)), Member("b", text_bytes(70000, 7)),
                         Member("e", {})},
                        o);
}

// Opens the archive, expects that to fail, and returns the logged errors. The handle is checked
// with EXPECT, so the messages still reach the caller's comparison when an archive opens that
// should not.
std::vector<std::string> open_errors(const Bytes &bytes, uint32_t flags = 0) {
    LogCapture log;
    Opened o(bytes, flags);
    EXPECT_EQ(o.h, nullptr);
    return log.errors();
}

// Writes an offset the way the open's messages do. The prefix, eight digits and the terminator
// take 11 of the 16 bytes.
std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// One damaged archive. The base is a function and not a finished plan, so each row edits a fresh
// one and no damage carries over. The name becomes part of the test name, so it may hold just
// letters, digits and underscores and has to be unique in its table.
struct PlanRow {
    const char *name;
    std::function<ArchivePlan()> base;
    std::function<void(ArchivePlan &)> edit;
    // The whole error log in order, so a row also fails when a second check reports something.
    std::vector<std::string> errors;
};

// Keeps GoogleTest from printing a row as raw bytes when it describes the parameter.
void PrintTo(const PlanRow &r, std::ostream *os) { *os << r.name; }

class PlanDamage : public ::testing::TestWithParam<PlanRow> {};

TEST_P(PlanDamage, FailsWithItsMessage) {
    ArchivePlan s = GetParam().base();
    // The edit comes before build(), so the checksums and sizes that a row does not set are made
    // from the damaged plan. Damage done to the finished bytes would stop at a checksum and not
    // reach the check under test.
    GetParam().edit(s);
    EXPECT_EQ(open_errors(s.build()), GetParam().errors);
}

std::vector<std::string> op(const char *msg) { return {std::string("orba_open_archive: ") + msg}; }
std::vector<std::string> parse(const std::string &msg) { return {msg, kParse}; }

// clang-format off
const PlanRow kHeadRows[] = {
    {"magic", base_plan, [](ArchivePlan &s) { s.magic = {'O', 'R', 'B', 'X'}; }, op("invalid signature")},
    {"edsign_zero", base_plan, [](ArchivePlan &s) { s.signature_field = Bytes(64, 0); }, op("invalid edsign")},
    {"pubkey_zero", base_plan, [](ArchivePlan &s) { s.stored_pubkey = Bytes(32, 0); }, op("invalid public key")},
    {"author_padding", base_plan, [](ArchivePlan &s) { s.author_pad = {0x0D, 0x0D}; }, op("invalid author padding")},
    {"author_length", base_plan, [](ArchivePlan &s) { s.author = std::string(200, 'a'); }, op("invalid author string length")},
    {"title_padding", base_plan, [](ArchivePlan &s) { s.title_pad = {0x0A, 0x0A}; }, op("invalid title padding")},
    {"title_length", base_plan, [](ArchivePlan &s) { s.title = std::string(128, 't'); }, op("invalid title string length")},
    {"final_padding", base_plan, [](ArchivePlan &s) { s.final_pad[2] = 0x1C; }, op("invalid final padding")},
    {"version", base_plan, [](ArchivePlan &s) { s.version = 1; }, op("invalid version")},
    {"flags", base_plan, [](ArchivePlan &s) { s.flags = 8; }, op("invalid flags")},
    {"comment_crc_without_comment", base_plan, [](ArchivePlan &s) { s.comment.clear(); s.comment_crc = 1; }, op("corrupted header data")},
    {"header_crc", base_plan, [](ArchivePlan &s) { s.header_crc = 0x12345678; }, op("corrupted header data")},
    {"dirofs_below_packed_comment", base_plan, [](ArchivePlan &s) { s.packed_comment_size = 0xFFFF; s.dirofs = 0xFFFF + 120; }, op("invalid directory offset")},
    {"packed_size_without_comment", base_plan, [](ArchivePlan &s) { s.comment.clear(); s.packed_comment_size = 4; }, op("invalid comment size")},
    {"dirofs_2g", base_plan, [](ArchivePlan &s) { s.dirofs = 0x80000000u; }, op("cannot seek to directory")},
    {"dirofs_4g", base_plan, [](ArchivePlan &s) { s.dirofs = 0xFFFFFFF0u; }, op("cannot seek to directory")},
    {"dirofs_past_end", base_plan, [](ArchivePlan &s) { s.dirofs = 0x7FFFFFF0u; }, op("cannot read directory header")},
    {"packed_size_0", base_plan, [](ArchivePlan &s) { s.dir_packed_size = 0; }, op("invalid directory size")},
    {"packed_size_big", base_plan, [](ArchivePlan &s) { s.dir_packed_size = 0x4000001; }, op("invalid directory size")},
    {"unpacked_size_44", base_plan, [](ArchivePlan &s) { s.dir_unpacked_size = 44; }, op("invalid directory size")},
    {"unpacked_size_big", base_plan, [](ArchivePlan &s) { s.dir_unpacked_size = 0x4000001; }, op("invalid directory size")},
    {"packed_past_end", base_plan, [](ArchivePlan &s) { s.dir_packed_size = 0x100000; }, op("cannot read directory data")},
    {"packed_crc", base_plan, [](ArchivePlan &s) { s.dir_packed_crc = 1; }, op("corrupted packed directory data")},
    {"packed_garbage", base_plan, [](ArchivePlan &s) { s.packed_dir = random_bytes(64, 9); }, op("cannot decompress directory")},
    {"unpacked_size_off_by_one", base_plan, [](ArchivePlan &s) { s.dir_unpacked_size = uint32_t(s.dir.encode().size() - 1); }, op("cannot decompress directory")},
    {"unpacked_crc", base_plan, [](ArchivePlan &s) { s.dir_unpacked_crc = 1; }, op("corrupted unpacked directory data")},
    {"packed_comment_garbage", base_plan, [](ArchivePlan &s) { s.comment_block = random_bytes(40, 8); s.comment_form = CommentForm::Packed; },
     {"orba_open_archive: cannot decompress packed comment data", kParse}},
};

// The offsets belong to the name table of base_plan: 28 is the first one outside it, 9 is not a
// multiple of four, bytes 8 to 12 spell "a.txt", and bytes 6 and 14 are fill zeros after "g" and
// "a.txt". Changing a name in base_plan moves them. In fat_plan the chunks are 0 to 5, so a first
// chunk of 6 is the first value out of range.
const PlanRow kDirRows[] = {
    {"chunk_count_limit", base_plan, [](ArchivePlan &s) { s.dir.chunk_count = 0x20000000; }, parse("invalid chunk count (536870912)")},
    {"chunk_count_vs_size", base_plan, [](ArchivePlan &s) { s.dir.chunk_count = 1000; }, parse("invalid chunk count (1000)")},
    {"chunk_ofs_nonzero", base_plan, [](ArchivePlan &s) { s.dir.chunks[1].ofs = 5; }, parse("invalid chunk data (0; idx=1): ofs=5; upksize=0")},
    {"chunk_upksize_nonzero", base_plan, [](ArchivePlan &s) { s.dir.chunks[2].upksize = 7; }, parse("invalid chunk data (0; idx=2): ofs=0; upksize=7")},
    {"files_space_without_files", base_plan, [](ArchivePlan &s) { Bytes r(55, 0); s.dir.raw = r; }, parse("invalid directory data (files, 0)")},
    {"file_count_limit", base_plan, [](ArchivePlan &s) { s.dir.file_count = 0x1000000; }, parse("invalid file count (16777216)")},
    {"file_count_vs_size", base_plan, [](ArchivePlan &s) { s.dir.file_count = 4; }, parse("invalid file count (4)")},
    {"names_tiny", base_plan, [](ArchivePlan &s) { Bytes r(8 + 80 + 2, 0); r[4] = 2; s.dir.raw = r; }, parse("invalid directory data (names, 0)")},
    {"names_unaligned", base_plan, [](ArchivePlan &s) { s.dir.names.resize(s.dir.names.size() + 2); }, parse("invalid names size (30)")},
    {"fat_truncated", fat_plan, [](ArchivePlan &s) { s.dir.fat_stored = std::vector<uint32_t>{}; }, parse("truncated FAT table")},
    {"fat_successor_range", fat_plan, [](ArchivePlan &s) { s.dir.fat_stored = std::vector<uint32_t>{1, 1, 1, 0, 7, 0}; }, parse("corrupted FAT table")},
    {"reserved4", base_plan, [](ArchivePlan &s) { s.dir.files[1].reserved4 = 1; }, parse("invalid file data (zero fields are non-zero)")},
    {"reserved8", base_plan, [](ArchivePlan &s) { s.dir.files[1].reserved8 = 1; }, parse("invalid file data (zero fields are non-zero)")},
    {"first_chunk_without_fat", base_plan, [](ArchivePlan &s) { s.dir.files[1].firstChunk = 1; }, parse("invalid file data (zero fields are non-zero)")},
    {"fat_first_chunk_range", fat_plan, [](ArchivePlan &s) { s.dir.files[1].firstChunk = 6; }, parse("invalid file data (zero fields are non-zero)")},
    {"fat_empty_file_first_chunk", fat_plan, [](ArchivePlan &s) { s.dir.files[2].firstChunk = 1; }, parse("invalid file data (zero fields are non-zero)")},
    {"size_without_chunks", base_plan, [](ArchivePlan &s) { s.dir.files[2].size = 5; }, parse("invalid file data (file size, !0)")},
    {"chunks_without_size", base_plan, [](ArchivePlan &s) { s.dir.files[0].size = 0; }, parse("invalid file data (file size, 0)")},
    {"size_2g", base_plan, [](ArchivePlan &s) { s.dir.files[0].size = 0x80000000u; }, parse("invalid file data (name offset)")},
    {"name_offset_range", base_plan, [](ArchivePlan &s) { s.dir.files[0].nameOfs = 28; }, parse("invalid file data (name offset)")},
    {"name_offset_0", base_plan, [](ArchivePlan &s) { s.dir.files[0].nameOfs = 0; }, parse("invalid file data (name align)")},
    {"name_offset_unaligned", base_plan, [](ArchivePlan &s) { s.dir.files[0].nameOfs = 9; }, parse("invalid file data (name align)")},
    {"name_leading_slash", base_plan, [](ArchivePlan &s) { s.dir.names[8] = '/'; }, parse("invalid file data (file name) (/.txt)")},
    {"name_trailing_slash", base_plan, [](ArchivePlan &s) { s.dir.names[12] = '/'; }, parse("invalid file data (file name) (a.tx/)")},
    {"name_empty", base_plan, [](ArchivePlan &s) { s.dir.names.resize(32); s.dir.files[0].nameOfs = 28; }, parse("invalid file data (file name) ()")},
    {"name_256", base_plan, [](ArchivePlan &s) {
         // The new name starts at 28, the old end of the table. 28 + 256 letters + 4 zeros is 288,
         // still a multiple of four and properly terminated, so the length is the one thing wrong
         // with it.
         std::string n(256, 'n');
         s.dir.names.insert(s.dir.names.end(), n.begin(), n.end());
         s.dir.names.resize(s.dir.names.size() + 4);
         s.dir.files[2].nameOfs = 28;
     }, parse("invalid file data (file name) (" + std::string(256, 'n') + ")")},
    {"name_control_char", base_plan, [](ArchivePlan &s) { s.dir.names[9] = '\t'; }, parse("invalid file data (file name) (a\ttxt)")},
    {"name_not_zero_filled", base_plan, [](ArchivePlan &s) { s.dir.names[14] = 'x'; }, parse("invalid file data (file name) (a.txt)")},
    {"group_offset_range", base_plan, [](ArchivePlan &s) { s.dir.files[1].groupOfs = 28; }, parse("invalid file data (group name offset)")},
    {"group_offset_unaligned", base_plan, [](ArchivePlan &s) { s.dir.files[1].groupOfs = 2; }, parse("invalid file data (group name align)")},
    {"group_not_zero_filled", base_plan, [](ArchivePlan &s) { s.dir.names[6] = 'x'; }, parse("invalid file data (group name)")},
    {"group_control_char", base_plan, [](ArchivePlan &s) { s.dir.names[4] = '\t'; }, parse("invalid file data (group name)")},
    {"duplicate_by_case", [] { return make_archive({Member("Readme", {1}), Member("README", {2})}); }, [](ArchivePlan &) {}, parse("duplicate file name (README)")},
    {"chunk_count_above_size", base_plan, [](ArchivePlan &s) { s.dir.files[0].chunkCount = 2; }, parse("invalid file data (out of chunks)")},
    {"chunks_past_table", base_plan, [](ArchivePlan &s) { s.dir.files[2].size = 10; s.dir.files[2].chunkCount = 1; }, parse("invalid file data (chunks)")},
    {"fat_chain_short_size_left", fat_plan, [](ArchivePlan &s) { s.dir.fat[2] = kNoSuccessor; }, parse("invalid file data (chunks)")},
    {"fat_chain_short_size_covered", fat_plan, [](ArchivePlan &s) { s.dir.files[0].chunkCount = 5; }, parse("invalid file data (out of chunks)")},
    {"fat_shared_chunk", fat_plan, [](ArchivePlan &s) { s.dir.files[1].firstChunk = 0; }, parse("invalid file data (chunks, oops)")},
    {"fat_cycle", fat_plan, [](ArchivePlan &s) { s.dir.fat[1] = 0; }, parse("invalid file data (chunks, oops)")},
    {"fat_orphan", fat_plan, [](ArchivePlan &s) { s.dir.chunks.push_back({}); s.dir.fat.push_back(kNoSuccessor); }, parse("orphaned chunk found")},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Head, PlanDamage, ::testing::ValuesIn(kHeadRows),
                         [](const auto &i) { return std::string(i.param.name); });
// The generator turns row names into test names, so a single row can be run by filter, for
// instance Directory/PlanDamage.FailsWithItsMessage/fat_cycle.
INSTANTIATE_TEST_SUITE_P(Directory, PlanDamage, ::testing::ValuesIn(kDirRows),
                         [](const auto &i) { return std::string(i.param.name); });

// The rows above prove something only if the plans open without their edits; otherwise a row could
// be matching a fault of its base.
TEST(OpenChecks, BaseArchivesOpen) {
    for (auto make : {base_plan, fat_plan}) {
        LogCapture log;
        Opened o(make().build());
        ASSERT_NE(o.h, nullptr) << log.dump();
        EXPECT_TRUE(log.errors().empty());
    }
    // The base comment is stored packed, so the comment rows reach the unpacker.
    Layout L;
    base_plan().build(&L);
    // 300 is the plain length, so a shorter stored block means that packing took place.
    EXPECT_LT(L.comment_len, 300u);
}

// Cutting the file at a point fails the read of the region it cuts into.
TEST(OpenChecks, TruncatedFile) {
    Layout L;
    const Bytes full = base_plan().build(&L);
    // The front is fixed: 4 bytes of signature, 64 of edsign and 32 of public key put the two
    // length bytes at 100 and 101, the padding at 102 and the author at 104. A cut at 103 keeps
    // one padding byte, a cut at 105 one letter of "Ann". The later cuts depend on text lengths
    // and come from L. The padding behind the title reports the same message as the one before it.
    const std::pair<uint32_t, const char *> cuts[] = {
        {0, "cannot read signature"},       {40, "cannot read edsign"},
        {80, "cannot read pubkey"},         {100, "cannot read author length"},
        {101, "cannot read title length"},  {103, "cannot read author padding"},
        {105, "cannot read author"},        {L.title - 1, "cannot read title padding"},
        {L.title + 2, "cannot read title"}, {L.main_header - 2, "cannot read title padding"},
        {L.main_header + 10, "cannot read main header"}, {L.comment + 2, "cannot read comment data"},
        {L.dirofs + 8, "cannot read directory header"}, {L.dir_data + 2, "cannot read directory data"},
    };
    for (auto [len, msg] : cuts) {
        SCOPED_TRACE(len);
        EXPECT_EQ(open_errors(Bytes(full.begin(), full.begin() + len)), op(msg));
    }
}

TEST(OpenChecks, InvalidStream) {
    LogCapture log;
    EXPECT_EQ(orba_open_archive(nullptr, 0, nullptr), nullptr);
    MemIStream s(base_plan().build());
    // A copy of a good stream with one callback taken away, so the null pointer is all that can
    // make the open fail.
    orba_iostream noRead = *s.is();
    noRead.read = nullptr;
    EXPECT_EQ(orba_open_archive(&noRead, 0, nullptr), nullptr);
    orba_iostream noSeek = *s.is();
    noSeek.seek = nullptr;
    EXPECT_EQ(orba_open_archive(&noSeek, 0, nullptr), nullptr);
    // One error for each of the three calls, all with the same text.
    EXPECT_EQ(log.errors(), std::vector<std::string>(3, "orba_open_archive: invalid stream"));
}

TEST(OpenChecks, FailedSeeks) {
    const Bytes bytes = base_plan().build();
    // The third seek looks for a block index after the directory: when it
    // fails there is none, and the archive opens.
    const char *msgs[] = {"cannot seek to 0", "cannot seek to directory", nullptr,
                          "cannot seek to directory data"};
    for (int k = 1; k <= 4; k++) {
        LogCapture log;
        MemIStream s(bytes);
        // Each pass fails one seek, counted from 1. A null entry in msgs marks the seek whose
        // failure the open tolerates, so that pass expects a handle and an empty log.
        s.fail_seek_at = uint64_t(k);
        orba_handle h = orba_open_archive(s.is(), 0, nullptr);
        EXPECT_EQ(h == nullptr, msgs[k - 1] != nullptr) << k;
        EXPECT_EQ(log.errors(), msgs[k - 1] ? op(msgs[k - 1]) : std::vector<std::string>{});
        // Also runs after a failed open, when h is null.
        orba_close_archive(&h);
    }
}

// Allocation order: comment block, unpacked directory, packed directory,
// handle, unpacked comment text.
TEST(OpenChecks, FailedAllocations) {
    const Bytes bytes = base_plan().build();
    // The first four fail in the open itself and log one line. The comment text is unpacked while
    // parsing, so the fifth adds the parser's closing message.
    const std::vector<std::string> expect[] = {
        op("cannot allocate buffer for comment"),
        op("cannot allocate memory for unpacked directory"),
        op("cannot allocate memory for packed directory"),
        op("cannot allocate memory for orba handle"),
        {"orba_open_archive: out of memory for comment data", kParse},
    };
    for (uint64_t k = 1; k <= 5; k++) {
        LogCapture log;
        CountingMemman mm;
        mm.fail_at = k;
        MemIStream s(bytes);
        EXPECT_EQ(orba_open_archive(s.is(), 0, mm.vfs()), nullptr);
        EXPECT_EQ(log.errors(), expect[k - 1]);
        // Blocks obtained before the failing request have to be given back: at k = 4, for example,
        // three allocations came first.
        EXPECT_EQ(mm.live, 0);
    }
}

// Messages that carry offsets: the chunk walk against dirofs.
TEST(OpenChecks, ChunkWalkOffsets) {
    {
        ArchivePlan s = base_plan();
        // Three bytes that no chunk claims. The walk over the records ends at dirofs - 3 and has
        // to end at dirofs exactly.
        s.chunk_area_tail = {1, 2, 3};
        Layout L;
        const Bytes b = s.build(&L);
        EXPECT_EQ(open_errors(b), parse("invalid file data (extra chunk); cofs=" + hex8(L.dirofs - 3) +
                                        "; dofs=" + hex8(L.dirofs)));
    }
    for (int over : {0, 1}) {
        // Chunk 0 claims the space of b.bin's last record (plus one byte).
        ArchivePlan s = base_plan();
        Layout L;
        s.build(&L);
        // From the start of the last record to the directory, which is the full length of that
        // record. The first build serves just to measure it.
        const uint32_t lastRecord = L.dirofs - L.records[2];
        // The walk now places each later record lastRecord + over bytes too far on. With over 0,
        // b.bin's first record ends exactly at dirofs and the second has no room to start. With
        // over 1, the first already ends one byte past dirofs, which is a different check. The
        // last chunk has just 4464 bytes of data, so the sum fits 16 bits.
        s.dir.chunks[0].pksize = uint16_t(s.dir.chunks[0].pksize + lastRecord + over);
        const Bytes b = s.build(&L);
        if (over == 0)
            EXPECT_EQ(open_errors(b), parse("invalid file data (chunk offset); fidx=1; cofs=" +
                                            hex8(L.dirofs) + "; dofs=" + hex8(L.dirofs)));
        else
            EXPECT_EQ(open_errors(b), parse("invalid file data (chunk offset 1); fidx=1/3; cofs=" +
                                            hex8(L.dirofs + 1) + "; dofs=" + hex8(L.dirofs)));
    }
    {
        // b's chain goes on after its one counted chunk.
        ArchivePlan s = fat_plan();
        // The size and the link from chunk 4 to chunk 5 stay as they were, but the count ends the
        // walk after chunk 4. The reported offset is therefore where the record of chunk 5 starts.
        s.dir.files[1].chunkCount = 1;
        Layout L;
        const Bytes b = s.build(&L);
        EXPECT_EQ(open_errors(b), parse("invalid file data (extra chunk); cofs=" + hex8(L.records[5]) +
                                        "; dofs=" + hex8(L.dirofs)));
    }
}

// The dirofs against the packed size: needs a directory beyond 2 GiB - 256,
// so the stream maps that far position onto the real directory.
struct FarStream {
    MemIStream inner;
    // The last field is the user data by which the callbacks find their object again. A copied
    // FarStream would still point at the one it was copied from.
    orba_iostream s{far_seek, far_read, this};
    // realDir is where the directory lies in the inner stream, farDir the offset that the archive
    // header claims for it.
    uint32_t realDir, farDir;

    static FarStream *self(orba_iostream *s) { return static_cast<FarStream *>(s->udata); }
    static int32_t far_seek(orba_iostream *s, int32_t pos) {
        FarStream *f = self(s);
        // Positions from farDir on are moved, so farDir + 16 becomes realDir + 16, and lower ones
        // pass unchanged. The 64-bit type keeps the subtraction from wrapping as an unsigned one
        // would.
        const int64_t p = uint32_t(pos) >= f->farDir ? int64_t(pos) - f->farDir + f->realDir : pos;
        return f->inner.s.seek(&f->inner.s, int32_t(p));
    }
    // Needs no mapping, since the seek has already placed the inner stream. A read that started
    // below farDir and ran into it would not jump to the directory.
    static int32_t far_read(orba_iostream *s, void *buf, int32_t len) {
        return self(s)->inner.s.read(&self(s)->inner.s, buf, len);
    }
};

TEST(OpenChecks, PackedSizeAgainstDirofs) {
    ArchivePlan s = base_plan();
    Layout L;
    s.build(&L);
    // These offsets leave 64 and 8 bytes below 2 GiB, too little for the directory. The stream
    // could deliver the data all the same, so the open has to refuse by comparing dirofs with the
    // packed size.
    for (uint32_t farDir : {0x7FFFFFC0u, 0x7FFFFFF8u}) {
        s.dirofs = farDir;
        FarStream f{MemIStream(s.build()), {}, L.dirofs, farDir};
        // The empty braces above take the place of the default initializer of s, so its callbacks
        // are null until this line sets them together with the address of f.
        f.s = {FarStream::far_seek, FarStream::far_read, &f};
        LogCapture log;
        EXPECT_EQ(orba_open_archive(&f.s, 0, nullptr), nullptr);
        EXPECT_EQ(log.errors(), op("invalid directory size"));
    }
}

// Invalid texts are discarded with a warning; the archive stays usable
// when the keys were made from the texts as the reader keeps them.
TEST(OpenChecks, DiscardedTexts) {
    struct Row {
        std::function<void(ArchivePlan &)> edit;
        const char *warning;
    };
    // A control character makes a text invalid. The author and title rows set the key text to
    // empty, which is what the reader has left after discarding. The comment rows open without any
    // key change, and the last two try the same bad comment in its default form and stored raw.
    const Row rows[] = {
        {[](ArchivePlan &s) { s.author = "A\tB"; s.key_author = ""; }, "orba_open_archive: invalid author string contents, discarded"},
        {[](ArchivePlan &s) { s.title = "T\x01"; s.key_title = ""; }, "orba_open_archive: invalid title string contents, discarded"},
        {[](ArchivePlan &s) { s.comment_crc = 1; }, "orba_open_archive: corrupted comment data, comment discarded"},
        {[](ArchivePlan &s) { s.comment = "bad\x01 text"; }, "orba_open_archive: invalid comment data, comment discarded"},
        {[](ArchivePlan &s) { s.comment = "bad\x01 text"; s.comment_form = CommentForm::Raw; }, "orba_open_archive: invalid comment data, comment discarded"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.warning);
        ArchivePlan s = base_plan();
        r.edit(s);
        LogCapture log;
        CountingMemman mm;
        {
            // The inner scope closes the archive before the live allocations are counted.
            Opened o(s.build(), 0, mm.vfs());
            ASSERT_NE(o.h, nullptr) << log.dump();
            EXPECT_TRUE(log.has(1, r.warning)) << log.dump();
            EXPECT_TRUE(log.errors().empty());
            if (s.key_author) {
                EXPECT_STREQ(orba_get_archive_author(o.h), "");
            }
            if (s.key_title) {
                EXPECT_STREQ(orba_get_archive_title(o.h), "");
            }
            // Discarding the author or title leaves the 300-byte comment in place. The rows that
            // set neither key are the comment rows, where the size has to drop to 0.
            EXPECT_EQ(orba_get_archive_comment_size(o.h), s.key_author || s.key_title ? 300u : 0u);
        }
        EXPECT_EQ(mm.live, 0);
    }
    // A discarded text still enters the keys as empty: an archive keyed
    // with the text as written no longer opens.
    ArchivePlan s = base_plan();
    s.author = "A\tB";
    // The text of the error is left open here; what counts is that the open fails with a single
    // one.
    EXPECT_EQ(open_errors(s.build()).size(), 1u);
}

// Interleaved chains: a owns chunks 0 and 2, b owns 1 and 3.
TEST(OpenChecks, InterleavedFatChains) {
    MemberOptions o;
    o.fat = true;
    o.chunk_indices = {{0, 2}, {1, 3}};
    // 100000 bytes are a full chunk and one of 34464; 131072 is exactly two full chunks, so b must
    // not get a third, empty one.
    const Bytes da = text_bytes(100000, 11), db = random_bytes(131072, 12);
    ArchivePlan s = make_archive({Member("a", da), Member("b", db)}, o);
    // Chunk 0 is followed by 2, stored as 2. Chunk 1 is followed by 3, stored as 1, the distance
    // from the successor before it. Chunks 2 and 3 end their chains and are stored as 0.
    EXPECT_EQ(Directory::encode_fat(s.dir.fat), (std::vector<uint32_t>{2, 1, 0, 0}));
    EXPECT_EQ(s.records[1].index, 2u);  // records in the order 0, 2, 1, 3
    EXPECT_EQ(s.records[2].index, 1u);
    LogCapture log;
    Opened op(s.build());
    ASSERT_NE(op.h, nullptr) << log.dump();
    Bytes got;
    ASSERT_TRUE(read_member(op.h, 0, got));
    EXPECT_EQ(got, da);
    // With steps of 70000 the first read already has to go from chunk 1 to chunk 3, past a chunk
    // that belongs to a.
    ASSERT_TRUE(read_member(op.h, 1, got, 70000));
    EXPECT_EQ(got, db);
}

// A name that fills its cells and ends the table has no terminator of its
// own; the reader's zero bytes after the directory end it.
TEST(OpenChecks, LastNameWithoutTerminator) {
    ArchivePlan s = make_archive({Member("x", {1}), Member("abcd", {2, 3})});
    // "abcd" fills its four bytes, so its terminator sits in a further group of four zeros at the
    // end of the table. This drops that group.
    s.dir.names.resize(s.dir.names.size() - 4);
    LogCapture log;
    Opened o(s.build());
    ASSERT_NE(o.h, nullptr) << log.dump();
    EXPECT_STREQ(orba_get_file_name(o.h, 1), "abcd");
    // The lookup ignores case and has to match the full name, so it also shows that the name ended
    // after four letters.
    EXPECT_EQ(orba_find_file(o.h, "ABCD"), 1);
}

TEST(OpenChecks, FlagsSevenAccepted) {
    ArchivePlan s = fat_plan();
    // 7 sets the three lowest bits; the "flags" row of kHeadRows shows that the next one, 8, is
    // refused.
    s.flags = 7;
    LogCapture log;
    Opened o(s.build());
    EXPECT_NE(o.h, nullptr) << log.dump();
}

}  // namespace
