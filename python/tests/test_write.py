# SPDX-License-Identifier: BSD-2-Clause
"""Writing: archives tester then checks, refused names, the path left as it
was on failure, and pack_tree byte for byte against arcmake."""
import io
import os

import pytest

import orba
from conftest import KEY, run


def test_created_archive_passes_tester(tmp_path, bindir):
    out = tmp_path / "w.orba"
    with orba.create(out, key=orba.key_text(KEY), author="me", title="t", comment="c") as w:
        w.add("docs/a.txt", b"hello " * 20000, mtime=1700000000, group="docs")
        w.add("raw.bin", io.BytesIO(os.urandom(100000)))
        w.add("empty", b"")
    r = run(os.path.join(bindir, "tester"), "-i", out, "-t", "--signer",
            orba.key_text(orba.public_key(KEY)), check=False)
    assert r.returncode == 0, r.stdout + r.stderr
    with orba.open(out) as a:
        st = a.stat("docs/a.txt")
        assert (st.mtime, st.group, st.size) == (1700000000, "docs", 120000)


def test_refused_name_keeps_the_writer_and_failures_keep_the_path(tmp_path):
    out = tmp_path / "w.orba"
    out.write_bytes(b"previous")
    with pytest.raises(orba.WriteError) as e:
        with orba.create(out) as w:
            w.add("ok", b"1")
            with pytest.raises(orba.WriteError) as bad:
                w.add("../up", b"2")
            assert bad.value.name == "bad_path"
            w.add("still/ok", b"3")
            w.add("OK", b"dup")  # same name as "ok" under case folding
    assert e.value.name == "duplicate"
    assert out.read_bytes() == b"previous"
    with pytest.raises(orba.WriteError) as e:
        orba.create(out, key=b"\0" * 32)
    assert e.value.name == "bad_key"
    with orba.create(out) as w:
        w.add("ok", b"1")
    with orba.open(out) as a:
        assert a.namelist() == ["ok"]
    assert sorted(os.listdir(tmp_path)) == ["w.orba"]


@pytest.mark.parametrize("signed", [True, False])
@pytest.mark.parametrize("level", [-1, 0, 3])
def test_pack_tree_is_byte_identical_to_arcmake(tmp_path, bindir, keyfile, tree, signed, level):
    env = {"SOURCE_DATE_EPOCH": "1700000003"}  # caps some of the tree's times
    ref, mine = tmp_path / "ref.orba", tmp_path / "mine.orba"
    zopt = "-z-" if level < 0 else f"-z{level}"
    kargs = ["-k", "file", keyfile] if signed else []
    run(os.path.join(bindir, "arcmake"), "-o", ref, *kargs, zopt, tree, env_extra=env)
    old = os.environ.get("SOURCE_DATE_EPOCH")
    os.environ["SOURCE_DATE_EPOCH"] = env["SOURCE_DATE_EPOCH"]
    try:
        n = orba.pack_tree(tree, mine, key=KEY if signed else None, level=level)
    finally:
        if old is None:
            del os.environ["SOURCE_DATE_EPOCH"]
        else:
            os.environ["SOURCE_DATE_EPOCH"] = old
    assert n == 5
    assert mine.read_bytes() == ref.read_bytes()


def test_bad_source_date_epoch(tmp_path, tree, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "12x")
    with pytest.raises(ValueError):
        orba.pack_tree(tree, tmp_path / "x.orba")
