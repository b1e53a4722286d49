// SPDX-License-Identifier: BSD-2-Clause
// The writer under a sequence of calls decoded from the input, with failing
// streams and memory managers. Nothing may crash or leak; once an archive
// has entered the error state every call must say so; and whenever the
// finish reports success the reader must open the result and return exactly
// the bytes that were written, member by member.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"
#include "fuzz_support.h"
#include "lz_pack.h"
#include "orba/orbawrite.h"
#include "test_support.h"
#include "test_keys.h"

using namespace orbafuzz;

namespace {

// Drives the ORBA writer with calls chosen by input bytes, keeps a model of every member beside it
// and stops on any disagreement. A Session creates the archive, perhaps with one armed fault, then
// runs one operation per opcode byte. Each operation checks its result against the sticky errored_
// flag and the model, and members move from open_ to registered_ when they are registered. At the
// end the archive is either freed or finished, and a finished one is read back and compared with
// registered_.
constexpr size_t kBudget = 640 * 1024;  // data bytes per input, to keep runs fast

// Names whose stored form is known; null where the writer must refuse them.
struct NameCase {
    const char *given;
    const char *stored;
};
// Only a leading "./" is dropped, so "a/./b" stays as it is. The non-ASCII literals are split
// because a hex escape would otherwise take the following e or E as another digit.
const NameCase kNames[] = {
    {"a", "a"},
    {"dir/b.txt", "dir/b.txt"},
    {"Dir/B.TXT", "Dir/B.TXT"},
    {"/abs/c", "abs/c"},
    {"\\win\\path.bin", "win/path.bin"},
    {"./rel//x", "rel/x"},
    {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
    {"STRA\xE1\xBA\x9E" "E", "STRA\xE1\xBA\x9E" "E"},
    {"a/./b", "a/./b"},
    {"bad\tname", nullptr},
    {"a/../b", nullptr},
    {"..", nullptr},
    {"tail/", nullptr},
    {"\xE3\x81\x82", nullptr},
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
// The last group holds a control character, and op_create fails if the writer accepts it.
const char *const kGroups[] = {nullptr, "", "Music", "music", "\x01"};

const uint8_t *const kKey = orbatest::kTestKey.data();

// The model of one member. For an ordinary member data grows with each write and chunked trails it
// until a flush. For a raw member data is fixed at creation and chunked advances with each
// accepted record, possibly past the end of data.
struct Member {
    int32_t fd = -1;
    bool raw = false;
    bool flushed = false;
    std::string stored;      // expected name; empty when unknown
    Bytes data;              // everything written (for a raw member: its plan)
    size_t chunked = 0;      // bytes already out in chunk records
    uint32_t chunks = 0;
    uint32_t raw_crc = 0;
    bool raw_faithful = true;  // raw records match the plan exactly
};

// The default kind repeats a block of at most 37 random bytes: n = 100 gives the block twice and
// then its first 26 bytes.
Bytes make_data(size_t n, uint8_t kind, uint32_t seed) {
    switch (kind % 4) {
    case 0: return Bytes(n, uint8_t(seed));
    case 1: return orbatest::text_bytes(n, seed);
    case 2: return orbatest::random_bytes(n, seed);
    default: {
        Bytes b = orbatest::random_bytes(std::min<size_t>(n, 37), seed);
        Bytes out(n);
        for (size_t i = 0; i < n; i++) out[i] = b.empty() ? 0 : b[i % b.size()];
        return out;
    }
    }
}

// The memory stream's own operations, wrapped so that the writer is held to
// the stream contract: no negative position, no empty write or read.
orbawr_ostream g_mem_ops;
// Calls the saved function, since s->seek now points here and would recurse.
int32_t strict_seek(orbawr_ostream *s, int32_t pos) {
    if (pos < 0) fail("writer seeks to a negative position");
    return g_mem_ops.seek(s, pos);
}
int32_t strict_write(orbawr_ostream *s, const void *buf, int32_t n) {
    if (n < 1 || !buf) fail("writer makes an empty write");
    return g_mem_ops.write(s, buf, n);
}
int32_t strict_read(orbawr_ostream *s, void *buf, int32_t n) {
    if (n < 1 || !buf) fail("writer makes an empty read");
    return g_mem_ops.read(s, buf, n);
}

// One fuzz run: the writer's handle, its stream and memory manager, and the model. wad_ is set
// only between a successful create_archive and the finish or free that must null it.
class Session {
public:
    explicit Session(Input &in) : in_(in) {
        // The copy must come before the three assignments; afterwards it would save the wrappers
        // themselves and they would call each other without end.
        g_mem_ops = os_.s;
        os_.s.seek = strict_seek;
        os_.s.write = strict_write;
        os_.s.read = strict_read;
    }
    void run();

private:
    Input &in_;
    orbatest::CountingMemman mm_;
    orbatest::MemOStream os_;
    bool use_mm_ = true;
    bool sign_ = false;
    orbawr_archive *wad_ = nullptr;
    bool errored_ = false;
    size_t budget_ = kBudget;
    std::vector<Member> open_;
    // Kept in registration order, which verify relies on as the file index order.
    std::vector<Member> registered_;
    int32_t last_ = 0;  // result of the last call

    // A threshold of 0 means the fault is not armed. Otherwise it counts as fired once the counter
    // reaches it: with fail_write_at = 3, two writes give false and the third gives true.
    bool fault_fired() const {
        return (mm_.fail_at && mm_.attempts >= mm_.fail_at) ||
               (os_.fail_write_at && os_.writes >= os_.fail_write_at) ||
               (os_.fail_seek_at && os_.seeks >= os_.fail_seek_at) ||
               (os_.fail_tell_at && os_.tells >= os_.fail_tell_at) ||
               (os_.fail_read_at && os_.reads >= os_.fail_read_at);
    }
    // Codes that put the archive into the error state for good.
    void note(int32_t rc) {
        last_ = rc;
        // Only these codes are sticky. Others, such as ORBAWR_E_NO_SUCH_FD, reject one call and
        // leave the archive usable, so errored_ must not be set for them.
        if (rc == ORBAWR_E_NOMEM || rc == ORBAWR_E_STREAM || rc == ORBAWR_E_FILE_TOO_BIG ||
            rc == ORBAWR_E_TOO_MANY_CHUNKS || rc == ORBAWR_E_ERRORED)
            errored_ = true;
        if (errored_ && !orbawr_is_error(wad_)) fail("error code without the error state");
    }
    // Has to run before note(rc). The call that first hits a fault returns its own code, and if
    // note had already set errored_, this check would wrongly demand ORBAWR_E_ERRORED from it.
    void expect_errored(int32_t rc) {
        if (errored_ && rc != ORBAWR_E_ERRORED) fail("errored archive accepted a call");
    }
    int32_t pick_fd();
    Member *find(int32_t fd);
    void op_create(bool raw);
    void op_write();
    void op_flush(bool reg);
    void op_raw_chunk();
    void op_query();
    void op_misuse();
    bool create_archive();
    void finish();
    void verify(const Bytes &archive);
};

bool Session::create_archive() {
    uint8_t opt = in_.u8();
    uint8_t fault = in_.u8();
    uint8_t at = in_.u8();
    use_mm_ = !(opt & 0x80);
    sign_ = opt & 1;
    // At most one fault is armed per run. The top three bits of fault choose it, and values 0 to 2
    // or at = 0 choose none: fault 0x80 with at 5 sets fail_write_at to 5.
    if (at) {
        switch (fault >> 5) {
        case 3: mm_.fail_at = at; break;
        case 4: os_.fail_write_at = at; break;
        case 5: os_.fail_seek_at = at; break;
        case 6: os_.fail_tell_at = at; break;
        case 7: os_.fail_read_at = at; break;
        default: break;
        }
    }
    if (!use_mm_) mm_.fail_at = 0;
    std::string author = (opt & 4) ? "An Author" : "";
    std::string title = (opt & 8) ? std::string(127, 'T') : "";
    std::string comment;
    if (opt & 0x10) comment = "one line\n\tand another";
    if (opt & 0x20) {
        Bytes t = orbatest::text_bytes(3000, opt);
        comment.assign(t.begin(), t.end());
    }
    uint8_t pub[32];
    // Starts nonzero so that a successful creation which never stores 0 is caught below.
    int32_t err = 1;
    wad_ = orbawr_new_archive(use_mm_ ? mm_.wr() : nullptr, os_.os(),
                              (opt & 4) ? author.c_str() : nullptr,
                              (opt & 8) ? title.c_str() : nullptr,
                              comment.empty() ? nullptr : comment.c_str(),
                              sign_ ? 0 : ORBAWR_NEW_DONT_SIGN, kKey, pub, &err);
    if (!wad_) {
        if (err == 0) fail("creation failed with code 0");
        // All arguments are meant to be acceptable, so only a fault that was reached excuses a
        // null handle.
        if (!fault_fired()) fail("creation failed without a fault");
        return false;
    }
    if (err != 0) fail("creation succeeded with a code");
    if (opt & 2) orbawr_force_fat(wad_);
    return true;
}

// Mostly picks an open member: v = 7 with three open gives open_[1]. 0xF8 to 0xFE pick a
// registered one, 0xFF gives -1, and whatever is left takes an arbitrary non-negative number from
// the input. That number may happen to be open, so callers go through find.
int32_t Session::pick_fd() {
    uint8_t v = in_.u8();
    if (v < 0xF0 && !open_.empty()) return open_[v % open_.size()].fd;
    if (v == 0xFF) return -1;
    if (v >= 0xF8 && !registered_.empty()) return registered_[v % registered_.size()].fd;
    return int32_t(in_.u32() & 0x7FFFFFFF);
}

// Searches open members only, so a registered descriptor gives null and the callers expect
// ORBAWR_E_NO_SUCH_FD. The pointer is into open_ and dies when that vector grows or erases.
Member *Session::find(int32_t fd) {
    for (Member &m : open_)
        if (m.fd == fd) return &m;
    return nullptr;
}

void Session::op_create(bool raw) {
    uint8_t v = in_.u8();
    uint8_t g = in_.u8();
    std::string given;
    const char *stored = nullptr;
    // With 14 table names, v below 112 selects one of them, 112 to 239 builds names such as
    // "m112.bin", and 240 upwards takes text from the input, whose stored form is unknown.
    if (v < kNameCount * 8) {
        given = kNames[v % kNameCount].given;
        stored = kNames[v % kNameCount].stored;
    } else if (v < 0xF0) {
        given = "m" + std::to_string(v) + ".bin";
        stored = given.c_str();
    } else {
        given = in_.cstr(300);
    }
    std::string stored_name = stored ? stored : "";
    const char *group = kGroups[g % 5];
    int32_t fd;
    Member m;
    if (raw) {
        size_t n = std::min<size_t>(size_t(in_.u16()) * ((g & 0x80) ? 4 : 1), budget_);
        budget_ -= n;
        m.data = make_data(n, g >> 3, in_.u8());
        m.raw = true;
        m.raw_crc = orba_crc32(m.data.data(), uint32_t(m.data.size()));
        // The flipped value is kept in the model too, because verify expects the reader to report
        // exactly the CRC that was passed in.
        if (g & 0x40) m.raw_crc ^= 1;  // a wrong whole-member CRC is stored as given
        fd = orbawr_create_raw_file(wad_, given.c_str(), group, m.raw_crc, 1000 + v);
    } else {
        // Gives levels -2 to 3: g = 0xA0 yields 5 - 2 = 3, while g = 0xE0 yields 7 % 6 - 2 = -1.
        int32_t level = int32_t(g >> 5) % 6 - 2;
        fd = orbawr_create_file(wad_, level, given.c_str(), group, uint64_t(v) << 33);
    }
    expect_errored(fd);
    // A refusal is tolerated for any name and adds nothing to the model; only the acceptance of a
    // known bad name or group is a failure.
    if (fd < 0) {
        note(fd);
        return;
    }
    last_ = 0;
    if (group && group[0] == '\x01') fail("bad group name accepted");
    if (given.size() > 0 && v < kNameCount * 8 && !stored) fail("bad name accepted");
    // Compared with open members only, so a number may come back once its member is registered.
    if (find(fd)) fail("descriptor of an open member given out again");
    m.fd = fd;
    m.stored = stored_name;
    open_.push_back(std::move(m));
}

void Session::op_write() {
    int32_t fd = pick_fd();
    uint8_t k = in_.u8();
    size_t n = std::min<size_t>(size_t(in_.u16()) * ((k & 0x80) ? 4 : 1), budget_);
    budget_ -= n;
    Bytes d = make_data(n, k, in_.u8());
    Member *m = find(fd);
    int32_t rc = orbawr_write(wad_, fd, d.data(), int32_t(n));
    expect_errored(rc);
    note(rc);
    // From here on the archive can't finish, so the model is no longer kept up to date.
    if (errored_) return;
    if (!m) {
        if (rc != ORBAWR_E_NO_SUCH_FD) fail("write to an unknown descriptor");
        return;
    }
    if (m->flushed || m->raw) {
        if (rc != ORBAWR_E_WRONG_STATE) fail("write to a flushed or raw member");
        return;
    }
    if (rc != 0) fail("write failed on a live archive");
    m->data.insert(m->data.end(), d.begin(), d.end());
    // Full chunks are expected to leave at once, counted from the total and not per write: 150000
    // bytes make 2 chunks with 131072 bytes out and 18928 still waiting.
    m->chunked = m->data.size() / 65536 * 65536;
    m->chunks = uint32_t(m->data.size() / 65536);
}

void Session::op_flush(bool reg) {
    int32_t fd = pick_fd();
    Member *m = find(fd);
    int32_t rc = reg ? orbawr_register_file(wad_, fd) : orbawr_flush_file(wad_, fd);
    expect_errored(rc);
    note(rc);
    if (errored_) return;
    if (!m) {
        if (rc != ORBAWR_E_NO_SUCH_FD) fail("flush of an unknown descriptor");
        return;
    }
    if (rc != 0) fail("flush failed on a live archive");
    // The waiting tail becomes one short last chunk. An empty member, a size that is a multiple of
    // 65536 or a second flush adds none.
    if (!m->raw && !m->flushed && m->data.size() > m->chunked) {
        m->chunked = m->data.size();
        m->chunks++;
    }
    // Closing a raw member before its whole plan is out leaves data that can't match, so verify
    // must not compare it.
    if (m->raw && m->chunked != m->data.size()) m->raw_faithful = false;
    m->flushed = true;
    if (reg) {
        // The member is moved out before the erase, which shifts later elements into its place; m
        // must not be used after that.
        registered_.push_back(std::move(*m));
        open_.erase(open_.begin() + (m - open_.data()));
    }
}

// The next chunk of a raw member's plan, as a stored or packed record; now and
// then a record that does not match the plan.
void Session::op_raw_chunk() {
    int32_t fd = pick_fd();
    uint8_t k = in_.u8();
    Member *m = find(fd);
    Bytes rec(4);
    uint32_t upk = 1;
    int32_t packed = 0;
    if (m && m->raw && m->chunked < m->data.size()) {
        upk = uint32_t(std::min<size_t>(65536, m->data.size() - m->chunked));
        const uint8_t *src = m->data.data() + m->chunked;
        orba_store_le32(rec.data(), orba_crc32(src, upk));
        Bytes p(65536);
        int32_t ps = (k & 1) ? orba::lz_pack_literals(src, int32_t(upk), p.data(), 65535) : -1;
        // The packed form is used only when it is no longer than the raw bytes; otherwise the
        // record stays raw with packed = 0.
        if (ps > 0 && uint32_t(ps) <= upk) {
            rec.insert(rec.end(), p.begin(), p.begin() + ps);
            packed = 1;
        } else {
            rec.insert(rec.end(), src, src + upk);
        }
    } else {
        // Without a plan to follow, the record is filler: 4 CRC bytes and k + 1 payload bytes, all
        // zero. The payload is never empty, so the modulus below is never zero.
        rec.resize(5 + k);
        upk = 1 + k;
    }
    bool faithful = !(k & 0x80);
    // Changes one payload bit and leaves the CRC field alone. The writer is still expected to
    // accept the record.
    if (!faithful) rec[4 + k % (rec.size() - 4)] ^= 0x40;
    int32_t rc = orbawr_write_raw_chunk(wad_, fd, rec.data(), uint32_t(rec.size()), upk, packed);
    expect_errored(rc);
    note(rc);
    if (errored_) return;
    if (!m) {
        if (rc != ORBAWR_E_NO_SUCH_FD) fail("raw chunk for an unknown descriptor");
        return;
    }
    if (!m->raw || m->flushed) {
        if (rc != ORBAWR_E_WRONG_STATE) fail("raw chunk for a member that takes none");
        return;
    }
    if (rc != 0) fail("raw chunk failed on a live archive");
    // Filler sent to a raw member whose plan is used up also lands here, as chunked is already at
    // or beyond the data size.
    if (!faithful || m->chunked + upk > m->data.size()) m->raw_faithful = false;
    m->chunked += upk;
    m->chunks++;
}

void Session::op_query() {
    int32_t fd = pick_fd();
    Member *m = find(fd);
    uint32_t us = orbawr_get_file_unpacked_size(wad_, fd);
    uint32_t cc = orbawr_get_file_chunk_count(wad_, fd);
    (void)orbawr_get_file_packed_size(wad_, fd);
    if (errored_ || !m) {
        if (us != 0xFFFFFFFFu || cc != 0xFFFFFFFFu) fail("sizes of an unknown member");
        return;
    }
    // Sizes cover only what is already out in chunks, not bytes still waiting for a flush. A raw
    // member that left its plan is not compared.
    if (m->raw_faithful && (us != m->chunked || cc != m->chunks)) fail("member sizes so far");
    if (orbawr_is_valid_dir(wad_) != (orbawr_check_dir(wad_) == 0)) fail("directory checks differ");
}

// Calls that break the rules: a negative count, a null buffer.
void Session::op_misuse() {
    int32_t fd = pick_fd();
    uint8_t k = in_.u8();
    int32_t rc;
    // Only the empty write has a fixed result, success on an open ordinary member. The model is
    // not changed by any of the three, so bytes taken by mistake would show up later as a size or
    // data difference.
    switch (k % 3) {
    case 0: rc = orbawr_write(wad_, fd, nullptr, 0); break;
    case 1: rc = orbawr_write(wad_, fd, "x", -1); break;
    default: rc = orbawr_write(wad_, fd, nullptr, 10); break;
    }
    expect_errored(rc);
    note(rc);
    if (k % 3 == 0 && !errored_ && find(fd) && !find(fd)->flushed && !find(fd)->raw && rc != 0)
        fail("empty write refused");
}

void Session::run() {
    if (!create_archive()) {
        if (use_mm_ && mm_.live != 0) fail("failed creation leaked");
        return;
    }
    while (in_.left() > 0) {
        uint8_t op = in_.u8();
        switch (op % 9) {
        case 0: op_create(false); break;
        case 1: op_create(true); break;
        case 2: case 3: op_write(); break;
        case 4: op_flush(false); break;
        case 5: op_flush(true); break;
        case 6: op_raw_chunk(); break;
        case 7: op_query(); break;
        default: op_misuse(); break;
        }
        // The operation runs first: 0xFF is 3 modulo 9, so one more write happens before the loop
        // ends.
        if (op == 0xFF) break;  // free without finishing
    }
    // The free path needs input left over. If the write after a 0xFF used up the last bytes, the
    // archive is finished as usual.
    if (in_.left() == 0 && wad_) {
        finish();
    } else {
        orbawr_free_archive(&wad_);
        if (wad_) fail("free left the pointer");
    }
    // Counted only when the writer was given mm_, and only after finish or free, when every block
    // should be back.
    if (use_mm_ && mm_.live != 0) fail("writer leaked");
}

void Session::finish() {
    // Register what is still open, in the order it was created, so that
    // most inputs reach a complete archive.
    while (!open_.empty() && !errored_) {
        int32_t rc = orbawr_register_file(wad_, open_.front().fd);
        note(rc);
        if (rc != 0) break;
        Member m = std::move(open_.front());
        open_.erase(open_.begin());
        // Repeats the accounting of op_flush, since this registration bypasses it.
        if (!m.raw && !m.flushed && m.data.size() > m.chunked) m.chunks++;
        if (m.raw && m.chunked != m.data.size()) m.raw_faithful = false;
        m.chunked = m.data.size();
        registered_.push_back(std::move(m));
    }
    int32_t rc = orbawr_write_directory(&wad_);
    if (verbose())
        std::fprintf(stderr, "writer_fuzz: %zu members, finish %d, %zu bytes\n",
                     registered_.size(), rc, os_.data.size());
    if (wad_) fail("finish left the pointer");
    if (errored_ && rc != ORBAWR_E_ERRORED) fail("errored archive finished");
    // The output of a failed finish may be cut off anywhere. It is given to the reader only to see
    // that it copes, so the result is ignored; closing a null handle is allowed.
    if (rc != 0) {
        orbatest::MemIStream is(os_.data);
        orba_handle h = orba_open_archive(is.is(), 0, nullptr);
        orba_close_archive(&h);
        return;
    }
    // A fault that fired must surface by now, as a success would hide lost output or memory.
    if (fault_fired()) fail("finish succeeded after a failed call of the stream or memory");
    if (registered_.empty()) fail("archive without members finished");
    verify(os_.data);
}

void Session::verify(const Bytes &archive) {
    for (const Member &m : registered_)
        if (m.raw && !m.raw_faithful) return;  // the writer takes raw records on trust
    orbatest::MemIStream is(archive);
    orbatest::CountingMemman rmm;
    // Flags of 0 keep the signature and CRC checks on, and the separate manager lets the reader's
    // own leaks be counted.
    orba_handle h = orba_open_archive(is.is(), 0, rmm.vfs());
    if (!h) fail("the reader refuses a finished archive");
    if (orba_is_authenticated(h) != int32_t(sign_)) fail("signature state");
    if (orba_get_archive_file_count(h) != registered_.size()) fail("member count");
    read_members(h, {4096, 1, 70000}, [&](uint32_t fidx, const Bytes &data, bool complete) {
        const Member &m = registered_[fidx];
        if (!complete) fail("a member of a finished archive does not read");
        if (data != m.data) fail("member data differs from what was written");
        uint32_t crc = m.raw ? m.raw_crc : orba_crc32(m.data.data(), uint32_t(m.data.size()));
        if (orba_get_fcrc32(h, fidx) != crc) fail("member CRC-32");
        // Names taken from input text have no known stored form and are skipped.
        if (!m.stored.empty() && m.stored != orba_get_file_name(h, fidx)) fail("member name");
    });
    // Must come before the leak check, as the handle holds its memory until it is closed.
    orba_close_archive(&h);
    if (rmm.live != 0) fail("reader leaked");
}

}  // namespace

// Each input gets a new Session, so no handle, model or armed fault carries over to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    Session(in).run();
    return 0;
}
