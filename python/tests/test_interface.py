"""The binding's interface: values as Python gives them, errors by status,
regions and masks, out= and inplace, strides and channel order, progress and
cancelling, threads, files, the tables and the stubs."""

import os
import pathlib
import signal
import threading
import time

import numpy as np
import pytest

import pxcolor
from conftest import sample


@pytest.fixture(scope="module")
def img():
    return sample()


@pytest.fixture(scope="module")
def img16():
    return sample(deep=True)


# ---- Values ------------------------------------------------------------------------

# Each case: the function, the value as the tool types it, and the same as Python gives it.
VALUES = [
    ("color_level", {"master": "30,225,140,0,255"}, {"master": (30, 225, 140, 0, 255)}),
    ("color_balance", {"midtones": "40,0,-40"}, {"midtones": [40, 0, -40]}),
    ("contrast", {"change": "500"}, {"change": "50%"}),
    ("change_hue", {"angle": "30"}, {"angle": "30deg"}),
    ("tint", {"angle_b": "4500"}, {"angle_b": np.int64(4500)}),
    ("duotone", {"color": "1060c0"}, {"color": 0x1060C0}),
    ("duotone", {"color": "1060c0"}, {"color": (0x10, 0x60, 0xC0)}),
    ("multitone", {"colors": "c08040,ffe0a0"}, {"colors": [0xC08040, "ffe0a0"]}),
    ("segment", {"signed": "1", "mode": "v", "threshold": "6"}, {"signed": True, "mode": "v", "threshold": 6}),
    ("hue_sat_int", {"band": "6000,300,0,350,20,355,10"}, {"band": [(6000, 300, 0, 350, 20, 355, 10)]}),
    ("intensity_detect", {"low": "102", "high": "191"}, {"low": "40%", "high": "75%"}),
    ("line_profile", {"line": "0,5,39,20"}, {"line": (0, 5, 39, 20)}),
]


@pytest.mark.parametrize("name,typed,given", VALUES, ids=[case[0] for case in VALUES])
def test_python_values_read_as_typed(name, typed, given, img):
    function = getattr(pxcolor, name)
    np.testing.assert_array_equal(function(img, **given), function(img, **typed))


def test_defaults_leave_neutral_operations_unchanged(img, img16):
    for picture in (img, img16):
        np.testing.assert_array_equal(pxcolor.contrast(picture), picture)
        np.testing.assert_array_equal(pxcolor.gamma(picture), picture)


def test_invert_by_the_formula(img, img16):
    np.testing.assert_array_equal(pxcolor.invert(img), 255 - img)
    np.testing.assert_array_equal(pxcolor.invert(img16), 65535 - img16)
    gray = np.ascontiguousarray(img[..., 0])
    np.testing.assert_array_equal(pxcolor.invert(gray), 255 - gray)


# ---- Errors --------------------------------------------------------------------------

ERRORS = [
    # A value outside the option's range, refused before the picture is touched.
    ("contrast", {"change": 5000}, pxcolor.InvalidParameterError, -13,
     "contrast: change must be -1000 to 1000 (tenths of a percent)"),
    ("change_hue", {"angle": "x"}, pxcolor.InvalidParameterError, -13, "change_hue: angle: 'x' is not a whole number"),
    ("equalize", {"mode": "none"}, pxcolor.InvalidParameterError, -13, "equalize: mode: 'none' is not one of"),
    # Sample values against the picture's depth.
    ("intensity_detect", {"low": 300}, pxcolor.InvalidParameterError, -13,
     "intensity_detect: low must be 0 to 255 for this picture"),
    # What only the library judges: its status, named, and what it means.
    ("color_level", {"master": "200,100,100,0,255"}, pxcolor.InvalidParameterError, -13,
     "color_level: invalid parameter (-13): master: input black must be below input white"),
    ("remap_intensity", {"table": "/nonexistent/table.txt"}, pxcolor.FileError, -2,
     "remap_intensity: /nonexistent/table.txt: cannot open"),
]


