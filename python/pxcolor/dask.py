"""pxcolor over Dask: collections of files, and chunked arrays.

``map_files`` runs one operation over many files through a Dask bag, one
task a file: each file is loaded, changed and saved under ``output_dir``
with its own name. ``map_array`` runs one operation over a chunked Dask
array through ``map_blocks``.

Both run on whatever scheduler Dask uses at the time: a distributed
``Client`` made beforehand (a ``LocalCluster`` or a cluster's scheduler,
``Client("tcp://scheduler:8786")``), else Dask's default for bags (processes)
and arrays (threads). The workers need ``pxcolor`` importable, and for
``map_files`` the input files and ``output_dir`` at the same paths.
"""

import glob as _glob
import os as _os

import dask.array as _da
import dask.bag as _db
import numpy as _np

import pxcolor as _px

__all__ = ["map_files", "map_array", "MapFilesError"]

# Keywords of the operations that make no sense per file or per chunk.
_NOT_PER_TASK = ("out", "inplace", "progress")


class MapFilesError(_px.Error):
    """Some files of `map_files` failed; the others were written.

    ``failures``: {input path: "ErrorType: message"} of the files that failed.
    ``outputs``: the output path of each input, in their order, None for the
    failed ones.
    """

    def __init__(self, failures, outputs):
        lines = ["%d of %d files failed:" % (len(failures), len(outputs))]
        lines += ["  %s: %s" % (path, why) for path, why in failures.items()]
        super().__init__("\n".join(lines))
        self.failures = failures
        self.outputs = outputs


def _entry(operation):
    """The table entry of an operation given by function, name or subcommand."""
    name = getattr(operation, "__name__", operation)
    if not isinstance(name, str):
        raise TypeError("operation is a pxcolor function or its name, not %r" % (operation,))
    name = name.replace("-", "_")
    for entry in _px.operations():
        if entry["name"] == name and entry["index"] is not None:
            return entry
    raise ValueError("pxcolor has no operation %r" % (operation,))


def _check_params(entry, params, function):
    known = {param["name"] for param in entry["params"]} | {"region", "mask", "order", "threads"}
    for name in params:
        if name in _NOT_PER_TASK:
            raise TypeError("%s: %s is not taken here: every task makes its own result" % (function, name))
        if name not in known:
            raise TypeError("%s() got an unexpected keyword argument %r for %s" % (function, name, entry["name"]))


# ---- Files -------------------------------------------------------------------


def _input_paths(inputs):
    if isinstance(inputs, (str, bytes, _os.PathLike)):
        pattern = _os.fsdecode(inputs)
        paths = sorted(_glob.glob(pattern))
        if not paths:
            raise ValueError("map_files: no file matches %r" % pattern)
        return paths
    return [_os.fsdecode(path) for path in inputs]


def _run_file(task, name, params):
    """One file: (output path, None), or (None, why it failed)."""
    source, target = task
    try:
        picture = _px.load(source)
        result = getattr(_px, name)(picture, **params)
        _os.makedirs(_os.path.dirname(target) or ".", exist_ok=True)
        _px.save(target, result)
        return target, None
    except Exception as error:  # every failure is reported with its file
        return None, "%s: %s" % (type(error).__name__, error)


def map_files(operation, inputs, output_dir, **params):
    """Run `operation` on every file of `inputs` and save each result as
    ``output_dir/<the input's file name>``, in the format its extension names,
    with the input's profile and metadata; one Dask task a file.

    ``operation``: a pxcolor function (``pxcolor.change_hue``) or its name
    (``"change_hue"`` or ``"change-hue"``). ``inputs``: paths, or one glob
    pattern (``"photos/*.jpg"``). ``params``: the operation's keywords as the
    function takes them (``angle=120``, ``region=...``, ``threads=1``).

    Returns the output paths in the order of the inputs. Files that fail
    (unreadable, refused by the operation, unwritable) do not stop the others:
    once all have run, `MapFilesError` lists each failed file with its error,
    and holds the outputs that were written. Measurements (count_colors,
    line_profile) write no picture and are refused; two inputs of one file
    name, or an output that would replace its input, are refused before
    anything runs.
    """
    entry = _entry(operation)
    if entry["measures"]:
        raise ValueError("map_files: %s measures and writes no picture" % entry["name"])
    _check_params(entry, params, "map_files")
    sources = _input_paths(inputs)
    output_dir = _os.fsdecode(output_dir)
    tasks = []
    seen = {}
    for source in sources:
        base = _os.path.basename(source)
        if base in seen:
            raise ValueError("map_files: %s and %s would both be written as %s" % (seen[base], source, base))
        seen[base] = source
        target = _os.path.join(output_dir, base)
        if _os.path.exists(target) and _os.path.samefile(source, target):
            raise ValueError("map_files: %s would replace its input: give another output_dir" % source)
        tasks.append((source, target))
    if not tasks:
        return []
    _os.makedirs(output_dir, exist_ok=True)
    bag = _db.from_sequence(tasks, npartitions=min(len(tasks), 1024))
    results = bag.map(_run_file, entry["name"], params).compute()
    outputs = [target for target, _ in results]
    failures = {source: why for (source, _), (_, why) in zip(tasks, results) if why is not None}
    if failures:
        raise MapFilesError(failures, outputs)
    return outputs


