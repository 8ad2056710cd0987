"""Small helpers shared by the test files (on the path through pytest's
`pythonpath` setting)."""
import os
import re
import shutil
import sys

import pytest


def refused(call, error, *words, exact=False):
    """Runs `call`, which must raise `error` (exactly that class with
    `exact`) with every one of `words` in its message; returns the
    exception."""
    with pytest.raises(error) as raised:
        call()
    if exact:
        assert type(raised.value) is error, type(raised.value)
    message = str(raised.value)
    for word in words:
        assert word in message, (word, message)
    return raised.value


class Recording:
    """A scoring function that records the number of rows of each call and
    answers through `inner`."""

    def __init__(self, inner):
        self.inner, self.calls = inner, []

    def __call__(self, rows):
        self.calls.append(len(rows))
        return self.inner(rows)


def build_tools():
    """(cmake, ninja) of this environment, else of the PATH; the test is
    skipped when either is missing."""
    found = []
    for tool in ("cmake", "ninja"):
        path = os.path.join(sys.prefix, "bin", tool)
        found.append(path if os.path.exists(path) else shutil.which(tool))
    if None in found:
        pytest.skip("needs cmake and ninja")
    return tuple(found)


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def library_modules():
    """Dotted names of the extension modules whose sources exist, as
    CMakeLists.txt lists them."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        lines = re.findall(r"^zh_add_module\((\S+) ([^\s)]+)", f.read(), re.M)
    return [name for name, source in lines if os.path.exists(os.path.join(ROOT, source))]
