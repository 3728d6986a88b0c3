"""Every operation of the tables against the tool: the same picture and
settings through `pxcolor <command>` (a file written, read back with
pxcolor.load) and through the binding give the same pixels, or the same
refusal."""

import re

import numpy as np
import pytest

import pxcolor
from conftest import run_tool, run_words, tool_options

TABLE = [entry for entry in pxcolor.operations() if entry["index"] is not None]
BY_NAME = {entry["name"]: entry for entry in pxcolor.operations()}

# A line of each picture for line-profile, which has no gallery settings.
LINE = "0,5,39,20"


def settings_of(entry):
    """The gallery's settings of an operation (the defaults without any);
    settings naming a gallery file are left out: its table is tested below."""
    presets = [preset for preset in entry["presets"] if "@file" not in preset.values()]
    if entry["command"] == "line-profile":
        presets = [{"line": LINE}]
    return presets or [{}]


def python_params(entry, values):
    names = {param["option"]: param["name"] for param in entry["params"]}
    return {names[option]: text for option, text in values.items()}


def cases():
    for entry in TABLE:
        if entry["command"] == "remap-intensity":
            continue  # needs a table file: test_remap_intensity_table
        for number, values in enumerate(settings_of(entry)):
            for kind in ("color8", "color16", "gray8", "gray16"):
                # Gray pictures with the first settings only.
                if kind.startswith("gray") and number > 0:
                    continue
                yield pytest.param(entry["name"], values, kind, id="%s-%d-%s" % (entry["command"], number, kind))


def tool_result(entry, values, picture, workdir):
    """(exit code, what the tool made or printed, its error line)."""
    source = workdir / "in.png"
    pxcolor.save(source, picture)
    words = tool_options(entry, values)
    if entry["measures"]:
        code, out, err = run_tool(entry["command"], words, source)
        return code, out, err
    target = workdir / "out.png"
    code, out, err = run_tool(entry["command"], words, source, target)
    return code, (pxcolor.load(target).to_array() if code == 0 else None), err


def parse_profile(text):
    rows = [line.split() for line in text.splitlines() if line and not line.startswith(("#", "point"))]
    values = np.array([[int(v) for v in row[1:]] for row in rows], dtype=np.int32)
    return np.repeat(values, 3, axis=1) if values.shape[1] == 1 else values


@pytest.mark.parametrize("name,values,kind", list(cases()))
def test_operation_matches_tool(name, values, kind, pictures, workdir):
    entry = BY_NAME[name]
    picture = pictures[kind]
    code, made, err = tool_result(entry, values, picture, workdir)
    function = getattr(pxcolor, name)
    params = python_params(entry, values)
    if code != 0:
        # The tool refused: the binding refuses with the same status.
        status = re.search(r"\((-\d+)\)", err)
        assert code in (2, 4), err
        with pytest.raises(pxcolor.Error) as refused:
            function(picture, **params)
        assert refused.value.status == (int(status.group(1)) if status else -13), (err, refused.value)
        return
    result = function(picture, **params)
    if entry["returns"] == "count":
        assert result == int(made)
    elif entry["returns"] == "profile":
        np.testing.assert_array_equal(result, parse_profile(made))
    else:
        assert result.dtype == made.dtype and result.shape == made.shape, (result.shape, made.shape)
        np.testing.assert_array_equal(result, made)


@pytest.mark.parametrize("kind", ["color8", "color16"])
def test_remap_intensity_table(kind, pictures, workdir):
    # The table as a file (as the tool reads it) and as numbers give the tool's result.
    picture = pictures[kind]
    table = [255 - i for i in range(256)]
    path = workdir / "table.txt"
    path.write_text("".join("%d\n" % v for v in table))
    code, made, err = tool_result(BY_NAME["remap_intensity"], {"table": str(path)}, picture, workdir)
    assert code == 0, err
    np.testing.assert_array_equal(pxcolor.remap_intensity(picture, table=str(path)), made)
    np.testing.assert_array_equal(pxcolor.remap_intensity(picture, table=table), made)
    np.testing.assert_array_equal(pxcolor.remap_intensity(picture, table=np.array(table, dtype=np.uint32)), made)


def test_every_subcommand_is_a_function():
    for entry in pxcolor.operations():
        assert callable(getattr(pxcolor, entry["name"])), entry["name"]
        assert entry["name"] == entry["command"].replace("-", "_")


@pytest.mark.parametrize("mode", ["hsv", "cmyk", "lab"])
def test_separate_and_merge_match_tool(mode, pictures, workdir):
    picture = pictures["color8"]
    source = workdir / "in.png"
    pxcolor.save(source, picture)
    code, err = run_words(["separate", "--mode", mode, source, workdir / "planes"])
    assert code == 0, err
    names = BY_NAME["separate"]["planes"][mode]
    made = [pxcolor.load(workdir / ("planes-%s.png" % plane)).array for plane in names]
    planes = pxcolor.separate(picture, mode=mode)
    assert len(planes) == len(names)
    for have, want in zip(planes, made):
        np.testing.assert_array_equal(have, want)
    files = [str(workdir / ("planes-%s.png" % plane)) for plane in names]
    code, err = run_words(["merge", "--mode", mode] + files + [workdir / "back.png"])
    assert code == 0, err
    np.testing.assert_array_equal(pxcolor.merge(planes, mode=mode), pxcolor.load(workdir / "back.png").array)


@pytest.mark.parametrize("mode,weights", [("sum", None), ("average", None), ("weighted-sum", (70, 30)),
                                          ("weighted-average", (1, 3))])
def test_add_matches_tool(mode, weights, pictures, workdir):
    first, second = pictures["color8"], pictures["color8"][::-1].copy()
    pxcolor.save(workdir / "a.png", first)
    pxcolor.save(workdir / "b.png", second)
    words = ["--mode", mode] + (["--weights", ",".join(map(str, weights))] if weights else [])
    code, err = run_words(["add"] + words + [workdir / "a.png", workdir / "b.png", workdir / "sum.png"])
    assert code == 0, err
    np.testing.assert_array_equal(pxcolor.add([first, second], mode=mode, weights=weights),
                                  pxcolor.load(workdir / "sum.png").array)