# ---- Arrays -------------------------------------------------------------------


def _image_axes(array):
    """(leading stack axes, whether the images have a channel axis)."""
    if array.ndim == 2:
        return 0, False
    if array.ndim == 3:
        return (0, True) if array.shape[-1] in (3, 4) else (1, False)
    if array.ndim == 4:
        return 1, True
    raise ValueError("map_array: an array of H x W, H x W x C (C 3 or 4), N x H x W or N x H x W x C, not %d axes"
                     % array.ndim)


def _run_block(block, name, params, stacked):
    function = getattr(_px, name)
    if not stacked:
        return function(block, **params)
    return _np.stack([function(image, **params) for image in block])


def map_array(operation, array, **params):
    """Run `operation` over a chunked Dask array, chunk by chunk
    (``dask.array.map_blocks``), lazily: the result is a Dask array.

    ``array``: H x W (gray), H x W x C (C of 3 or 4: color, red first unless
    ``order="bgr"``), N x H x W (gray images) or N x H x W x C (color images),
    of uint8 or uint16. The channel axis must be one chunk.

    Pixel-wise operations (``pixelwise`` in `pxcolor.operations()`, such as
    change_hue, contrast, invert) take chunks of any size: each chunk's result
    is the same as that part of the whole image's. The others need the whole
    image (equalize, auto_color_level, stretch_intensity, histo_contrast,
    the neighbourhood operations...): they are refused with ValueError unless
    each image is one chunk (chunks along N are fine); this does not rechunk,
    since a whole image in one chunk may not fit a worker: rechunk with
    ``array.rechunk({h: -1, w: -1})`` when it does. Measurements are refused.
    ``region`` and ``mask`` are taken only when each image is one chunk.

    The result has the operation's output shape and type (duotone on gray
    gives color), found by running it once, when called, on a made-up image:
    a few pixels for a pixel-wise operation, else one of the images' size.
    Values the operation refuses are so raised at once.
    """
    entry = _entry(operation)
    name = entry["name"]
    if entry["measures"]:
        raise ValueError("map_array: %s measures and gives no image" % name)
    _check_params(entry, params, "map_array")
    if not isinstance(array, _da.Array):
        array = _da.from_array(_np.asarray(array))
    if array.dtype not in (_np.uint8, _np.uint16):
        raise TypeError("map_array: the samples must be uint8 or uint16, not %s" % array.dtype)
    lead, channels = _image_axes(array)
    image_axes = (lead, lead + 1)
    if channels and len(array.chunks[-1]) > 1:
        raise ValueError("map_array: the chunks split the channel axis %s: rechunk with array.rechunk({%d: -1})"
                         % (array.chunks[-1], array.ndim - 1))
    whole_images = all(len(array.chunks[axis]) == 1 for axis in image_axes)
    if not whole_images:
        if not entry["pixelwise"]:
            raise ValueError(
                "map_array: %s needs the whole image (it is not pixel-wise), but the chunks split it %s x %s: "
                "give each image one chunk, e.g. array.rechunk({%d: -1, %d: -1})"
                % (name, array.chunks[image_axes[0]], array.chunks[image_axes[1]], image_axes[0], image_axes[1]))
        if params.get("region") is not None or params.get("mask") is not None:
            raise ValueError("map_array: region and mask are of the whole image: each image must be one chunk")

    # The output's shape and type, from one run on an image of the first
    # chunk's size (a pixel-wise operation: a few pixels).
    height, width = array.chunks[image_axes[0]][0], array.chunks[image_axes[1]][0]
    if entry["pixelwise"]:
        height, width = min(height, 8), min(width, 8)
    probe_shape = (height, width) + ((array.shape[-1],) if channels else ())
    top = 255 if array.dtype == _np.uint8 else 65535
    probe = (_np.arange(_np.prod(probe_shape)) * 37 % (top + 1)).astype(array.dtype).reshape(probe_shape)
    probe_params = {key: value for key, value in params.items() if key not in ("region", "mask")}
    result = getattr(_px, name)(probe, **probe_params)
    out_channels = result.shape[2:] if result.ndim == 3 else ()

    chunks = array.chunks[: lead + 2] + (((out_channels[0],),) if out_channels else ())
    kwargs = {"dtype": result.dtype, "chunks": chunks, "meta": _np.empty((0,) * len(chunks), result.dtype)}
    if channels and not out_channels:
        kwargs["drop_axis"] = array.ndim - 1
    elif out_channels and not channels:
        kwargs["new_axis"] = array.ndim
    return _da.map_blocks(_run_block, array, name, params, lead == 1, **kwargs)


def _names(pixelwise):
    return ", ".join(entry["name"] for entry in _px.operations()
                     if entry["index"] is not None and not entry["measures"] and entry["pixelwise"] == pixelwise)


map_array.__doc__ += """
    In any chunks (pixel-wise): %s.

    One chunk an image (the whole picture): %s.
    """ % (_names(True), _names(False))
