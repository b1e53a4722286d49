# SPDX-License-Identifier: BSD-2-Clause
"""orba: read and write ORBA archives (signed, chunked, readable at any
offset) through the installed liborbavfs and liborbawrite.

Reading::

    with orba.open("game.orba", signer=KEY_TEXT) as a:
        for m in a:                      # MemberInfo records, archive order
            print(m.name, m.size)
        data = a.read("docs/readme.txt")
        with a.open("music/theme.ogg") as f:
            shutil.copyfileobj(f, out)
        a.extractall("out")

Writing::

    with orba.create("new.orba", key=PRIVATE_KEY_TEXT, author="me") as w:
        w.add("docs/readme.txt", b"hello")
    orba.pack_tree("assets", "assets.orba", level=3)

Errors raise orba.Error subclasses carrying the library's code and name.
Threads: an Archive or a Writer belongs to one thread at a time; open one
Archive per thread to read on several threads at once.
"""
from .errors import (DamagedArchiveError, Error, ExtractError, NotFoundError,  # noqa: F401
                     SignatureError, TruncatedError, WriteError)
from .keys import key_text, new_key, public_key  # noqa: F401
from .reader import Archive, MemberFile, MemberInfo, open  # noqa: F401
from .reader import split_name  # noqa: F401
from .writer import Writer, create, pack_tree, source_date_epoch  # noqa: F401
