"""pxcolor.dask: files through a bag on a two-worker cluster on the loopback
interface, chunked arrays through map_blocks, and the refusals."""

import os

import numpy as np
import pytest

pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

import dask.array as da  # noqa: E402

import pxcolor  # noqa: E402
from pxcolor import dask as pxdask  # noqa: E402

# Debian's distributed starts its event loop the way its tornado deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    # The workers are new processes: they find pxcolor through PYTHONPATH,
    # however this process found it.
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(pxcolor.__file__)))
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (package_root, saved) if p)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, silence_logs=40) as cluster:
            with distributed.Client(cluster) as connection:
                yield connection
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


def _pictures(folder):
    """A dozen small files of several kinds: 8-bit color, gray and 16-bit
    color PNG, 8-bit color TIFF and JPEG."""
    rng = np.random.default_rng(17)
    paths = []
    for i in range(12):
        kind = i % 4
        if kind == 0:
            array, name = rng.integers(0, 256, (24 + i, 32, 3), dtype=np.uint8), "color%d.png" % i
        elif kind == 1:
            array, name = rng.integers(0, 256, (20, 28 + i), dtype=np.uint8), "gray%d.png" % i
        elif kind == 2:
            array, name = rng.integers(0, 65536, (18, 22, 3), dtype=np.uint16), "deep%d.png" % i
        else:
            array, name = rng.integers(0, 256, (16 + i, 24, 3), dtype=np.uint8), "photo%d.%s" % (
                i, "tif" if i % 8 == 3 else "jpg")
        path = os.path.join(folder, name)
        pxcolor.save(path, array)
        paths.append(path)
    return paths


def _single_process(function, paths, folder, **params):
    os.makedirs(folder)
    outputs = []
    for path in paths:
        target = os.path.join(folder, os.path.basename(path))
        pxcolor.save(target, function(pxcolor.load(path), **params))
        outputs.append(target)
    return outputs


def _read(path):
    with open(path, "rb") as file:
        return file.read()


@pytest.mark.parametrize("operation, params", [
    (pxcolor.contrast, {"change": 300}),  # pixel-wise
    (pxcolor.equalize, {"mode": "luminance"}),  # the whole picture
])
def test_files_on_the_cluster_match_one_process(client, tmp_path, operation, params):
    paths = _pictures(str(tmp_path))
    outputs = pxdask.map_files(operation, paths, str(tmp_path / "out"), **params)
    assert outputs == [str(tmp_path / "out" / os.path.basename(p)) for p in paths]
    expected = _single_process(operation, paths, str(tmp_path / "expected"), **params)
    for output, reference in zip(outputs, expected):
        assert _read(output) == _read(reference), output


def test_failed_files_are_named_and_the_others_written(client, tmp_path):
    rng = np.random.default_rng(3)
    color = str(tmp_path / "color.png")
    gray = str(tmp_path / "gray.png")
    broken = str(tmp_path / "broken.png")
    pxcolor.save(color, rng.integers(0, 256, (12, 14, 3), dtype=np.uint8))
    pxcolor.save(gray, rng.integers(0, 256, (12, 14), dtype=np.uint8))
    with open(broken, "wb") as file:
        file.write(b"not a picture")
    out = tmp_path / "out"
    with pytest.raises(pxdask.MapFilesError) as caught:
        pxdask.map_files("desaturate", [color, gray, broken], str(out))
    error = caught.value
    assert isinstance(error, pxcolor.Error)
    assert sorted(error.failures) == [broken, gray]
    assert error.failures[gray].startswith("InvalidBitmapKindError:")
    assert error.failures[broken].startswith("FileError:")
    assert gray in str(error) and broken in str(error)
    assert error.outputs == [str(out / "color.png"), None, None]
    assert sorted(os.listdir(out)) == ["color.png"]
    expected = _single_process(pxcolor.desaturate, [color], str(tmp_path / "expected"))
    assert _read(error.outputs[0]) == _read(expected[0])