@pytest.mark.parametrize("name,params,error,status,message", ERRORS, ids=[case[0] for case in ERRORS])
def test_errors_name_status_and_option(name, params, error, status, message, img):
    before = img.copy()
    with pytest.raises(error) as raised:
        getattr(pxcolor, name)(img, **params)
    assert raised.value.status == status
    assert str(raised.value).startswith(message), str(raised.value)
    np.testing.assert_array_equal(img, before)


def test_gray_picture_refused_by_color_operation(img):
    gray = np.ascontiguousarray(img[..., 0])
    with pytest.raises(pxcolor.InvalidBitmapKindError) as raised:
        pxcolor.desaturate(gray)
    assert raised.value.status == -12 and raised.value.name == "StatusInvalidBitmapKind"
    assert isinstance(raised.value, pxcolor.BitmapKindError)
    assert "needs a color picture" in str(raised.value)


def test_error_classes_are_python_errors_too():
    assert issubclass(pxcolor.InvalidParameterError, ValueError)
    assert issubclass(pxcolor.NoMemoryError, MemoryError)
    assert issubclass(pxcolor.FileError, OSError)
    for cls in (pxcolor.NoMemoryError, pxcolor.InvalidParameterError, pxcolor.CancelledError, pxcolor.FileError,
                pxcolor.Gray32NotSupportedError, pxcolor.SignedNotSupportedError):
        assert issubclass(cls, pxcolor.Error)
    assert pxcolor.Gray32NotSupportedError("x", -1364).name == "StatusGray32NotSupported"


@pytest.mark.parametrize("bad,error", [
    (np.zeros((4, 4), dtype=np.float32), TypeError),
    (np.zeros((4, 4), dtype=np.int16), TypeError),
    (np.zeros((4, 4, 2), dtype=np.uint8), ValueError),
    (np.zeros((4,), dtype=np.uint8), ValueError),
    (np.zeros((0, 4), dtype=np.uint8), ValueError),
])
def test_arrays_that_are_no_image(bad, error):
    with pytest.raises(error):
        pxcolor.invert(bad)


def test_unknown_keyword_names_the_nearest(img):
    with pytest.raises(TypeError, match="did you mean 'change'"):
        pxcolor.contrast(img, chnage=10)


def test_threads_out_of_range(img):
    with pytest.raises(pxcolor.InvalidParameterError, match="threads must be"):
        pxcolor.invert(img, threads=300)


# ---- Regions ---------------------------------------------------------------------------

def test_region_limits_the_work(img):
    result = pxcolor.invert(img, region=(5, 3, 20, 12))
    want = img.copy()
    want[3:12, 5:20] = 255 - img[3:12, 5:20]
    np.testing.assert_array_equal(result, want)


def test_mask_limits_the_work(img):
    mask = np.zeros(img.shape[:2], dtype=bool)
    mask[::2, 1::3] = True
    result = pxcolor.invert(img, mask=mask)
    want = img.copy()
    want[mask] = 255 - img[mask]
    np.testing.assert_array_equal(result, want)


def test_region_outside_and_empty_mask_refused(img):
    with pytest.raises(pxcolor.InvalidParameterError, match="covers no pixel"):
        pxcolor.invert(img, region=(100, 100, 120, 120))
    with pytest.raises(pxcolor.InvalidParameterError, match="selects no pixel"):
        pxcolor.invert(img, mask=np.zeros(img.shape[:2], dtype=bool))
    with pytest.raises(pxcolor.InvalidParameterError, match="mask is"):
        pxcolor.invert(img, mask=np.ones((3, 3), dtype=bool))


def test_count_colors_of_a_region():
    picture = np.zeros((4, 6, 3), dtype=np.uint8)
    picture[:, 3:] = (10, 20, 30)
    picture[0, 0] = (1, 2, 3)
    assert pxcolor.count_colors(picture) == 3
    assert pxcolor.count_colors(picture, region=(3, 0, 6, 4)) == 1


def test_line_profile_values():
    picture = np.zeros((3, 5, 3), dtype=np.uint8)
    picture[1, :, 0] = [0, 10, 20, 30, 40]
    profile = pxcolor.line_profile(picture, line=(1, 1, 3, 1))
    np.testing.assert_array_equal(profile, [[10, 0, 0], [20, 0, 0], [30, 0, 0]])


