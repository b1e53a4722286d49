# SPDX-License-Identifier: BSD-2-Clause
"""Fixtures of the Python tests: the build's programs (ORBA_BIN), a fixed
signing key and a small tree to pack."""
import os
import subprocess

import pytest

KEY = bytes((0x40 + 7 * i) & 0xFF for i in range(32))  # a key the writer accepts


def run(*args, env_extra=None, check=True):
    env = dict(os.environ)
    env.update(env_extra or {})
    return subprocess.run([str(a) for a in args], capture_output=True, env=env, check=check)


@pytest.fixture
def bindir():
    d = os.environ.get("ORBA_BIN")
    if not d or not os.path.exists(os.path.join(d, "arcmake")):
        pytest.skip("ORBA_BIN does not name the build's bin folder")
    return d


@pytest.fixture
def keyfile(tmp_path):
    p = tmp_path / "key.bin"
    p.write_bytes(KEY)
    return p


@pytest.fixture
def tree(tmp_path):
    """Text, binary, an empty file, nested folders, mixed-case names, a
    dot-file (left out by arcmake and pack_tree) and a member of two chunks."""
    root = tmp_path / "tree"
    (root / "docs" / "Sub").mkdir(parents=True)
    (root / "bin").mkdir()
    (root / "docs" / "readme.txt").write_text("hello archive\n" * 500)
    (root / "docs" / "Sub" / "deep.txt").write_text("deep\n")
    (root / "bin" / "noise.bin").write_bytes(os.urandom(70000))
    (root / "Empty").write_bytes(b"")
    (root / "a.txt").write_text("a")
    (root / ".hidden").write_text("never packed")
    for i, p in enumerate(sorted(root.rglob("*"))):
        if p.is_file():
            os.utime(p, (1700000000 + i, 1700000000 + i))
    return root
