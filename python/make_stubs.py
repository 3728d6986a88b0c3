"""Writes the type stubs of the pxcolor package (pxcolor/__init__.pyi) from
the operation tables, through the built module: one signature an operation,
typed by the kinds of its options.

    python3 make_stubs.py OUTPUT.pyi

The build runs it; the tests check that the stubs beside the package are
what it writes now.
"""

import inspect
import os
import sys

# The built package, not the sources beside this script.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import pxcolor  # noqa: E402

# The Python types each kind of option takes.
KIND_TYPES = {
    "integer": "int | str",
    "sample": "int | str",
    "color": "int | str | tuple[int, int, int]",
    "channels": "str",
    "levels": "tuple[int, int, int, int, int] | str",
    "rgb": "tuple[int, int, int] | str",
    "colors": "int | str | Sequence[int | str | tuple[int, int, int]]",
    "table": "str | Sequence[int] | npt.NDArray[Any]",
    "flag": "bool",
    "weights": "Sequence[int] | None",
}

RETURN_TYPES = {
    "image": "_Image",
    "count": "int",
    "profile": "npt.NDArray[np.int32]",
    "planes": "tuple[npt.NDArray[Any], ...]",
    "none": "None",
}

HEADER = '''\
# The pxcolor package's types, written by python/make_stubs.py from the
# operation tables: do not edit.
import os
from typing import Any, Callable, Literal, Sequence, TypeVar

import numpy as np
import numpy.typing as npt

_Region = tuple[int, int, int, int]
_Progress = Callable[[int], bool | None]
_Order = Literal["rgb", "bgr"]
_Array = npt.NDArray[np.uint8] | npt.NDArray[np.uint16]
_Image = TypeVar("_Image", npt.NDArray[np.uint8], npt.NDArray[np.uint16], "Picture")

__version__: str

class Picture:
    array: npt.NDArray[Any]
    palette: npt.NDArray[np.uint8] | None
    bits: int
    palette_alpha: bytes | None
    icc_profile: bytes
    metadata: dict[str, Any]
    gray_alpha: bool
    format: str | None
    file_kind: str
    page: int
    page_count: int
    orientation: int
    turned: bool
    notes: list[str]
    def __init__(self, array: npt.ArrayLike, palette: npt.ArrayLike | None = ..., bits: int | None = ..., *,
                 palette_alpha: bytes | None = ..., icc_profile: bytes = ..., metadata: dict[str, Any] | None = ...,
                 gray_alpha: bool = ..., format: str | None = ..., file_kind: str = ..., page: int = ...,
                 page_count: int = ..., orientation: int = ..., turned: bool = ..., notes: Sequence[str] = ...) -> None: ...
    @property
    def shape(self) -> tuple[int, ...]: ...
    def to_array(self) -> npt.NDArray[Any]: ...
    def copy(self) -> Picture: ...

def load(path: str | os.PathLike[str], page: int | None = ..., keep_orientation: bool = ..., *,
         max_pixels: int = ..., size: tuple[int, int] | None = ...) -> Picture: ...
def save(path: str | os.PathLike[str], img: _Array | Picture, *, quality: int = ..., order: _Order = ...) -> list[str]: ...
def operations() -> list[dict[str, Any]]: ...
def default_threads() -> int: ...
'''


def param_type(param):
    kind = param["kind"]
    if kind == "choice":
        return "Literal[%s]" % ", ".join(repr(choice) for choice in param["choices"])
    if kind == "custom":
        return "str | Sequence[Any]"
    return KIND_TYPES[kind]


def error_classes():
    lines = []
    for name in pxcolor.__all__:
        value = getattr(pxcolor, name)
        if not (inspect.isclass(value) and issubclass(value, BaseException)):
            continue
        bases = ", ".join(base.__name__ for base in value.__bases__)
        if value is pxcolor.Error:
            lines += ["class Error(Exception):", "    status: int", "    name: str",
                      "    def __init__(self, message: str, status: int | None = ...) -> None: ..."]
        else:
            lines.append("class %s(%s): ..." % (name, bases))
    return lines


def signature(entry):
    common = {
        "region": "_Region | None = ...",
        "mask": "npt.NDArray[Any] | None = ...",
        "out": "_Array | None = ...",
        "inplace": "bool = ...",
        "order": "_Order = ...",
        "progress": "_Progress | None = ...",
        "threads": "int | None = ...",
    }
    function = getattr(pxcolor, entry["name"])
    declared = inspect.signature(function).parameters
    parts = []
    for name, parameter in declared.items():
        if parameter.kind == inspect.Parameter.POSITIONAL_ONLY:
            if entry["inputs"] == "image":
                parts.append("%s: %s" % (name, "_Image" if entry["returns"] == "image" else "_Array | Picture"))
            else:
                parts.append("%s: Sequence[_Array | Picture]" % name)
            parts.append("/")
            parts.append("*")
            continue
        if name in common:
            parts.append("%s: %s" % (name, common[name]))
            continue
        param = next(p for p in entry["params"] if p["name"] == name)
        default = "" if parameter.default is inspect.Parameter.empty else " = ..."
        optional = " | None" if parameter.default is None and param["kind"] != "weights" else ""
        parts.append("%s: %s%s%s" % (name, param_type(param), optional, default))
    returns = RETURN_TYPES[entry["returns"]]
    if entry["returns"] == "image" and entry["inputs"] != "image":
        returns = "_Array"
    return "def %s(%s) -> %s:\n    \"\"\"%s.\"\"\"" % (entry["name"], ", ".join(parts), returns, entry["summary"])


def render():
    lines = [HEADER]
    lines += error_classes()
    lines.append("")
    for entry in pxcolor.operations():
        lines.append(signature(entry))
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_stubs.py OUTPUT.pyi")
    with open(sys.argv[1], "w", encoding="utf-8") as stubs:
        stubs.write(render())


if __name__ == "__main__":
    main()