# ---- Where results go -------------------------------------------------------------------

def test_out_and_inplace(img):
    out = np.empty_like(img)
    assert pxcolor.invert(img, out=out) is out
    np.testing.assert_array_equal(out, 255 - img)
    mine = img.copy()
    assert pxcolor.invert(mine, inplace=True) is mine
    np.testing.assert_array_equal(mine, 255 - img)
    # A strided output array.
    wide = np.zeros((img.shape[0], img.shape[1], 4), dtype=np.uint8)
    pxcolor.invert(img, out=wide[..., :3])
    np.testing.assert_array_equal(wide[..., :3], 255 - img)
    assert not wide[..., 3].any()


def test_failures_leave_output_untouched(img):
    out = np.full_like(img, 7)
    with pytest.raises(pxcolor.InvalidParameterError):
        pxcolor.contrast(img, change=5000, out=out)
    with pytest.raises(pxcolor.CancelledError):
        pxcolor.invert(img, out=out, progress=lambda percent: False)
    assert (out == 7).all()
    with pytest.raises(ValueError, match="cannot hold"):
        pxcolor.invert(img, out=np.zeros(img.shape, dtype=np.uint16))
    mine = img.copy()
    with pytest.raises(pxcolor.CancelledError):
        pxcolor.invert(mine, inplace=True, progress=lambda percent: False)
    np.testing.assert_array_equal(mine, img)
    with pytest.raises(ValueError):
        pxcolor.invert(img, out=np.zeros(img.shape, dtype=np.uint8), inplace=True)
    frozen = img.copy()
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        pxcolor.invert(img, out=frozen)


# ---- Strides and order --------------------------------------------------------------------

@pytest.mark.parametrize("view", ["flipped", "fortran", "every-other", "channels-of-four"])
def test_strided_input_gives_the_contiguous_result(view, img):
    if view == "flipped":
        strided = img[::-1, ::-1]
    elif view == "fortran":
        strided = np.asfortranarray(img)
    elif view == "every-other":
        strided = np.repeat(np.repeat(img, 2, axis=0), 2, axis=1)[::2, ::2]
    else:
        four = np.zeros(img.shape[:2] + (4,), dtype=np.uint8)
        four[..., :3] = img
        strided = four[..., :3]
    assert not strided.flags.c_contiguous or view == "fortran"
    want = pxcolor.math_logic(np.ascontiguousarray(strided), operation="xor", value=170, channel="red")
    np.testing.assert_array_equal(pxcolor.math_logic(strided, operation="xor", value=170, channel="red"), want)


def test_bgr_order(img, img16):
    for picture in (img, img16):
        rgb = pxcolor.math_logic(picture, operation="xor", value=170, channel="red")
        bgr = pxcolor.math_logic(np.ascontiguousarray(picture[..., ::-1]), operation="xor", value=170, channel="red",
                                 order="bgr")
        np.testing.assert_array_equal(bgr[..., ::-1], rgb)
        np.testing.assert_array_equal(rgb[..., 1:], picture[..., 1:])


def test_fourth_sample_carried(img):
    four = np.dstack([img, np.arange(img.shape[0] * img.shape[1], dtype=np.uint8).reshape(img.shape[:2])])
    result = pxcolor.invert(four)
    np.testing.assert_array_equal(result[..., :3], 255 - img)
    np.testing.assert_array_equal(result[..., 3], four[..., 3])


# ---- Progress, cancelling, threads ----------------------------------------------------------

def test_progress_reported_on_the_calling_thread():
    big = sample(1500, 1000)
    seen = []
    caller = threading.get_ident()
    pxcolor.change_hue(big, angle=30, threads=4, progress=lambda p: seen.append((p, threading.get_ident())))
    percents = [p for p, _ in seen]
    assert percents == sorted(percents) and percents[-1] == 100 and len(percents) > 2
    assert {thread for _, thread in seen} == {caller}


