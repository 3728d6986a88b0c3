"""pxcolor: color image operations on numpy arrays.

Every operation of the ``pxcolor`` tool is a function here, with the
subcommand's name in snake case and its options as keyword arguments::

    import pxcolor
    out = pxcolor.change_hue(img, angle="30deg")

Images are numpy arrays of uint8 or uint16 samples: H x W (gray), H x W x 3
or H x W x 4 (the fourth sample is carried), red first (``order="bgr"`` for
OpenCV's arrays). Palette pictures come as `Picture` (from `load`).
"""

import copy as _copy
import difflib as _difflib
import inspect as _inspect

import numpy as _np

from . import _pxcolor

__version__ = _pxcolor.__version__

# ---- Errors ------------------------------------------------------------------


class Error(Exception):
    """A failure of pxcolor: `status` is the library's status number, `name` its name."""

    status = -2
    name = "StatusFailure"

    def __init__(self, message, status=None):
        super().__init__(message)
        if status is not None:
            self.status = status
            self.name = _STATUS_NAMES.get(status, self.name)


class NoMemoryError(Error, MemoryError):
    """Not enough memory for the picture (status -1)."""

    status, name = -1, "StatusNoMemory"


class FailureError(Error):
    """A general failure of the library (status -2)."""

    status, name = -2, "StatusFailure"


class CancelledError(Error):
    """The progress callable answered False."""

    status, name = -2, "StatusFailure"


class BitmapKindError(Error):
    """The picture's kind does not suit the operation (statuses -12, -1360, -1364)."""

    status, name = -12, "StatusInvalidBitmapKind"


class InvalidBitmapKindError(BitmapKindError):
    """A gray picture where color is needed, or an unexpected sample width (status -12)."""

    status, name = -12, "StatusInvalidBitmapKind"


class SignedNotSupportedError(BitmapKindError):
    """Signed samples the operation does not handle (status -1360)."""

    status, name = -1360, "StatusSignedNotSupported"


class Gray32NotSupportedError(BitmapKindError):
    """A 32-bit gray picture (status -1364)."""

    status, name = -1364, "StatusGray32NotSupported"


class InvalidParameterError(Error, ValueError):
    """A value outside its range, a bad mode or a region covering nothing (status -13)."""

    status, name = -13, "StatusInvalidParameter"


class InternalError(Error):
    """A record the binding made was refused (statuses -789, -814): a bug of pxcolor."""

    status, name = -789, "StatusInvalidStructSize"


class FileError(Error, OSError):
    """A file could not be read or written, or is not a usable image."""

    status, name = -2, "StatusFailure"


_STATUS_NAMES = {
    -1: "StatusNoMemory",
    -2: "StatusFailure",
    -12: "StatusInvalidBitmapKind",
    -13: "StatusInvalidParameter",
    -789: "StatusInvalidStructSize",
    -814: "StatusNullPointer",
    -1360: "StatusSignedNotSupported",
    -1364: "StatusGray32NotSupported",
}

_STATUS_ERRORS = {
    -1: NoMemoryError,
    -2: FailureError,
    -12: InvalidBitmapKindError,
    -13: InvalidParameterError,
    -789: InternalError,
    -814: InternalError,
    -1360: SignedNotSupportedError,
    -1364: Gray32NotSupportedError,
}


def _make_error(kind, status, message):
    if kind == "type":
        return TypeError(message)
    if kind == "value":
        return InvalidParameterError(message, -13)
    if kind == "file":
        return FileError(message, status)
    if kind == "cancelled":
        return CancelledError(message, status)
    return _STATUS_ERRORS.get(status, Error)(message, status)


_pxcolor._set_error_factory(_make_error)

# ---- Pictures -------------------------------------------------------------------


