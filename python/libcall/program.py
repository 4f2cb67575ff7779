"""Finding the libcall program that a session starts.

The search order: the program given to Session(program=...), then the
LIBCALL environment variable, then the program installed together with this
package (cmake --install and the Debian package record where), then
`libcall` on PATH.
"""

from __future__ import annotations

import os
import shutil
from typing import List, Optional, Sequence, Union

from .errors import ProgramNotFound

__all__ = ["find_program", "ENVIRONMENT"]

ENVIRONMENT = "LIBCALL"

Program = Union[str, "os.PathLike[str]", Sequence[str]]


def _executable(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def _installed_program() -> Optional[str]:
    """The program installed beside this package, if it was installed so."""
    try:
        from . import _installed  # Written at installation.
    except ImportError:
        return None
    return getattr(_installed, "PROGRAM", None)


def find_program(program: Optional[Program] = None) -> List[str]:
    """The command that starts libcall, as a list.

    `program` is a path, or a command list (an emulator and its arguments
    first, the program last), used as it is given. Without it: the path in
    the LIBCALL environment variable, then the program installed with this
    package, then `libcall` on PATH. Raises ProgramNotFound, naming every
    place it looked, when none of them is an executable file.
    """
    if program is not None:
        if isinstance(program, (str, os.PathLike)):
            path = os.fspath(program)
            if not _executable(path):
                raise ProgramNotFound(
                    f"libcall was not found: the program given, {path!r}, is "
                    "not an executable file")
            return [path]
        command = [os.fspath(part) for part in program]
        if not command:
            raise ProgramNotFound("libcall was not found: the command given "
                                  "is empty")
        return command
    looked = []
    from_environment = os.environ.get(ENVIRONMENT)
    if from_environment:
        if _executable(from_environment):
            return [from_environment]
        looked.append(f"{ENVIRONMENT}={from_environment!r} (not an executable "
                      "file)")
    else:
        looked.append(f"the {ENVIRONMENT} environment variable (not set)")
    installed = _installed_program()
    if installed is not None:
        if _executable(installed):
            return [installed]
        looked.append(f"{installed!r}, where it was installed with this "
                      "package (not there now)")
    else:
        looked.append("beside this package (not installed together)")
    on_path = shutil.which("libcall")
    if on_path is not None:
        return [on_path]
    looked.append("PATH (no libcall on it)")
    raise ProgramNotFound("libcall was not found; looked at " +
                          ", then ".join(looked) +
                          ". Pass Session(program=PATH), or set LIBCALL.")