def test_raising_progress_cancels_and_propagates(img):
    mine = img.copy()

    def stop(percent):
        raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        pxcolor.invert(mine, inplace=True, progress=stop)
    np.testing.assert_array_equal(mine, img)


def test_ctrl_c_cancels_within_a_quarter_second():
    big = sample(4096, 2048, deep=True)
    before = big.copy()
    sent = []

    def interrupt():
        time.sleep(0.1)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Thread(target=interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(50):  # until the signal comes
                pxcolor.change_hue(big, angle=30, inplace=True, threads=1)
                big[...] = before
    finally:
        heard = time.monotonic()
        timer.join()
    assert heard - sent[0] < 0.25, heard - sent[0]
    np.testing.assert_array_equal(big, before)


def test_threads_give_the_bytes_of_one_thread():
    picture = sample(300, 200)
    for entry in pxcolor.operations():
        if entry["index"] is None or entry["returns"] != "image" or entry["command"] == "remap-intensity":
            continue
        values = next((preset for preset in entry["presets"] if "@file" not in preset.values()), {})
        names = {param["option"]: param["name"] for param in entry["params"]}
        params = {names[option]: text for option, text in values.items()}
        function = getattr(pxcolor, entry["name"])
        np.testing.assert_array_equal(function(picture, threads=4, **params), function(picture, threads=1, **params),
                                      err_msg=entry["name"])


def test_calls_from_many_threads_at_once():
    from concurrent.futures import ThreadPoolExecutor
    pictures = [sample(200 + 8 * k, 150) for k in range(6)]
    want = [pxcolor.change_saturation(p, change=300, threads=1) for p in pictures]
    with ThreadPoolExecutor(3) as pool:
        have = list(pool.map(lambda p: pxcolor.change_saturation(p, change=300, threads=2), pictures))
    for a, b in zip(have, want):
        np.testing.assert_array_equal(a, b)


# ---- Files and pictures -------------------------------------------------------------------

def test_save_and_load_keep_kind_and_samples(tmp_path, img, img16):
    for picture, name in ((img, "a.png"), (img16, "b.tif"), (np.ascontiguousarray(img16[..., 0]), "c.png")):
        path = tmp_path / name
        assert pxcolor.save(path, picture) == []
        loaded = pxcolor.load(path)
        assert loaded.array.dtype == picture.dtype
        np.testing.assert_array_equal(loaded.array, picture)


def test_jpeg_notes_and_quality(tmp_path, img16):
    notes = pxcolor.save(tmp_path / "a.jpg", img16, quality=80)
    assert notes and "8 bits" in " ".join(notes)
    assert pxcolor.load(tmp_path / "a.jpg").array.dtype == np.uint8
    with pytest.raises(ValueError, match="quality"):
        pxcolor.save(tmp_path / "b.jpg", img16, quality=0)
    with pytest.raises(ValueError, match="format"):
        pxcolor.save(tmp_path / "b.bmp", img16)


def test_palette_picture_through_an_operation(tmp_path):
    indices = np.array([[0, 1, 2, 3], [3, 2, 1, 0]], dtype=np.uint8)
    palette = np.array([[0, 0, 0], [255, 0, 0], [0, 128, 255], [200, 200, 200]], dtype=np.uint8)
    picture = pxcolor.Picture(indices, palette, bits=2, icc_profile=b"", metadata={})
    inverted = pxcolor.invert(picture)
    assert isinstance(inverted, pxcolor.Picture)
    np.testing.assert_array_equal(inverted.array, indices)
    np.testing.assert_array_equal(inverted.palette, 255 - palette)
    np.testing.assert_array_equal(inverted.to_array(), 255 - palette[indices])
    np.testing.assert_array_equal(picture.palette, palette)  # the input kept
    pxcolor.save(tmp_path / "p.png", inverted)
    loaded = pxcolor.load(tmp_path / "p.png")
    assert loaded.palette is not None and loaded.bits == 2
    np.testing.assert_array_equal(loaded.to_array(), inverted.to_array())
    pxcolor.invert(loaded, inplace=True)
    np.testing.assert_array_equal(loaded.to_array(), palette[indices])
    with pytest.raises(pxcolor.InvalidParameterError, match="past the"):
        pxcolor.invert(pxcolor.Picture(np.full((2, 2), 5, dtype=np.uint8), palette, bits=4))


def test_profile_and_metadata_carried(tmp_path, img):
    # A profile header for RGB pictures and no tags: the file carries it unchanged.
    header = bytearray(132)
    header[0:4] = (132).to_bytes(4, "big")
    header[8:12] = bytes([2, 0x10, 0, 0])
    header[12:24] = b"mntrRGB XYZ "
    header[36:40] = b"acsp"
    profile = bytes(header)
    source = pxcolor.Picture(img, icc_profile=profile, metadata={"xmp": ""})
    pxcolor.save(tmp_path / "a.tif", source)
    loaded = pxcolor.load(tmp_path / "a.tif")
    assert loaded.icc_profile == profile
    changed = pxcolor.invert(loaded)
    pxcolor.save(tmp_path / "b.tif", changed)
    again = pxcolor.load(tmp_path / "b.tif")
    assert again.icc_profile == profile
    np.testing.assert_array_equal(again.array, 255 - img)


def test_load_failures(tmp_path):
    with pytest.raises(pxcolor.FileError) as raised:
        pxcolor.load(tmp_path / "missing.png")
    assert isinstance(raised.value, OSError)
    (tmp_path / "bad.png").write_bytes(b"not a picture at all")
    with pytest.raises(pxcolor.FileError):
        pxcolor.load(tmp_path / "bad.png")
    pxcolor.save(tmp_path / "one.png", np.zeros((2, 2), dtype=np.uint8))
    with pytest.raises(pxcolor.FileError, match="page"):
        pxcolor.load(tmp_path / "one.png", page=2)


# ---- The tables, help and stubs -------------------------------------------------------------

def test_operations_describe_every_function():
    table = pxcolor.operations()
    assert {entry["name"] for entry in table} <= set(pxcolor.__all__)
    contrast = next(entry for entry in table if entry["name"] == "contrast")
    change = contrast["params"][0]
    assert (change["name"], change["option"], change["kind"], change["low"], change["high"], change["default"]) == \
        ("change", "change", "integer", -1000, 1000, "0")
    assert change["unit"] == "tenths of a percent"


def test_help_says_what_the_tool_help_says():
    doc = pxcolor.contrast.__doc__
    entry = next(entry for entry in pxcolor.operations() if entry["name"] == "contrast")
    assert entry["summary"] in doc
    assert "Unit: tenths of a percent, -1000 to 1000. Default: 0. Also percent with %: -100% to 100%" in doc
    assert "pxcolor contrast" in doc


def test_stubs_are_current():
    import importlib.util
    script = pathlib.Path(__file__).resolve().parents[1] / "make_stubs.py"
    spec = importlib.util.spec_from_file_location("make_stubs", script)
    make_stubs = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make_stubs)
    stubs = pathlib.Path(pxcolor.__file__).with_name("__init__.pyi")
    assert stubs.exists(), "the build writes %s" % stubs
    assert stubs.read_text() == make_stubs.render(), "stale stubs: rebuild (python/make_stubs.py)"


@pytest.mark.parametrize("shape", [(7, 35, 3), (1, 9, 3), (9, 1, 4), (5, 33), (3, 2, 3)])
def test_awkward_sizes(shape):
    # Rows padded in the bitmap (35 x 3 bytes), one row, one column.
    rng = np.random.default_rng(sum(shape))
    for dtype, top in ((np.uint8, 255), (np.uint16, 65535)):
        picture = rng.integers(0, top + 1, size=shape, dtype=dtype)
        result = pxcolor.invert(picture)
        if len(shape) == 3 and shape[2] == 4:
            np.testing.assert_array_equal(result[..., :3], top - picture[..., :3])
            np.testing.assert_array_equal(result[..., 3], picture[..., 3])
        else:
            np.testing.assert_array_equal(result, top - picture)
        assert result.flags.c_contiguous
