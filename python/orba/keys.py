# SPDX-License-Identifier: BSD-2-Clause
"""Keys: key text (45 characters, as tester and arcmake print them) or 32
raw bytes; new keys from the system's random source."""
import ctypes

from . import _native
from .errors import writer_error


def key_bytes(key):
    """32 key bytes from 32 bytes or from key text; ValueError otherwise."""
    if isinstance(key, str):
        out = ctypes.create_string_buffer(32)
        if _native.vfs.orba_z85_decode_key(key.strip().encode(), out) != 0:
            raise ValueError("not a key text")
        return out.raw
    key = bytes(key)
    if len(key) != 32:
        raise ValueError("a key is 32 bytes")
    return key


def new_key():
    """A new private key (32 bytes) from the system's random source, one the
    writer accepts for signing."""
    out = ctypes.create_string_buffer(32)
    rc = _native.wr.orbawr_make_key(out)
    if rc != 0:
        raise writer_error(rc)
    return out.raw


def public_key(private_key):
    """The public key (32 bytes) of a private key (bytes or key text)."""
    out = ctypes.create_string_buffer(32)
    rc = _native.wr.orbawr_public_key(key_bytes(private_key), out)
    if rc != 0:
        raise writer_error(rc)
    return out.raw


def key_text(key):
    """The key text of 32 key bytes."""
    out = ctypes.create_string_buffer(46)
    _native.vfs.orba_z85_encode_key(key_bytes(key), out)
    return out.value.decode()
