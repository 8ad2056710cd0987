"""The checked operations of the native layer (common/python/ops.hpp): Python's
own rules, and the object's own error when an operation fails."""
import math

import numpy as np
import pytest


@pytest.fixture(scope="module")
def ops(native):
    return native.operations


class Raises:
    """Every operation fails with its own error (a ZeroDivisionError, which no
    helper has a fallback for)."""

    def __bool__(self):
        raise ZeroDivisionError("bool")

    def __eq__(self, other):
        raise ZeroDivisionError("eq")

    def __lt__(self, other):
        raise ZeroDivisionError("lt")

    def __contains__(self, value):
        raise ZeroDivisionError("contains")

    def __len__(self):
        raise ZeroDivisionError("len")

    def __hash__(self):
        raise ZeroDivisionError("hash")

    def __getitem__(self, key):
        raise ZeroDivisionError("getitem")


class BadBool:
    def __bool__(self):
        return 2  # not a bool: Python's TypeError


class NegativeLength:
    def __len__(self):
        return -1  # Python's ValueError


def check(call, expected):
    if isinstance(expected, type) and issubclass(expected, BaseException):
        with pytest.raises(expected):
            call()
    else:
        assert call() == expected


@pytest.mark.parametrize("value, expected", [
    (0, False), (3, True), ("", False), ([0], True), (None, False),
    (np.array([1]), True),
    (np.array([1, 2]), ValueError),      # no single truth value
    (Raises(), ZeroDivisionError),
    (BadBool(), TypeError),
])
def test_truthy(ops, value, expected):
    check(lambda: ops.truthy(value), expected)


NAN = float("nan")


@pytest.mark.parametrize("a, b, op, rich, truth", [
    (1, 2, "<", True, True),
    (2, 2, "<=", True, True),
    (2, 2.0, "==", True, True),
    ("a", "b", ">", False, False),
    (1, "a", "<", TypeError, TypeError),             # no order between them
    (NAN, NAN, "==", True, False),                   # same object: rich_compare's identity shortcut
    (NAN, float("nan"), "==", False, False),
    (NAN, NAN, "!=", False, True),
    (Raises(), 1, "==", ZeroDivisionError, ZeroDivisionError),
    (Raises(), 1, "<", ZeroDivisionError, ZeroDivisionError),
    (np.array([1, 2]), np.array([1, 2]), "==", ValueError, ValueError),
])
def test_rich_compare_and_compare_truth(ops, a, b, op, rich, truth):
    check(lambda: ops.rich_compare(a, b, op), rich)
    check(lambda: ops.compare_truth(a, b, op), truth)


def test_compare_truth_has_no_identity_shortcut(ops):
    same = np.array([1, 2])
    assert ops.rich_compare(same, same, "==") is True
    with pytest.raises(ValueError):
        ops.compare_truth(same, same, "==")
    assert math.isnan(NAN) and ops.compare_truth(NAN, NAN, "==") is False


@pytest.mark.parametrize("container, value, expected", [
    ([1, 2], 2, True),
    ({"a": 1}, "b", False),
    ("abc", "bc", True),
    ({1}, [], TypeError),                # unhashable in a set
    (3, 1, TypeError),                   # not a container
    (Raises(), 1, ZeroDivisionError),
])
def test_contains(ops, container, value, expected):
    check(lambda: ops.contains(container, value), expected)


@pytest.mark.parametrize("value, expected", [
    ([], 0), ("abc", 3), ({"a": 1, "b": 2}, 2), (np.zeros((4, 2)), 4),
    (3, TypeError),
    (iter([1]), TypeError),
    (Raises(), ZeroDivisionError),
    (NegativeLength(), ValueError),
])
def test_length(ops, value, expected):
    check(lambda: ops.length(value), expected)


@pytest.mark.parametrize("value, expected", [
    (12345, hash),                       # hash(value); text hashes differ between processes
    ("text", hash),
    ((1, "a"), hash),
    ([1], None),                         # unhashable: nothing, and no error left
    ({"a": 1}, None),
    ((1, []), None),
    (Raises(), ZeroDivisionError),       # any other failure of __hash__ is raised
])
def test_try_hash(ops, value, expected):
    check(lambda: ops.try_hash(value), expected(value) if expected is hash else expected)


def test_utf8(ops):
    assert ops.utf8("caf\u00e9") == "caf\u00e9".encode()
    assert ops.utf8("nul\x00") == b"nul\x00"
    with pytest.raises(UnicodeEncodeError):
        ops.utf8("lone \udcff")
    with pytest.raises(TypeError):
        ops.utf8(b"bytes")


@pytest.mark.parametrize("call, container, key, expected", [
    ("item", {"a": 1}, "a", 1),
    ("item", {"a": 1}, "b", KeyError),
    ("item", {}, [], TypeError),
    ("item_by_name", {"a": 1}, "a", 1),
    ("item_by_name", {"a": 1}, "b", KeyError),
    ("item_at", [10, 20], 1, 20),
    ("item_at", [10, 20], -1, 20),
    ("item_at", [10, 20], 2, IndexError),
    ("item_at", 5, 0, TypeError),
    ("item", Raises(), 0, ZeroDivisionError),
])
def test_item_raises_the_containers_own_error(ops, call, container, key, expected):
    check(lambda: getattr(ops, call)(container, key), expected)


def test_fast_call_positional_and_keyword(ops):
    def fn(a, b=None, *, c=None):
        return (a, b, c)

    assert ops.fast_call2(fn, 1, 2) == (1, 2, None)
    assert ops.fast_call_keyword(fn, 1, 3, "c") == (1, None, 3)
    assert ops.fast_call_keyword(fn, 1, 4, "b") == (1, 4, None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'd'"):
        ops.fast_call_keyword(fn, 1, 2, "d")

    def failing(a, b):
        raise ZeroDivisionError("call")

    with pytest.raises(ZeroDivisionError, match="call"):
        ops.fast_call2(failing, 1, 2)
