# SPDX-License-Identifier: BSD-2-Clause
"""Exceptions: every failure of the libraries raises an Error subclass that
carries the library's code and its stable name."""


class Error(Exception):
    """A failure the reader or the writer reported.

    code: the library's code (the reader's ORBA_ERR_..., the writer's
    ORBAWR_E_...); name: its stable name ("signature_invalid", "duplicate",
    ...); message: the library's message when it gave one.
    """

    def __init__(self, code, name, message=""):
        super().__init__(f"{name}: {message}" if message else name)
        self.code = code
        self.name = name
        self.message = message


class SignatureError(Error):
    """The signature does not check, the archive is not signed though a
    signer was required, or another key signed it."""


class DamagedArchiveError(Error):
    """Not an archive, or a damaged header, directory or member data, or
    bytes that changed after the signature check."""


class TruncatedError(DamagedArchiveError):
    """The file or buffer ends inside the archive."""


class NotFoundError(Error, LookupError):
    """No member or folder of that name."""


class WriteError(Error):
    """The writer refused an argument or failed (its ORBAWR_E_ codes)."""


class ExtractError(Error):
    """extractall refused a member's path, or could not write it."""


_READER_CLASSES = {
    "signature_invalid": SignatureError,
    "not_signed": SignatureError,
    "other_signer": SignatureError,
    "truncated": TruncatedError,
    "not_archive": DamagedArchiveError,
    "damaged_header": DamagedArchiveError,
    "damaged_directory": DamagedArchiveError,
    "damaged_data": DamagedArchiveError,
    "damaged_index": DamagedArchiveError,
    "changed": DamagedArchiveError,
    "not_found": NotFoundError,
}


def reader_error(code, message=""):
    """The exception for a reader code."""
    from . import _native
    name = _native.vfs.orba_error_name(code).decode()
    return _READER_CLASSES.get(name, Error)(code, name, message)


def writer_error(code, message=""):
    """The exception for a writer code."""
    from . import _native
    return WriteError(code, _native.wr.orbawr_error_name(code).decode(), message)