class Picture:
    """A picture with what its file carries.

    ``array``: the pixels, H x W (gray), H x W x 3 or x 4 (red first), or H x W
    palette indices when ``palette`` is given. ``palette``: (N, 3) uint8 red,
    green, blue, or None; ``bits``: bits a palette index (1, 2, 4, 8) or a
    sample (8, 16). ``palette_alpha``: bytes, one opacity an entry, or None.
    ``icc_profile``: bytes (empty without one). ``metadata``: dict with
    ``exif`` (bytes), ``xmp`` (str), ``iptc`` (bytes) and ``orientation``.
    ``gray_alpha``: the file was gray with alpha (the array is then H x W x 4
    with the level in the first three samples) and is saved so while it
    stays gray. The rest describes the file it came from.
    """

    def __init__(self, array, palette=None, bits=None, *, palette_alpha=None, icc_profile=b"", metadata=None,
                 gray_alpha=False, format=None, file_kind="", page=1, page_count=1, orientation=1, turned=False,
                 notes=()):
        self.array = _np.asarray(array)
        self.palette = None if palette is None else _np.asarray(palette, dtype=_np.uint8)
        if bits is None:
            bits = 8 if palette is not None else 8 * self.array.dtype.itemsize
        self.bits = bits
        self.palette_alpha = palette_alpha
        self.icc_profile = icc_profile
        self.metadata = dict(metadata or {})
        self.gray_alpha = gray_alpha
        self.format = format
        self.file_kind = file_kind
        self.page = page
        self.page_count = page_count
        self.orientation = orientation
        self.turned = turned
        self.notes = list(notes)

    @property
    def shape(self):
        return self.array.shape

    def to_array(self):
        """The colors: palette indices looked up (H x W x 3), else the array itself."""
        if self.palette is None:
            return self.array
        return self.palette[self.array]

    def copy(self):
        picture = _copy.copy(self)
        picture.array = self.array.copy()
        picture.palette = None if self.palette is None else self.palette.copy()
        picture.metadata = dict(self.metadata)
        picture.notes = list(self.notes)
        return picture

    def __repr__(self):
        kind = "palette of %d" % len(self.palette) if self.palette is not None else str(self.array.dtype)
        return "Picture(%s, %s)" % ("x".join(map(str, self.array.shape)), kind)


def load(path, page=None, keep_orientation=False, *, max_pixels=256000000, size=None):
    """Load a PNG, JPEG or TIFF file (or ``builtin:sample`` / ``builtin:sample16``, sized
    by ``size=(width, height)``) as a `Picture`.

    ``page``: the page of a multipage TIFF file, from 1 (default the first).
    A photo tagged with an EXIF orientation is turned upright unless
    ``keep_orientation``. Files of more than ``max_pixels`` pixels are refused
    before their pixels are read. Raises `FileError` for a file that cannot be
    read or is not a usable image.
    """
    info = _pxcolor.load(str(path), 0 if page is None else page, keep_orientation, max_pixels, size)
    return Picture(info["array"], info["palette"], info["bits"], palette_alpha=info["palette_alpha"],
                   icc_profile=info["icc_profile"], metadata=info["metadata"], gray_alpha=info["gray_alpha"],
                   format=info["format"], file_kind=info["file_kind"], page=info["page"],
                   page_count=info["page_count"], orientation=info["orientation"], turned=info["turned"],
                   notes=info["notes"])


def save(path, img, *, quality=92, order="rgb"):
    """Save an array or a `Picture` in the format the extension names (.png, .jpg,
    .jpeg, .tif, .tiff), atomically: a failed write leaves no file and an
    existing one untouched. A Picture's profile, metadata, palette
    transparency and gray with alpha are written with it. JPEG takes 8-bit
    gray and color (16-bit samples reduced, palettes expanded, alpha refused);
    ``quality`` is 1 to 100. Returns the notes on what was converted or left out.
    """
    if isinstance(img, Picture):
        return _pxcolor.save(str(path), _parts(img, "save"), order, img.icc_profile, img.metadata,
                             img.palette_alpha, img.gray_alpha, quality)
    return _pxcolor.save(str(path), _parts(img, "save"), order, None, None, None, False, quality)


# ---- Operations -------------------------------------------------------------------


def _native(array):
    if array.dtype.byteorder not in ("=", "|"):
        return array.astype(array.dtype.newbyteorder("="))
    return array


def _parts(img, function):
    """(array, palette or None, bits) for the module."""
    if isinstance(img, Picture):
        palette = img.palette
        return (_native(_np.asarray(img.array)), palette, int(img.bits) if palette is not None else 8)
    if not isinstance(img, _np.ndarray):
        img = _np.asarray(img)
    if img.dtype == _np.bool_:
        raise TypeError("%s: the samples must be uint8 or uint16, not bool" % function)
    return (_native(img), None, 8)


def _result(img, parts, inplace, out):
    """The value a call answers: an array, or a Picture for a Picture."""
    array, palette, bits = parts
    if isinstance(img, Picture):
        if inplace:
            img.array, img.palette, img.bits = array, palette, bits
            return img
        picture = _copy.copy(img)
        picture.array, picture.palette, picture.bits = array, palette, bits
        picture.metadata = dict(img.metadata)
        picture.notes = []
        return picture
    return array


