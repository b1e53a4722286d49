# SPDX-License-Identifier: BSD-2-Clause
"""The shared libraries liborbavfs.so.1 and liborbawrite.so.1 through ctypes.

Where they are found, in this order: the folder in the environment variable
ORBA_LIBRARY_DIR; the folder the build or the install wrote into _config.py
beside this file; the dynamic linker's own search.
"""
import ctypes
import os

try:
    from . import _config
    _CONFIG_DIR = getattr(_config, "LIBRARY_DIR", "")
except ImportError:  # a copy of the sources without the build's _config.py
    _CONFIG_DIR = ""


def _load(name):
    dirs = [os.environ.get("ORBA_LIBRARY_DIR", ""), _CONFIG_DIR]
    for d in dirs:
        if d:
            path = os.path.join(d, name)
            if os.path.exists(path):
                return ctypes.CDLL(path)
    return ctypes.CDLL(name)


vfs = _load("liborbavfs.so.1")
wr = _load("liborbawrite.so.1")

c_u8p = ctypes.POINTER(ctypes.c_uint8)
handle = ctypes.c_void_p


class OpenOptions(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("signer", ctypes.c_void_p),
                ("mm", ctypes.c_void_p), ("message", ctypes.c_char_p),
                ("message_size", ctypes.c_uint32)]


class StatInfo(ctypes.Structure):
    _fields_ = [("index", ctypes.c_uint32), ("crc32", ctypes.c_uint32),
                ("size", ctypes.c_uint64), ("packed_size", ctypes.c_uint64),
                ("mtime", ctypes.c_uint64), ("chunk_count", ctypes.c_uint32),
                ("name", ctypes.c_char_p), ("group", ctypes.c_char_p)]


class ReproKey(ctypes.Structure):
    _fields_ = [("h1", ctypes.c_uint64), ("h2", ctypes.c_uint64)]


DIR_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_char),
                                ctypes.c_uint32, ctypes.c_int32, ctypes.c_uint32)


def _proto(lib, name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = list(argtypes)


_i32, _u32, _u64, _i64 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_int64
_p, _s = ctypes.c_void_p, ctypes.c_char_p
_i32p = ctypes.POINTER(ctypes.c_int32)

for args in [
    ("orba_open_path", handle, _s, _u32, ctypes.POINTER(OpenOptions), _i32p),
    ("orba_open_memory", handle, _p, _u64, _u32, ctypes.POINTER(OpenOptions), _i32p),
    ("orba_close_archive", None, ctypes.POINTER(handle)),
    ("orba_error_name", _s, _i32),
    ("orba_last_error", _i32, handle),
    ("orba_last_error_message", _s, handle),
    ("orba_get_archive_file_count", _u32, handle),
    ("orba_get_archive_author", _s, handle),
    ("orba_get_archive_title", _s, handle),
    ("orba_get_archive_comment_size", _u32, handle),
    ("orba_get_archive_comment", None, handle, _p, _u32),
    ("orba_is_authenticated", _i32, handle),
    ("orba_has_pubkey", _i32, handle),
    ("orba_get_pubkey", _i32, handle, _p),
    ("orba_stat", _i32, handle, _s, ctypes.POINTER(StatInfo)),
    ("orba_stat_index", _i32, handle, _u32, ctypes.POINTER(StatInfo)),
    ("orba_list_dir", _i32, handle, _s, DIR_CALLBACK, _p),
    ("orba_split_name", _u32, _s, ctypes.POINTER(_u32), ctypes.POINTER(_u32), _u32),
    ("orba_fopen", _i32, handle, _u32),
    ("orba_fclose", None, handle, _i32),
    ("orba_seek", _i32, handle, _i32, _i32),
    ("orba_tell", _i32, handle, _i32),
    ("orba_read", _i32, handle, _i32, _p, _i32),
    ("orba_z85_decode_key", _i32, _s, _p),
    ("orba_z85_encode_key", _s, _p, _p),
]:
    _proto(vfs, *args)

for args in [
    ("orbawr_error_name", _s, _i32),
    ("orbawr_create_path", _p, _s, _p, _s, _s, _s, _u32, _p, _p, _i32p),
    ("orbawr_free_archive", None, ctypes.POINTER(_p)),
    ("orbawr_create_file", _i32, _p, _i32, _s, _s, _u64),
    ("orbawr_write", _i32, _p, _i32, _p, _i32),
    ("orbawr_register_file", _i32, _p, _i32),
    ("orbawr_write_directory", _i32, ctypes.POINTER(_p)),
    ("orbawr_check_name", _i32, _s, _p),
    ("orbawr_is_good_privkey", _i32, _p),
    ("orbawr_make_key", _i32, _p),
    ("orbawr_public_key", _i32, _p, _p),
    ("orbawr_z85_decode_key", _i32, _s, _p),
    ("orbawr_compare_member_names", _i32, _s, _s),
    ("orbawr_parse_epoch", _i32, _s, ctypes.POINTER(_i64)),
    ("orbawr_epoch_mtime", _i64, _i64, _i64),
    ("orbawr_repro_key_begin", None, ctypes.POINTER(ReproKey), _i64),
    ("orbawr_repro_key_add", None, ctypes.POINTER(ReproKey), _s, _u64, _i64),
    ("orbawr_repro_key_finish", None, ctypes.POINTER(ReproKey), _p),
]:
    _proto(wr, *args)

# Reader constants (orbavfs.h).
OPEN_NO_SIGNATURE_CHECK = 0x4000
NEW_DONT_SIGN = 0x4000  # orbawrite.h
