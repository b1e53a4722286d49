# SPDX-License-Identifier: BSD-2-Clause
"""Reading what arcmake made: members, stat, file objects, folders, texts,
signer checks, memory and offset opens, extraction, hostile archives."""
import io
import os
import shutil
import zlib

import pytest

import orba
from conftest import KEY, run


@pytest.fixture
def packed(tmp_path, bindir, keyfile, tree):
    out = tmp_path / "a.orba"
    run(os.path.join(bindir, "arcmake"), "-o", out, "-k", "file", keyfile, "-A", "Author",
        "-T", "Title", "-C", "A comment", tree)
    return out


def files_of(root):
    return {p.relative_to(root).as_posix(): p.read_bytes()
            for p in root.rglob("*") if p.is_file() and not p.name.startswith(".")}


def test_members_texts_and_signer(packed, tree):
    want = files_of(tree)
    with orba.open(packed, signer=orba.public_key(KEY)) as a:
        assert sorted(a.namelist()) == sorted(want)
        assert len(a) == len(want)
        assert (a.author, a.title, a.comment) == ("Author", "Title", "A comment")
        assert a.signed and a.verified
        assert a.signer == orba.public_key(KEY)
        assert a.signer_text == orba.key_text(orba.public_key(KEY))
        for m in a:
            assert a.read(m.name) == want[m.name]
            assert m.crc32 == zlib.crc32(want[m.name])
            assert m.size == len(want[m.name])
            assert a.stat(m.name.upper()) == m
            assert m.packed_size <= m.size + 4 * m.chunk_count
        assert "DOCS/README.TXT" in a and "nope" not in a
        with pytest.raises(orba.NotFoundError) as e:
            a.stat("nope")
        assert e.value.name == "not_found" and isinstance(e.value, LookupError)


def test_member_file_object(packed, tree):
    data = (tree / "bin" / "noise.bin").read_bytes()
    with orba.open(packed) as a, a.open("bin/noise.bin") as f:
        assert f.read(10) == data[:10]
        assert f.tell() == 10
        f.seek(65530)
        buf = bytearray(20)
        assert f.readinto(buf) == 20 and bytes(buf) == data[65530:65550]
        f.seek(-5, io.SEEK_END)
        assert f.read() == data[-5:]
        f.seek(0)
        out = io.BytesIO()
        shutil.copyfileobj(f, out, 777)
        assert out.getvalue() == data


def test_listdir_in_archive_order_each_once(packed):
    with orba.open(packed) as a:
        top = a.iterdir("")
        assert sorted(top) == sorted([("a.txt", False), ("bin", True), ("docs", True),
                                      ("Empty", False)])
        assert a.listdir("docs/") == ["readme.txt", "Sub"]
        assert a.listdir("DOCS/sub") == ["deep.txt"]
        with pytest.raises(orba.NotFoundError):
            a.listdir("nothing")
    assert orba.split_name("a//b/c") == ["a", "b", "c"]


def test_signer_checks(packed, tmp_path):
    other = orba.public_key(bytes(range(40, 72)))
    with pytest.raises(orba.SignatureError) as e:
        orba.open(packed, signer=other)
    assert e.value.name == "other_signer" and e.value.code < 0
    with orba.open(packed, check_signature=False) as a:
        assert a.signed and not a.verified
    unsigned = tmp_path / "u.orba"
    with orba.create(unsigned) as w:
        w.add("x", b"x")
    with pytest.raises(orba.SignatureError) as e:
        orba.open(unsigned, signer=orba.public_key(KEY))
    assert e.value.name == "not_signed"
    with orba.open(unsigned) as a:
        assert not a.signed and a.signer is None


@pytest.mark.parametrize("offset", [0, 1, 4096])
def test_memory_and_offset(packed, tmp_path, offset):
    data = packed.read_bytes()
    blob = b"\x7fELF" * (offset // 4) + b"x" * (offset % 4) + data + b"trailer" * 10
    embedded = tmp_path / "embedded.bin"
    embedded.write_bytes(blob)
    for source in (blob, embedded, bytearray(blob)):
        with orba.open(source, offset=offset, signer=orba.public_key(KEY)) as a:
            assert a.read("a.txt") == b"a"


def test_hostile_archives_raise(packed):
    data = packed.read_bytes()
    with pytest.raises(orba.TruncatedError):
        orba.open(data[: len(data) - 10])
    with pytest.raises(orba.DamagedArchiveError) as e:
        orba.open(b"PK\x03\x04" + data[4:])
    assert e.value.name == "not_archive"
    # Damage every region: each open or read either works or raises.
    for at in range(0, len(data), max(1, len(data) // 300)):
        bad = bytearray(data)
        bad[at] ^= 0x5A
        for check in (True, False):
            try:
                with orba.open(bytes(bad), check_signature=check) as a:
                    for m in a:
                        a.read(m.name)
            except orba.Error as err:
                assert err.name != "unknown"


def test_extractall_writes_the_tree_and_refuses_links(packed, tree, tmp_path):
    dest = tmp_path / "out"
    with orba.open(packed) as a:
        a.extractall(dest)
    assert files_of(dest) == files_of(tree)
    assert os.stat(dest / "a.txt").st_mtime == os.stat(tree / "a.txt").st_mtime
    assert not [p for p in dest.rglob("*orba-tmp*")]
    # A folder on the way that is a link to elsewhere: nothing goes through it.
    dest2, outside = tmp_path / "out2", tmp_path / "outside"
    dest2.mkdir()
    outside.mkdir()
    os.symlink(outside, dest2 / "docs")
    with orba.open(packed) as a, pytest.raises(orba.ExtractError):
        a.extractall(dest2)
    assert list(outside.iterdir()) == []


def test_package_metadata_names_the_licence():
    from importlib import metadata
    meta = metadata.metadata("orba")
    assert meta["License"] == "BSD-2-Clause"
