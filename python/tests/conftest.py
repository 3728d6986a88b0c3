"""Shared pieces of the pxcolor tests: the tool binary, small pictures, and
running the tool on a picture to compare with the binding."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import pxcolor

TOOL = os.environ.get("PXCOLOR_TOOL", "")


def tool_path():
    if not TOOL or not os.path.exists(TOOL):
        pytest.skip("PXCOLOR_TOOL does not name the built pxcolor tool")
    return TOOL


def sample(width=40, height=30, deep=False):
    """The tool's generated test picture as an RGB array."""
    return pxcolor.load("builtin:sample16" if deep else "builtin:sample", size=(width, height)).array


@pytest.fixture(scope="session")
def pictures():
    """Small pictures of each kind: color and gray at 8 and 16 bits."""
    color8 = sample()
    color16 = sample(deep=True)
    return {
        "color8": color8,
        "color16": color16,
        "gray8": np.ascontiguousarray(color8[..., 1]),
        "gray16": np.ascontiguousarray(color16[..., 1]),
    }


def tool_options(entry, values):
    """The tool's command-line options for option texts by tool name."""
    kinds = {param["option"]: param["kind"] for param in entry["params"]}
    words = []
    for option, text in values.items():
        if kinds.get(option) == "flag":
            if text == "1":
                words.append("--" + option)
            continue
        words += ["--" + option, text]
    return words


def run_tool(command, words, input_path, output_path=None):
    """Runs the tool; answers (exit code, stdout, stderr)."""
    # The files first: a repeatable option takes the words after it.
    argv = [tool_path(), command, str(input_path)]
    if output_path is not None:
        argv.append(str(output_path))
    argv += words + ["-q"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def run_words(words):
    """Runs the tool with these words; answers (exit code, stderr)."""
    done = subprocess.run([tool_path()] + [str(w) for w in words] + ["-q"], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stderr


@pytest.fixture
def workdir(tmp_path):
    return pathlib.Path(tmp_path)