_COMMON_HELP = {
    "region": "region : (left, top, right, bottom), optional\n"
              "    Limit the work to this rectangle (right and bottom exclusive).",
    "mask": "mask : array of bool, H x W, optional\n    Limit the work to the pixels where it is True.",
    "out": "out : array, optional\n    Write the result into this array (same shape and type), which is answered.",
    "inplace": "inplace : bool\n    Change `img` itself. On failure neither `out` nor `img` is changed.",
    "order": "order : \"rgb\" or \"bgr\"\n    The order of the color samples of the arrays (bgr for OpenCV's).",
    "progress": "progress : callable(percent), optional\n"
                "    Called as the operation goes on; answering False cancels it (CancelledError),\n"
                "    and what it raises stops the operation and is raised.",
    "threads": "threads : int, optional\n"
               "    Worker threads, 1 to 256, or 0 (the default) for one a core; the result is\n"
               "    the same bytes for every count.",
}


def _common_help(names):
    return "\n".join(_COMMON_HELP[name] for name in names)


_RETURNS = {
    "image": "A new array (a Picture for a Picture), or `out`, or `img` with inplace=True.",
    "count": "The number of distinct colors (of the region, with one), an int.",
    "profile": "An (N, 3) int32 array: red, green and blue of each point of the line, one a step "
               "along its longer side (points off the picture read as black; gray pictures repeat their level).",
    "none": "None (the tool's result is printed).",
}

_TABLE = _pxcolor.operations()
_BY_NAME = {entry["name"]: entry for entry in _TABLE}


def operations():
    """The operations as the tool's tables describe them: a list of dicts with
    ``name`` (the function), ``command`` (the tool's subcommand), ``summary``,
    ``params`` (each with ``name``, ``option``, ``kind``, ``unit``, ``low``,
    ``high``, ``default`` as the tool takes it, ``help``, ``choices``,
    ``repeatable``, ``required``), ``inputs`` (image, images or planes),
    ``returns`` (image, count, profile, planes), ``measures``, ``pixelwise``,
    ``constraint`` and ``details`` (more help, or None)."""
    return _copy.deepcopy(_TABLE)


def _python_default(param):
    """The default as a Python value, for signatures."""
    text = param["default"]
    if text is None:
        return None
    kind = param["kind"]
    if kind == "flag":
        return text == "1"
    if kind in ("integer", "sample") and text.lstrip("-").isdigit():
        return int(text)
    if kind in ("levels", "rgb"):
        return tuple(int(part) for part in text.split(","))
    return text


def _docstring(entry, params_text, extra=""):
    lines = [entry["summary"] + ".", ""]
    lines.append("The tool's subcommand: pxcolor %s." % entry["command"])
    if entry.get("constraint"):
        lines += ["", entry["constraint"] + "."]
    lines += ["", "Parameters", "----------"]
    lines += params_text
    if extra:
        lines += [extra]
    lines += ["", "Returns", "-------", _RETURNS.get(entry["returns"], "")]
    if entry.get("details"):
        lines += ["", entry["details"]]
    return "\n".join(lines)


# What each kind of option takes from Python; a text as the tool takes it
# always does.
_KIND_TEXT = {
    "integer": "int or str (as the tool takes it: '25%', '30deg')",
    "sample": "int, or str: a percentage of the sample range like '50%'",
    "color": "int 0xRRGGBB, str 'RRGGBB' or (red, green, blue)",
    "channels": "str: letters r, g, b, or 'all'",
    "choice": "str",
    "levels": "(in_black, in_white, gamma, out_black, out_white) or str",
    "rgb": "(red, green, blue) or str",
    "colors": "a color (0xRRGGBB, 'RRGGBB', 'gray:N', (red, green, blue)) or a list of them",
    "table": "sequence of int (the table), or str (a file of one entry a line)",
    "flag": "bool",
    "custom": "str as the tool takes it, or its numbers as a tuple",
    "weights": "sequence of int",
}


def _param_lines(params):
    lines = []
    for param in params:
        kind = _KIND_TEXT.get(param["kind"], "str")
        if param["kind"] == "custom" and param["repeatable"]:
            kind += "; a list for several"
        lines.append("%s : %s" % (param["name"], kind))
        lines.append("    " + param["help"] + ".")
    return lines


