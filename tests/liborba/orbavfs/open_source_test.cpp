// SPDX-License-Identifier: BSD-2-Clause
// Opening by path and from memory at an offset inside a larger file, the
// error space, the reasons kept by handles and read contexts, orba_stat,
// orba_list_dir and orba_split_name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

#include "reader_fixtures.h"

using namespace orbatest;

namespace {

// The private key is what makes make_archive produce a signed archive; plans made without these
// options are unsigned.
MemberOptions signed_by(const Key32 &key) {
    MemberOptions o;
    o.privkey = key;
    o.author = "Signer";
    return o;
}

// Signs a plan with no members and takes its public key, so the expected key comes from the same
// builder that signs the test archives. No archive bytes are built for this.
Key32 pubkey_of(const Key32 &priv) { return make_archive({}, signed_by(priv)).plain_pubkey(); }

// A file under the test's temporary folder, removed on destruction.
struct TempFile {
    std::string path;
    explicit TempFile(const Bytes &data) {
        // mkstemp replaces the six X characters in place, so the template has to sit in the
        // writable string that later serves as the file's name.
        path = ::testing::TempDir() + "orba_open_XXXXXX";
        const int fd = mkstemp(path.data());
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
        close(fd);
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// The archive bytes inside a larger file: `offset` bytes of filler before,
// and some after unless the archive is to end with the file.
Bytes embed(const Bytes &archive, size_t offset, bool tail = true) {
    // The filler before differs from the filler after. embed(a, 4096) puts the first archive byte
    // at index 4096 and gives 4096 + a.size() + 300 bytes; with tail false the 300 are left out.
    Bytes f(offset, 0x5A);
    f.insert(f.end(), archive.begin(), archive.end());
    if (tail) f.insert(f.end(), 300, 0xA5);
    return f;
}

enum class Source { Memory, Path };

// The outcome of one open. err and message start with values no case expects, so an open that
// fails to write them is noticed. The destructor closes the handle, which is why the struct is
// passed by reference and not copied.
struct OpenResult {
    orba_handle h = nullptr;
    int32_t err = 12345;
    char message[256] = "unset";
    ~OpenResult() { orba_close_archive(&h); }
};

// From memory the handle reads file in place: it must outlive r. By path
// the file is removed while the handle keeps it open.
void open_from(Source src, const Bytes &file, uint64_t offset, const uint8_t *signer,
               uint32_t flags, OpenResult &r, orba_memman *mm = nullptr) {
    // Zero-initialised, so fields not set below are 0 or null. The options last only for this
    // call, while the message buffer belongs to r and can be read afterwards.
    orba_open_options o{};
    o.offset = offset;
    o.signer = signer;
    o.mm = mm;
    o.message = r.message;
    o.message_size = sizeof r.message;
    if (src == Source::Memory) {
        r.h = orba_open_memory(file.data(), file.size(), flags, &o, &r.err);
    } else {
        TempFile t(file);
        r.h = orba_open_path(t.path.c_str(), flags, &o, &r.err);
    }
}

// One archive and the result its open must give. want also decides whether a handle is expected:
// ORBA_ERR_OK needs one, and other codes need a null handle.
struct Case {
    const char *what;
    int32_t want;
    Bytes archive;
    bool requireSigner;   // require kTestKey's public key
    bool tail = true;     // bytes of the larger file after the archive
};

std::vector<Case> cases() {
    const auto members = sample_members();
    std::vector<Case> c;
    c.push_back({"signed", ORBA_ERR_OK, make_archive(members, signed_by(kTestKey)).build(), true});
    c.push_back({"unsigned", ORBA_ERR_OK, make_archive(members).build(), false});
    c.push_back({"unsigned, signer required", ORBA_ERR_NOT_SIGNED, make_archive(members).build(),
                 true});
    c.push_back({"other signer", ORBA_ERR_OTHER_SIGNER,
                 make_archive(members, signed_by(kRfc8032Key)).build(), true});
    {
        // The layout gives the position of the second member's record. Flipping one bit there
        // leaves the header and directory intact, and an unsigned archive with such damage would
        // still open, so here the signature check has to catch it.
        Layout l;
        Bytes b = make_archive(members, signed_by(kTestKey)).build(&l);
        b[l.records[1] + 7] ^= 0x10;
        c.push_back({"signature invalid", ORBA_ERR_SIGNATURE_INVALID, b, false});
    }
    {
        Bytes b = make_archive(members, signed_by(kTestKey)).build();
        // With three bytes gone and no tail, the file ends inside the signed archive.
        b.resize(b.size() - 3);
        c.push_back({"signed, truncated", ORBA_ERR_TRUNCATED, b, false, false});
        // The bytes after a cut archive are read as its own: the signature fails.
        c.push_back({"signed, cut, more bytes after", ORBA_ERR_SIGNATURE_INVALID, b, false});
        Bytes u = make_archive(members).build();
        u.resize(u.size() / 2);
        c.push_back({"unsigned, truncated", ORBA_ERR_TRUNCATED, u, false, false});
        // Four matching bytes are enough to pass as the start of an archive, so the lack of a
        // header counts as truncation, not as a foreign file.
        c.push_back({"only the magic", ORBA_ERR_TRUNCATED, Bytes{'O', 'R', 'B', 'A'}, false, false});
    }
    {
        ArchivePlan p = make_archive(members);
        p.magic = {'Z', 'I', 'P', '!'};
        c.push_back({"not an archive", ORBA_ERR_NOT_ARCHIVE, p.build(), false});
        // The plan is made anew before each change. Otherwise the wrong magic would still be there
        // and hide the header error, and the header error would in turn hide the directory one.
        p = make_archive(members);
        p.header_crc = 1;
        c.push_back({"damaged header", ORBA_ERR_DAMAGED_HEADER, p.build(), false});
        p = make_archive(members);
        p.dir_packed_crc = 1;
        c.push_back({"damaged directory", ORBA_ERR_DAMAGED_DIRECTORY, p.build(), false});
    }
    return c;
}

TEST(OpenSource, EveryCaseAtEveryOffsetFromMemoryAndPath) {
    const Key32 signer = pubkey_of(kTestKey);
    // Twelve cases at three offsets from two sources make 72 opens. Offset 1 puts the archive at
    // an odd position, and 4096 puts it well inside the file; the result must be the same as at
    // offset 0.
    for (const Case &c : cases())
        for (size_t offset : {size_t(0), size_t(1), size_t(4096)})
            for (Source src : {Source::Memory, Source::Path}) {
                SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(offset) +
                             (src == Source::Memory ? " from memory" : " by path"));
                // A new capture for each combination, so the errors examined below cannot stem
                // from an earlier open.
                LogCapture log;
                OpenResult r;
                const Bytes file = embed(c.archive, offset, c.tail);  // outlives the handle
                open_from(src, file, offset,
                          c.requireSigner ? signer.data() : nullptr, 0, r);
                EXPECT_EQ(r.err, c.want) << orba_error_name(r.err) << ": " << r.message;
                // Handle and code must agree: a handle comes back exactly when the code is
                // ORBA_ERR_OK.
                EXPECT_EQ(r.h != nullptr, c.want == ORBA_ERR_OK);
                if (c.want != ORBA_ERR_OK) {
                    // The message is the one logged last at error level.
                    ASSERT_FALSE(log.errors().empty());
                    EXPECT_EQ(log.errors().back(), r.message);
                    continue;
                }
                // Success has to overwrite the initial "unset" with an empty string, so a caller
                // can read the buffer without looking at the result first.
                EXPECT_STREQ(r.message, "");
                Bytes data;
                // Reading a member shows that the offset is applied to member data too, and not
                // just while the header and directory are parsed.
                ASSERT_TRUE(read_member(r.h, 0, data));
                EXPECT_EQ(data, sample_members()[0].data);
                EXPECT_EQ(orba_last_error(r.h), ORBA_ERR_OK);
            }
}

TEST(OpenSource, ArgumentsFilesAndMemory) {
    const Bytes good = make_archive(sample_members()).build();
    const Key32 signer = pubkey_of(kTestKey);
    LogCapture log;
    int32_t err = 0;
    EXPECT_EQ(orba_open_path(nullptr, 0, nullptr, &err), nullptr);
    EXPECT_EQ(err, ORBA_ERR_BAD_ARGUMENT);
    // A null pointer with a length of 10 is a bad argument, but a null pointer with length 0 is a
    // valid empty file, which is then too short to be an archive.
    EXPECT_EQ(orba_open_memory(nullptr, 10, 0, nullptr, &err), nullptr);
    EXPECT_EQ(err, ORBA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orba_open_memory(nullptr, 0, 0, nullptr, &err), nullptr);
    EXPECT_EQ(err, ORBA_ERR_TRUNCATED);
    orba_open_options o{};
    // Requiring a signer contradicts switching the signature check off. The pair is refused as a
    // bad argument, although this unsigned archive would otherwise give ORBA_ERR_NOT_SIGNED.
    o.signer = signer.data();
    EXPECT_EQ(orba_open_memory(good.data(), good.size(), ORBA_OPEN_NO_SIGNATURE_CHECK, &o, &err),
              nullptr);
    EXPECT_EQ(err, ORBA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orba_open_path("/nonexistent/orba/archive", 0, nullptr, &err), nullptr);
    EXPECT_EQ(err, ORBA_ERR_IO);
    EXPECT_EQ(orba_open_path("/", 0, nullptr, &err), nullptr);  // a folder reads as failing
    EXPECT_EQ(err, ORBA_ERR_IO);
    // An offset past the end, and err NULL.
    o = {};
    // The reset above also drops the signer, so the offset alone causes the failure. It lies ten
    // bytes past the last byte's end, which leaves nothing to read.
    o.offset = good.size() + 10;
    EXPECT_EQ(orba_open_memory(good.data(), good.size(), 0, &o, &err), nullptr);
    EXPECT_EQ(err, ORBA_ERR_TRUNCATED);
    // The error pointer is optional; the null handle still tells the caller that the open failed.
    EXPECT_EQ(orba_open_memory(good.data(), good.size(), 0, &o, nullptr), nullptr);
    // A one-byte message buffer gets the terminator only.
    char tiny[1] = {'x'};
    // The offset is still past the end, so the open fails and has a message to deliver, which is
    // cut to zero characters.
    o.message = tiny;
    o.message_size = 1;
    EXPECT_EQ(orba_open_memory(good.data(), good.size(), 0, &o, &err), nullptr);
    EXPECT_EQ(tiny[0], 0);
}

TEST(OpenSource, EveryFailedAllocationIsOutOfMemoryAndLeavesNothing) {
    const Bytes file = embed(make_archive(sample_members(), signed_by(kTestKey)).build(), 1);
    for (Source src : {Source::Memory, Source::Path})
        for (uint64_t k = 1;; k++) {
            CountingMemman mm;
            mm.fail_at = k;
            LogCapture log;
            OpenResult r;
            open_from(src, file, 1, nullptr, 0, r, mm.vfs());
            if (r.h) {
                // Closed by hand before counting, because an open handle holds allocations. The
                // close sets r.h to null, so the destructor of r has nothing left to close.
                orba_close_archive(&r.h);
                EXPECT_EQ(mm.live, 0);
                // Success at k = 3 or later means that at least two allocations were made and
                // failed in turn, so the loop has really tested something.
                EXPECT_GT(k, 2u);
                break;
            }
            EXPECT_EQ(r.err, ORBA_ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << r.message;
            // A failed open returns no handle to close, so it must itself release what it had
            // allocated before the failing request.
            EXPECT_EQ(mm.live, 0);
        }
}

// A stream that records its calls.
struct RecordingStream {
    orba_iostream s;
    Bytes data;
    int64_t pos = 0;
    std::vector<std::pair<char, int64_t>> calls;  // ('s', position) or ('r', length)
    explicit RecordingStream(Bytes d) : data(std::move(d)) {
        // The callbacks are plain functions without captures and find their object through udata.
        // The pointer ties the stream to this address, so the object must stay where it was
        // constructed.
        s.udata = this;
        s.seek = [](orba_iostream *io, int32_t p) -> int32_t {
            auto *self = static_cast<RecordingStream *>(io->udata);
            self->calls.push_back({'s', p});
            self->pos = p;
            return 0;
        };
        s.read = [](orba_iostream *io, void *buf, int32_t len) -> int32_t {
            auto *self = static_cast<RecordingStream *>(io->udata);
            // Recorded before the range check, so a read that fails is listed as well.
            self->calls.push_back({'r', len});
            // A read delivers the full length or fails without moving. With 100 bytes of data and
            // pos 95, a read of 8 would end at 103, so it returns -1 and pos stays 95.
            if (self->pos + len > int64_t(self->data.size())) return -1;
            std::memcpy(buf, self->data.data() + self->pos, size_t(len));
            self->pos += len;
            return 0;
        };
    }
};

TEST(OpenSource, AnUnsignedOpenSeeksOnceBeforeThePackedDirectory) {
    // Neither round verifies a signature: flags 0 is paired with an unsigned archive, and the flag
    // that skips the check with a signed one. That leaves a short, predictable run of calls at the
    // end.
    for (uint32_t flags : {0u, ORBA_OPEN_NO_SIGNATURE_CHECK}) {
        Layout l;
        const Bytes b = flags ? make_archive(sample_members(), signed_by(kTestKey)).build(&l)
                              : make_archive(sample_members()).build(&l);
        RecordingStream rs(b);
        orba_handle h = orba_open_archive(&rs.s, flags, nullptr);
        ASSERT_NE(h, nullptr);
        orba_close_archive(&h);
        // The last calls: to the directory header, read it, (unless the
        // signature check is off) to the archive's end and read the 8 bytes
        // a block index would start with, to the packed directory, read it;
        // never two seeks in a row.
        const bool probe = flags == 0;
        ASSERT_GE(rs.calls.size(), probe ? 6u : 4u);
        const size_t n = rs.calls.size();
        // Counted from the end, since the calls that read the main header come first and are not
        // examined. With the probe the tail is seek, read, seek, read, seek, read, so it starts at
        // n - 6; without it the middle pair is missing and the start is n - 4.
        EXPECT_EQ(rs.calls[n - (probe ? 6 : 4)], std::make_pair('s', int64_t(l.dirofs)));
        if (probe) {
            EXPECT_EQ(rs.calls[n - 4], std::make_pair('s', int64_t(l.end)));
            EXPECT_EQ(rs.calls[n - 3], std::make_pair('r', int64_t(8)));
        }
        EXPECT_EQ(rs.calls[n - 2], std::make_pair('s', int64_t(l.dir_data)));
        EXPECT_EQ(rs.calls[n - 1], std::make_pair('r', int64_t(l.dir_len)));
        // Starts at 1 because each call is compared with the one before it. Two seeks in a row
        // would mean that the first was wasted.
        for (size_t i = 1; i < n; i++)
            EXPECT_FALSE(rs.calls[i].first == 's' && rs.calls[i - 1].first == 's') << i;
    }
}

TEST(OpenSource, ReadFailuresKeepTheirReasonOnTheHandleAndTheContext) {
    Layout l;
    Bytes b = make_archive(sample_members()).build(&l);
    // An unsigned open does not examine member data, so the archive still opens and the damage
    // shows when the chunk is read.
    b[l.records[0] + 9] ^= 0x44;  // the text's first chunk
    LogCapture log;
    OpenResult r;
    open_from(Source::Memory, b, 0, nullptr, 0, r);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(orba_last_error(r.h), ORBA_ERR_OK);
    // A handle without a failure gives an empty string and not null, so the result can be printed
    // as it is.
    EXPECT_STREQ(orba_last_error_message(r.h), "");
    Bytes data;
    EXPECT_FALSE(read_member(r.h, 0, data));
    EXPECT_EQ(orba_last_error(r.h), ORBA_ERR_DAMAGED_DATA);
    EXPECT_EQ(log.errors().back(), orba_last_error_message(r.h));

    // The context reads through a stream of its own over the same damaged bytes, and keeps its own
    // reason apart from the handle's.
    MemIStream s(b);
    orba_read_context *ctx = orba_open_read_context(r.h, s.is(), 2);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(orba_read_context_error(ctx), ORBA_ERR_OK);
    uint8_t buf[100];
    // A good read comes first to show that damage in member 0 does not stop reads of member 1.
    EXPECT_EQ(orba_pread(ctx, 1, 0, buf, 100), 100);  // an intact member
    EXPECT_EQ(orba_pread(ctx, 0, 0, buf, 100), -1);
    EXPECT_EQ(orba_read_context_error(ctx), ORBA_ERR_DAMAGED_DATA);
    EXPECT_EQ(log.errors().back(), orba_read_context_error_message(ctx));
    // There is no member 99. The new reason replaces ORBA_ERR_DAMAGED_DATA, so the context reports
    // its latest failure and not its first.
    EXPECT_EQ(orba_pread(ctx, 99, 0, buf, 1), -1);
    EXPECT_EQ(orba_read_context_error(ctx), ORBA_ERR_BAD_ARGUMENT);
    // Makes the stream's next seek fail. Position 65536 is the first byte of member 1's second
    // chunk, which the earlier read of bytes 0 to 99 did not need, so this read has to go to the
    // stream.
    s.fail_seek_at = s.seeks + 1;
    EXPECT_EQ(orba_pread(ctx, 1, 65536, buf, 1), -1);
    EXPECT_EQ(orba_read_context_error(ctx), ORBA_ERR_IO);
    orba_close_read_context(&ctx);

    // No file was opened as 77. The handle still held ORBA_ERR_DAMAGED_DATA from the failed read
    // above, and this failure replaces it.
    EXPECT_EQ(orba_read(r.h, 77, buf, 1), -1);
    EXPECT_EQ(orba_last_error(r.h), ORBA_ERR_BAD_ARGUMENT);
    // Without a handle there is nowhere to keep a reason, so the query itself answers with a bad
    // argument and an empty message.
    EXPECT_EQ(orba_last_error(nullptr), ORBA_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(orba_last_error_message(nullptr), "");
    EXPECT_EQ(orba_read_context_error(nullptr), ORBA_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(orba_read_context_error_message(nullptr), "");
}

TEST(OpenSource, AFileChangedAfterTheSignatureCheckReadsAsChanged) {
    const Bytes b = make_archive(sample_members(), signed_by(kTestKey)).build();
    // Unlike in open_from, the file keeps its name while the handle is open, because it is written
    // again by path below.
    TempFile t(b);
    LogCapture log;
    int32_t err = 0;
    orba_handle h = orba_open_path(t.path.c_str(), 0, nullptr, &err);
    ASSERT_NE(h, nullptr);
    Bytes changed = b;
    // Flips the lowest bit of bytes 200 to 59999. The size and the first 200 bytes stay as they
    // were, so the file differs in content alone.
    for (size_t i = 200; i < 60000; i++) changed[i] ^= 1;
    // Mode r+b writes into the existing file without emptying it or making a new one, so the open
    // handle sees the changed bytes.
    FILE *f = std::fopen(t.path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(changed.data(), 1, changed.size(), f), changed.size());
    // Closing flushes the stdio buffer; before that, part of the change might not have reached the
    // file that the handle reads.
    std::fclose(f);
    Bytes data;
    EXPECT_FALSE(read_member(h, 0, data));
    // The signature matched these bytes at open, so a mismatch now means that the file was altered
    // since, which is reported apart from ORBA_ERR_DAMAGED_DATA.
    EXPECT_EQ(orba_last_error(h), ORBA_ERR_CHANGED);
    orba_close_archive(&h);
}

TEST(ErrorSpace, EveryCodeHasItsOwnName) {
    const int32_t codes[] = {ORBA_ERR_OK,           ORBA_ERR_BAD_ARGUMENT,     ORBA_ERR_OUT_OF_MEMORY,
                             ORBA_ERR_IO,           ORBA_ERR_TRUNCATED,        ORBA_ERR_NOT_ARCHIVE,
                             ORBA_ERR_DAMAGED_HEADER, ORBA_ERR_DAMAGED_DIRECTORY,
                             ORBA_ERR_DAMAGED_DATA, ORBA_ERR_SIGNATURE_INVALID, ORBA_ERR_NOT_SIGNED,
                             ORBA_ERR_OTHER_SIGNER, ORBA_ERR_CHANGED,          ORBA_ERR_NOT_FOUND};
    std::set<std::string> names;
    for (int32_t c : codes) {
        EXPECT_STRNE(orba_error_name(c), "unknown") << c;
        // A set drops duplicates, so two codes sharing a name would leave it smaller than the
        // array. A new code has to be added to the array by hand to be covered.
        names.insert(orba_error_name(c));
    }
    EXPECT_EQ(names.size(), std::size(codes));
    EXPECT_STREQ(orba_error_name(ORBA_ERR_SIGNATURE_INVALID), "signature_invalid");
    // Values outside the ORBA_ERR_ codes, such as the general failure code and a positive number,
    // get a fixed string and not null.
    EXPECT_STREQ(orba_error_name(ORBA_E_FAIL), "unknown");
    EXPECT_STREQ(orba_error_name(1), "unknown");
}

TEST(Stat, MatchesTheQueriesAndPackedSizeLeavesOutTheRecordCrc) {
    const auto members = sample_members();
    for (bool fat : {false, true}) {
        MemberOptions mo;
        mo.fat = fat;
        Opened o(make_archive(members, mo).build());
        ASSERT_NE(o.h, nullptr);
        for (orba_fidx i = 0; i < members.size(); i++) {
            orba_stat_info st{};
            ASSERT_EQ(orba_stat(o.h, members[i].name.c_str(), &st), ORBA_ERR_OK);
            EXPECT_EQ(st.index, i);
            EXPECT_EQ(st.size, members[i].data.size());
            EXPECT_EQ(st.crc32, orba_get_fcrc32(o.h, i));
            EXPECT_EQ(st.mtime, members[i].mtime);
            EXPECT_STREQ(st.name, members[i].name.c_str());
            EXPECT_STREQ(st.group, members[i].group.c_str());
            uint64_t packed = 0;
            for (orba_uint k = 0; k < orba_uint(orba_get_file_chunk_count(o.h, i)); k++) {
                orba_uint stored = 0;
                ASSERT_EQ(orba_get_file_chunk_size(o.h, i, k, &stored, nullptr, nullptr), 0);
                // The stored size of a chunk includes its four-byte CRC. A 65537-byte member
                // stored raw has chunks of 65540 and 5 bytes, and its packed size is 65536 + 1 =
                // 65537.
                packed += stored - 4;
            }
            EXPECT_EQ(st.packed_size, packed);
            EXPECT_EQ(st.chunk_count, orba_uint(orba_get_file_chunk_count(o.h, i)));
        }
        orba_stat_info st{};
        // A marker to show that a failed lookup leaves the caller's struct untouched.
        st.size = 77;
        EXPECT_EQ(orba_stat(o.h, "no/such", &st), ORBA_ERR_NOT_FOUND);
        EXPECT_EQ(st.size, 77u);
        EXPECT_EQ(orba_last_error(o.h), ORBA_ERR_NOT_FOUND);
        // Lookup drops the leading "/" and "./" and ignores case, so this finds the readme.
        EXPECT_EQ(orba_stat(o.h, "/./DOCS/README.TXT", &st), ORBA_ERR_OK);
        EXPECT_EQ(orba_stat_index(o.h, 3, &st), ORBA_ERR_NOT_FOUND);
        EXPECT_EQ(orba_stat(o.h, nullptr, &st), ORBA_ERR_BAD_ARGUMENT);
        EXPECT_EQ(orba_stat(o.h, "empty", nullptr), ORBA_ERR_BAD_ARGUMENT);
        EXPECT_EQ(orba_stat(nullptr, "empty", &st), ORBA_ERR_BAD_ARGUMENT);
    }
}

using Listing = std::vector<std::string>;  // "d:name" or "f:name"

// Builds the string from the given length, so the name need not end with a zero byte. Returning 0
// lets the listing go on.
int32_t collect(void *udata, const char *name, orba_uint len, int32_t is_folder, orba_fidx) {
    static_cast<Listing *>(udata)->push_back((is_folder ? "d:" : "f:") + std::string(name, len));
    return 0;
}

TEST(ListDir, EntriesOnceInArchiveOrder) {
    // The names overlap on purpose: folders that differ in case alone, in ASCII and beyond it, and
    // "docs" as both a folder and a file.
    std::vector<Member> m;
    for (const char *n : {"docs/readme.txt", "top", "docs/a/x", "Docs/A/y", "a/b/c", "docs/b",
                          "docs/Ä/1", "docs/ä/2", "docs"})
        m.push_back(Member(n, {}));
    Opened o(make_archive(m).build());
    ASSERT_NE(o.h, nullptr);
    // A folder appears once, where its first member stands and in that member's spelling:
    // "docs/a/x" gives "d:a" and "Docs/A/y" adds nothing. A file named like a folder is an entry
    // of its own. "doc" is not found because a folder has to match up to a slash, and "top"
    // because it is a file.
    const struct {
        const char *folder;
        int32_t ret;
        Listing want;
    } table[] = {
        {"", 4, {"d:docs", "f:top", "d:a", "f:docs"}},
        {"/", 4, {"d:docs", "f:top", "d:a", "f:docs"}},
        {"docs", 4, {"f:readme.txt", "d:a", "f:b", "d:Ä"}},
        {"./DOCS//", 4, {"f:readme.txt", "d:a", "f:b", "d:Ä"}},
        {"docs/a", 2, {"f:x", "f:y"}},
        {"a", 1, {"d:b"}},
        {"a/b", 1, {"f:c"}},
        {"top", ORBA_ERR_NOT_FOUND, {}},
        {"doc", ORBA_ERR_NOT_FOUND, {}},
        {"nothing/here", ORBA_ERR_NOT_FOUND, {}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.folder);
        Listing got;
        EXPECT_EQ(orba_list_dir(o.h, t.folder, collect, &got), t.ret);
        EXPECT_EQ(got, t.want);
    }
    // The callback stops the listing; the stopping entry counts.
    int seen = 0;
    EXPECT_EQ(orba_list_dir(o.h, "docs",
                            [](void *u, const char *, orba_uint, int32_t, orba_fidx) -> int32_t {
                                // Returns 0 for the first entry and 1 for the second, so the
                                // listing ends with a count of 2 out of the 4 entries in "docs".
                                return ++*static_cast<int *>(u) == 2;
                            },
                            &seen),
              2);
    EXPECT_EQ(orba_list_dir(o.h, nullptr, collect, &seen), ORBA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orba_list_dir(o.h, "", nullptr, &seen), ORBA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orba_list_dir(nullptr, "", collect, &seen), ORBA_ERR_BAD_ARGUMENT);

    CountingMemman mm;
    Opened om(make_archive(m).build(), 0, mm.vfs());
    ASSERT_NE(om.h, nullptr);
    // Set after the open, so the archive opens normally and allocations fail from the next one on.
    mm.fail_from = mm.attempts + 1;
    Listing got;
    LogCapture log;
    // "docs" has subfolders, and reporting each once takes an allocated table of those already
    // seen.
    EXPECT_EQ(orba_list_dir(om.h, "docs", collect, &got), ORBA_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(orba_last_error(om.h), ORBA_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(orba_list_dir(om.h, "docs/a", collect, &got), 2);  // files only: no table
}

TEST(SplitName, Components) {
    const struct {
        const char *name;
        Listing want;
    } table[] = {
        {"a/bb/ccc", {"a", "bb", "ccc"}}, {"file", {"file"}}, {"", {}},
        {"/x//y/", {"x", "y"}},           {"ä/ö", {"ä", "ö"}},
    };
    for (const auto &t : table) {
        orba_uint start[8], len[8];
        // The positions and lengths count bytes and point into the name, which is not copied or
        // changed. "/x//y/" gives starts 1 and 4 with length 1 each, as empty components are
        // skipped; in UTF-8 "ä/ö" gives starts 0 and 3 with length 2.
        const orba_uint n = orba_split_name(t.name, start, len, 8);
        Listing got;
        for (orba_uint k = 0; k < n; k++) got.push_back(std::string(t.name + start[k], len[k]));
        EXPECT_EQ(got, t.want) << t.name;
    }
    orba_uint start[1], len[1];
    // The result is the full number of components even when the arrays hold fewer, so a caller
    // must limit its loop to the capacity it passed. With capacity 0 and null arrays the call just
    // counts.
    EXPECT_EQ(orba_split_name("a/b/c", start, len, 1), 3u);
    EXPECT_EQ(start[0], 0u);
    EXPECT_EQ(len[0], 1u);
    EXPECT_EQ(orba_split_name("a/b/c", nullptr, nullptr, 0), 3u);
    EXPECT_EQ(orba_split_name(nullptr, nullptr, nullptr, 0), 0u);
}

}  // namespace
