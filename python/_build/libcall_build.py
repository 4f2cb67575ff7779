"""Builds the libcall package's wheel and source archive for pip, with the
standard library alone (PEP 517), so that `pip install ./python` needs no
network and no build tools: the package is pure Python, its wheel a zip of
its modules and three notes about them."""

import base64
import hashlib
import io
import os
import tarfile
import zipfile
from pathlib import Path

NAME = "libcall"
VERSION = "0.1.0"
HERE = Path(__file__).resolve().parent.parent  # The python/ folder.
TAG = "py3-none-any"


def _metadata() -> str:
    readme = (HERE / "README.md").read_text(encoding="utf-8")
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Summary: Call C functions of shared libraries from Python, in a "
            "process of their own\nRequires-Python: >=3.9\nLicense: MIT\n"
            "Description-Content-Type: text/markdown\n\n" + readme)


def _modules():
    for path in sorted((HERE / NAME).glob("*.py")):
        if path.name != "_installed.py":  # Written by an installation only.
            yield f"{NAME}/{path.name}", path.read_bytes()


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
    return f"{name},sha256={digest.rstrip(b'=').decode()},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None,
                metadata_directory=None):
    info = f"{NAME}-{VERSION}.dist-info"
    files = list(_modules()) + [
        (f"{info}/METADATA", _metadata().encode("utf-8")),
        (f"{info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: libcall_build\n"
                           f"Root-Is-Purelib: true\nTag: {TAG}\n").encode()),
    ]
    record = "".join(_record_line(n, d) for n, d in files) + \
        f"{info}/RECORD,,\n"
    wheel = f"{NAME}-{VERSION}-{TAG}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w",
                         zipfile.ZIP_DEFLATED) as archive:
        for name, data in files + [(f"{info}/RECORD", record.encode())]:
            archive.writestr(name, data)
    return wheel


def build_sdist(sdist_directory, config_settings=None):
    root = f"{NAME}-{VERSION}"
    archive_name = f"{root}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive_name),
                      "w:gz") as archive:
        def add(name, data):
            entry = tarfile.TarInfo(f"{root}/{name}")
            entry.size = len(data)
            archive.addfile(entry, io.BytesIO(data))
        for name, data in _modules():
            add(name, data)
        for name in ("pyproject.toml", "README.md", "_build/libcall_build.py"):
            add(name, (HERE / name).read_bytes())
        add("PKG-INFO", _metadata().encode("utf-8"))
    return archive_name