def _image(shape, dtype, seed=5):
    top = 256 if dtype == np.uint8 else 65536
    return np.random.default_rng(seed).integers(0, top, shape, dtype=dtype)


@pytest.mark.parametrize("name, params, shape, dtype, chunks", [
    ("change_saturation", {"change": 700}, (40, 36, 3), np.uint8, (16, 10, 3)),
    ("contrast", {"change": -400}, (33, 30, 3), np.uint16, (11, 16, 3)),
    ("invert", {}, (30, 26), np.uint8, (7, 9)),
    ("change_hue", {"angle": 90}, (3, 20, 24, 4), np.uint8, (2, 8, 12, 4)),  # images with alpha, stacked
    ("duotone", {"color": "1060c0"}, (24, 20), np.uint8, (10, 10)),  # gray in, color out
])
def test_pixelwise_chunks_match_the_direct_call(client, name, params, shape, dtype, chunks):
    image = _image(shape, dtype)
    function = getattr(pxcolor, name)
    result = pxdask.map_array(name, da.from_array(image, chunks=chunks), **params).compute()
    if len(shape) == 4:
        expected = np.stack([function(one, **params) for one in image])
    else:
        expected = function(image, **params)
    assert result.dtype == expected.dtype
    np.testing.assert_array_equal(result, expected)


def test_whole_picture_operation_on_whole_image_chunks(client):
    images = _image((4, 18, 22, 3), np.uint8)
    chunked = da.from_array(images, chunks=(1, 18, 22, 3))
    result = pxdask.map_array(pxcolor.equalize, chunked, mode="channels").compute()
    np.testing.assert_array_equal(result, np.stack([pxcolor.equalize(one, mode="channels") for one in images]))


@pytest.mark.parametrize("name, chunks, message", [
    ("equalize", (10, 22, 3), "equalize needs the whole image"),
    ("auto_color_level", (18, 11, 3), "auto_color_level needs the whole image"),
    ("stretch_intensity", (9, 11, 3), "stretch_intensity needs the whole image"),
    ("contrast", (18, 22, 1), "split the channel axis"),
    ("count_colors", (18, 22, 3), "measures"),
])
def test_refusals(name, chunks, message):
    chunked = da.from_array(_image((18, 22, 3), np.uint8), chunks=chunks)
    with pytest.raises(ValueError, match=message):
        pxdask.map_array(name, chunked)


def test_region_needs_whole_image_chunks():
    chunked = da.from_array(_image((18, 22, 3), np.uint8), chunks=(9, 22, 3))
    with pytest.raises(ValueError, match="region and mask"):
        pxdask.map_array("invert", chunked, region=(0, 0, 4, 4))


def test_refused_values_are_raised_when_called():
    chunked = da.from_array(_image((18, 22, 3), np.uint8), chunks=(9, 11, 3))
    with pytest.raises(pxcolor.InvalidParameterError):
        pxdask.map_array("contrast", chunked, change=5000)
    with pytest.raises(TypeError, match="unexpected keyword"):
        pxdask.map_array("contrast", chunked, angle=3)
    with pytest.raises(ValueError, match="no operation"):
        pxdask.map_array("sharpen", chunked)


def test_files_refused_before_anything_runs(tmp_path):
    first, second = tmp_path / "a", tmp_path / "b"
    first.mkdir()
    second.mkdir()
    for folder in (first, second):
        pxcolor.save(str(folder / "same.png"), _image((8, 8, 3), np.uint8))
    with pytest.raises(ValueError, match="both be written as same.png"):
        pxdask.map_files("invert", [str(first / "same.png"), str(second / "same.png")], str(tmp_path / "out"))
    with pytest.raises(ValueError, match="would replace its input"):
        pxdask.map_files("invert", [str(first / "same.png")], str(first))
    with pytest.raises(ValueError, match="measures"):
        pxdask.map_files("count_colors", [str(first / "same.png")], str(tmp_path / "out"))
    assert not (tmp_path / "out").exists()