def _check_keywords(function, given, known):
    for name in given:
        if name not in known:
            near = _difflib.get_close_matches(name, known, n=1)
            hint = " (did you mean %r?)" % near[0] if near else ""
            raise TypeError("%s() got an unexpected keyword argument %r%s" % (function, name, hint))


def _make_function(entry):
    name = entry["name"]
    index = entry["index"]
    known = [p["name"] for p in entry["params"]]
    image_result = entry["returns"] == "image"

    def operation(img, /, *, region=None, mask=None, out=None, inplace=False, order="rgb", progress=None,
                  threads=None, **params):
        _check_keywords(name, params, known)
        parts = _parts(img, name)
        target = out
        if inplace:
            if out is not None:
                raise ValueError("%s: give out or inplace, not both" % name)
            if not isinstance(img, Picture):
                target = img
        elif out is not None and isinstance(img, Picture):
            raise ValueError("%s: out takes arrays; a Picture changes with inplace=True" % name)
        result = _pxcolor.run(index, name, parts[0], parts[1], parts[2], params, order, region, mask, target,
                              progress, threads)
        if not image_result:
            return result
        return _result(img, result, inplace, out)

    parameters = [_inspect.Parameter("img", _inspect.Parameter.POSITIONAL_ONLY)]
    for param in entry["params"]:
        default = _inspect.Parameter.empty if param["required"] else _python_default(param)
        parameters.append(_inspect.Parameter(param["name"], _inspect.Parameter.KEYWORD_ONLY, default=default))
    common = [("region", None), ("mask", None)]
    if image_result:
        common += [("out", None), ("inplace", False)]
    common += [("order", "rgb"), ("progress", None), ("threads", None)]
    for common_name, default in common:
        parameters.append(_inspect.Parameter(common_name, _inspect.Parameter.KEYWORD_ONLY, default=default))
    operation.__signature__ = _inspect.Signature(parameters)
    operation.__name__ = operation.__qualname__ = name
    operation.__module__ = __name__
    operation.__doc__ = _docstring(entry, ["img : array or Picture", "    The image."] + _param_lines(entry["params"]),
                                   _common_help(name for name, _ in common))
    return operation


for _entry in _TABLE:
    if _entry["index"] is not None:
        globals()[_entry["name"]] = _make_function(_entry)


def separate(img, /, *, mode, order="rgb", progress=None, threads=None):
    return _pxcolor.separate(_parts(img, "separate"), mode, order, progress, threads)


def merge(planes, /, *, mode, order="rgb", out=None, progress=None, threads=None):
    parts = [_parts(plane, "merge") for plane in planes]
    return _pxcolor.merge(parts, mode, order, out, progress, threads)[0]


def add(images, /, *, mode="sum", weights=None, region=None, mask=None, order="rgb", out=None, progress=None,
        threads=None):
    parts = [_parts(image, "add") for image in images]
    return _pxcolor.add(parts, mode, weights, order, region, mask, out, progress, threads)[0]


_SEVERAL_HELP = {
    "separate": ["img : array or Picture", "    The image (color, or gray and palette pictures as their colors)."],
    "merge": ["planes : sequence of arrays", "    The gray planes in the mode's order, of one size and depth."],
    "add": ["images : sequence of arrays or Pictures",
            "    The images; the result has the first one's size and kind."],
}
_SEVERAL_COMMON = {
    "separate": ("order", "progress", "threads"),
    "merge": ("order", "out", "progress", "threads"),
    "add": ("region", "mask", "order", "out", "progress", "threads"),
}
_RETURNS["planes"] = "A tuple of gray arrays, one a plane of the mode, in its order."
for _function in (separate, merge, add):
    _entry = _BY_NAME[_function.__name__]
    _function.__doc__ = _docstring(_entry, _SEVERAL_HELP[_entry["name"]] + _param_lines(_entry["params"]),
                                   _common_help(_SEVERAL_COMMON[_entry["name"]]))

default_threads = _pxcolor.default_threads

__all__ = ["Error", "NoMemoryError", "FailureError", "CancelledError", "BitmapKindError", "InvalidBitmapKindError",
           "SignedNotSupportedError", "Gray32NotSupportedError", "InvalidParameterError", "InternalError",
           "FileError", "Picture", "load", "save", "operations", "default_threads"] + [e["name"] for e in _TABLE]

del _entry, _function
