// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes as an archive served by arcmount's request handlers, and
// arbitrary requests against it: lookups, attributes, listings, extended
// attributes, opens and reads, as FUSE would pass them, without a kernel.
// Every read must give exactly what the archive handle's own orba_read
// gives at that place, or fail with EIO where orba_read fails.
//
// Input: options, request count, 8 bytes per request, then the archive.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "arcmount.h"
#include "fuzz_support.h"

using namespace arcmount;

using namespace orbafuzz;

namespace {

void ignore_warning(const char *, const char *) {}

// The handle's view of member fidx at [off, off + len): bytes, or false.
bool handle_read(orba_handle h, orba_fidx fidx, uint64_t off, size_t len, Bytes &out) {
    out.clear();
    const int32_t size = orba_get_file_size(h, fidx);
    if (off >= uint64_t(size)) return true;
    const orba_fd fd = orba_fopen(h, fidx);
    if (fd < 0) fail("fopen of a valid member");
    out.resize(len);
    bool ok = orba_seek(h, fd, int32_t(off)) == 0;
    const int32_t n = ok ? orba_read(h, fd, out.data(), int32_t(len)) : -1;
    orba_fclose(h, fd);
    if (n < 0) return false;
    out.resize(size_t(n));
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    install_hooks();
    Input in(data, size);
    const uint8_t opt = in.u8();
    const uint8_t nreq = in.u8();
    const Bytes reqs = in.bytes(size_t(nreq % 64) * 8);
    const Bytes archive = in.rest();

    // The archive in a memory file, opened by path as arcmount opens it.
    const int mfd = memfd_create("archive", 0);
    if (mfd < 0) return 0;
    if (!archive.empty() && write(mfd, archive.data(), archive.size()) != ssize_t(archive.size())) {
        close(mfd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", mfd);
    Settings s;
    if (opt & 1) s.open_flags |= ORBA_OPEN_NO_SIGNATURE_CHECK;
    if (opt & 2) s.open_flags |= ORBA_OPEN_NO_CRC_CHECKS;
    s.ignore_case = opt & 4;
    s.cache = 1 + (opt >> 3) % 4;
    {
        ArchiveFile file;
        // The open's FATAL line for a refused archive is not the fuzzer's business.
        const int saved = dup(2), null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const bool opened = file.open(path, s.open_flags);
        dup2(saved, 2);
        close(saved);
        close(null);
        if (!opened) {
            close(mfd);
            return 0;
        }
        MountFs fs(file, s, ignore_warning);
        orba_log = serving_log_hook;
        orba_handle h = file.handle();
        const uint64_t nodes = fs.tree().size();
        std::vector<char> buf(200000);
        Bytes want;
        for (size_t i = 0; i + 8 <= reqs.size(); i += 8) {
            const uint8_t *r = &reqs[i];
            const uint64_t ino = uint64_t(r[1]) % (nodes + 2);   // 0 and nodes + 1 are unknown
            const uint32_t a = uint32_t(r[2]) | uint32_t(r[3]) << 8 | uint32_t(r[4]) << 16 |
                               uint32_t(r[5]) << 24;
            const size_t len = size_t(r[6] | r[7] << 8) * 3;
            struct stat st;
            switch (r[0] % 7) {
                case 0: {   // lookup of a child's name, as stored or changed in one byte
                    const Tree &t = fs.tree();
                    std::string name = "x";
                    const auto [first, end] = t.valid(ino) ? t.children(ino) : std::make_pair(uint64_t(0), uint64_t(0));
                    if (end > first) {
                        name = t.name(first + a % (end - first));
                        if (a & 0x10000) name[(a >> 17) % name.size()] ^= char(r[6]);
                        if (name.find('\0') != std::string::npos) name = "y";
                    }
                    uint64_t found = 0;
                    const int res = fs.lookup(ino, name.c_str(), &st, &found);
                    if (res == 0 && (found == 0 || found > nodes || st.st_ino != found))
                        fail("lookup gave a bad inode");
                    break;
                }
                case 1:
                    if (fs.getattr(ino, &st) == 0 && ino > nodes) fail("attributes of no node");
                    break;
                case 2:
                    fs.readdir(ino, a % 300, [&](const DirEntry &e) {
                        if (e.ino == 0 || e.ino > nodes) fail("listing names a bad inode");
                        return (a >> 12) % 5 != 0;
                    });
                    break;
                case 3: {   // read, checked against the handle's own reader
                    const Tree &t = fs.tree();
                    const bool file = t.valid(ino) && !t.is_folder(ino);
                    const orba_fidx fidx = file ? t.fidx_of(t.item(ino)) : ORBA_NOFIDX;
                    const int32_t size = file ? orba_get_file_size(h, fidx) : 0;
                    const uint64_t off = size > 0 ? a % (uint64_t(size) + 70000) : a;
                    const size_t l = std::min(len, buf.size());
                    const ssize_t got = fs.read(ino, off, l, buf.data());
                    if (!file) {
                        if (got >= 0 && l > 0 && t.valid(ino)) fail("a directory was read");
                        break;
                    }
                    const bool ok = handle_read(h, fidx, off, l, want);
                    if (ok != (got >= 0)) fail("read and orba_read disagree on failure");
                    if (ok && (size_t(got) != want.size() ||
                               (!want.empty() && std::memcmp(buf.data(), want.data(), want.size()))))
                        fail("read gave other bytes than orba_read");
                    break;
                }
                case 4: {
                    static const char *names[] = {"user.orba.group", "user.orba.crc32",
                                                  "user.orba.packed_size", "user.orba.author",
                                                  "user.orba.title", "user.orba.comment",
                                                  "user.orba.signer", "user.orba.signature", "user.x"};
                    const size_t cap = a % 3 == 0 ? 0 : (a >> 2) % 300;
                    const ssize_t n = fs.getxattr(ino, names[r[6] % 9], buf.data(), cap);
                    if (n > 0 && cap > 0 && size_t(n) > cap) fail("xattr past its buffer");
                    break;
                }
                case 5: {
                    const size_t cap = a % 3 == 0 ? 0 : (a >> 2) % 300;
                    const ssize_t n = fs.listxattr(ino, buf.data(), cap);
                    if (n > 0 && cap > 0 && size_t(n) > cap) fail("xattr list past its buffer");
                    break;
                }
                case 6:
                    (void)fs.open(ino, int(a));
                    (void)fs.opendir(ino);
                    break;
            }
        }
        orba_log = nullptr;
        install_hooks();
    }
    close(mfd);
    return 0;
}
