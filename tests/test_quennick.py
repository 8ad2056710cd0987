"""Numeric ranges: the Range interval and merge_ranges."""
import json
import pickle

import numpy as np
import pytest

from zerin_halvo_utils.drift.batch.constraints.quennick import Range, merge_ranges
from zerin_halvo_utils.warnings import ZerinHalvoWarning


def spans(ranges):
    return [(r.min, r.max, r.count) for r in ranges]


def make(*triples):
    return [Range(bounds=(lo, hi), count=n) for lo, hi, n in triples]


# --- Range ------------------------------------------------------------------

def test_constructor_fields_and_argument_forms():
    r = Range([1, 2.5, 99], 4)
    assert list(vars(r)) == ["min", "max", "count"]
    assert (r.min, r.max, r.count) == (1, 2.5, 4) and type(r.min) is int
    assert spans([Range(bounds=(3, 1), count=0)]) == [(3, 1, 0)]  # nothing validated
    with pytest.raises(IndexError):
        Range([1], 2)
    with pytest.raises(TypeError):
        Range((1, 2))


@pytest.mark.parametrize("value, threshold, expected", [
    (1, 1, True), (6, 1, True), (0.5, 1, False), (6.5, 1, False),
    (3, 0, True), (2, 0, True), (1.9, 0, False), (0, 2, True),
])
def test_has(value, threshold, expected):
    assert Range((2, 5), 1).has(value, threshold=threshold) is expected


def test_has_skips_upper_bound_when_lower_test_fails():
    class NoAdd:
        def __le__(self, other):  # value is below everything
            return False

        def __ge__(self, other):
            return False

        def __radd__(self, other):
            raise AssertionError("upper bound computed")

        def __rsub__(self, other):
            return 10

    assert Range((2, 5), 1).has(0, threshold=NoAdd()) is False


@pytest.mark.parametrize("other, threshold, expected", [
    ((11, 15), 1, True),       # a gap of exactly the threshold is close
    ((11.5, 15), 1, False),
    ((-5, -1), 1, True),       # left neighbour
    ((-5, -1.5), 1, False),
    ((3, 4), 0, True),         # overlapping
    ((10, 12), 0, True),       # touching
])
def test_is_close_to(other, threshold, expected):
    assert Range((0, 10), 1).is_close_to(Range(other, 1), threshold) is expected
    assert Range((0, 10), 1).is_close_to(Range(other, 1), threshold=threshold) is expected


def test_merge_widens_in_place_and_returns_self():
    a, b = Range((2, 5), 3), Range((1, 9.5), 4)
    assert a.merge(b) is a
    assert spans([a, b]) == [(1, 9.5, 7), (1, 9.5, 4)]
    c = Range((0, 20), 1).merge(Range((5, 6), 2))
    assert spans([c]) == [(0, 20, 3)]


def test_to_json_and_text_form():
    r = Range((np.float64(1), np.float32(2.5)), 4)
    j = r.to_json()
    assert list(j) == ["min", "max", "count"] and j == {"min": 1.0, "max": 2.5, "count": 4}
    assert type(j["min"]) is float and type(j["max"]) is float
    json.dumps(j)
    assert r.to_json() is not j
    assert str(r) == repr(r) == "{'min': 1.0, 'max': 2.5, 'count': 4}"
    assert str(Range((0.5, 2.0), 7)) == "{'min': 0.5, 'max': 2.0, 'count': 7}"
    assert repr(Range((np.int64(3), 10 ** 20), 0)) == "{'min': 3, 'max': 100000000000000000000, 'count': 0}"


def test_pickle_round_trip():
    r = Range((0.25, 7), 5)
    back = pickle.loads(pickle.dumps(r))
    assert type(back) is Range and vars(back) == vars(r) and back is not r
    assert Range.__module__ == "zerin_halvo_utils.drift.batch.constraints.quennick"


# --- merge_ranges -------------------------------------------------------------

def test_empty_list_is_returned_itself():
    empty = []
    for kw in ({}, {"buffer": 5, "discard": True, "is_integer": True}):
        assert merge_ranges(empty, **kw) is empty


@pytest.mark.parametrize("triples, kwargs, expected", [
    # one range: a copy, dropped by discard only when empty
    ([(1, 2, 5)], {}, [(1, 2, 5)]),
    ([(1, 2, 5)], {"discard": True}, [(1, 2, 5)]),
    ([(1, 2, 0)], {"discard": True}, []),
    # span 20 -> threshold 2.0: 12 is not beyond 10 + 2, 12.5 is
    ([(0, 10, 1), (12, 20, 2)], {}, [(0, 20, 3)]),
    ([(0, 10, 1), (12.5, 20, 2)], {}, [(0, 10, 1), (12.5, 20, 2)]),
    # zero span: everything equal merges
    ([(5, 5, 1), (5, 5, 2), (5, 5, 3)], {}, [(5, 5, 6)]),
    # integer threshold is the ceiling: 2.5 -> 3
    ([(0, 3, 1), (6, 25, 1)], {"is_integer": True}, [(0, 25, 2)]),
    ([(0, 3, 1), (6, 25, 1)], {}, [(0, 3, 1), (6, 25, 1)]),
    # discard boundary at 0.5 % of all rows
    ([(0, 1, 1), (50, 100, 199)], {"discard": True}, [(50, 100, 199)]),
    ([(0, 1, 2), (50, 100, 198)], {"discard": True}, [(0, 1, 2), (50, 100, 198)]),
    # a wide range swallows later ones that start inside it; unsorted input
    ([(50, 60, 1), (0, 100, 1), (10, 20, 1)], {}, [(0, 100, 3)]),
    # custom buffer, several runs, input order irrelevant
    ([(30, 31, 1), (0, 1, 1), (2, 3, 1), (33, 34, 1)], {"buffer": 0.06}, [(0, 3, 2), (30, 34, 2)]),
    ([(0, 1, 1), (2, 3, 1)], {"buffer": 0}, [(0, 1, 1), (2, 3, 1)]),
])
def test_merge_ranges_cases(triples, kwargs, expected):
    assert spans(merge_ranges(make(*triples), **kwargs)) == expected


def test_input_is_never_changed_and_results_are_copies():
    ranges = make((12, 20, 2), (0, 10, 1), (30, 40, 3))
    before = spans(ranges)
    out = merge_ranges(ranges, discard=True)
    assert spans(ranges) == before
    assert all(o is not r for o in out for r in ranges)
    assert spans(out) == [(0, 20, 3), (30, 40, 3)]
    out[1].merge(Range((0, 100), 1))
    assert spans(ranges) == before


def test_equal_min_keeps_input_order_and_bound_kinds():
    # Sorting is stable: the first of two equal mins starts the run and its
    # objects (int min) are kept; the larger max comes from the second.
    out = merge_ranges([Range((1, 2), 1), Range((1.0, 3.5), 1)])
    assert spans(out) == [(1, 3.5, 2)] and type(out[0].min) is int
    out = merge_ranges([Range((1.0, 2), 1), Range((1, 2.0), 1)])
    assert type(out[0].min) is float and type(out[0].max) is int


def test_native_and_generic_paths_agree():
    # Python ints run natively, numpy ints through the generic path: same result.
    rng = np.random.default_rng(7)
    for _ in range(50):
        n = int(rng.integers(1, 30))
        lo = rng.integers(-500, 500, n)
        hi = lo + rng.integers(0, 40, n)
        cnt = rng.integers(0, 30, n)
        buffer = float(rng.choice([0.0, 0.01, 0.05, 0.1]))
        discard = bool(rng.integers(0, 2))
        plain = [Range((int(a), int(b)), int(c)) for a, b, c in zip(lo, hi, cnt)]
        numpy = [Range((a, b), c) for a, b, c in zip(lo, hi, cnt)]
        for is_integer in (False, True):
            assert spans(merge_ranges(plain, buffer, discard, is_integer)) == \
                spans(merge_ranges(numpy, buffer, discard, is_integer))


def test_huge_ints_stay_exact():
    out = merge_ranges(make((0, 10, 1), (2 ** 70, 2 ** 70 + 1, 1)), buffer=0)
    assert spans(out) == [(0, 10, 1), (2 ** 70, 2 ** 70 + 1, 1)]
    out = merge_ranges(make((2 ** 60, 2 ** 60, 1), (2 ** 60 + 1, 2 ** 60 + 1, 1)), buffer=0)
    assert len(out) == 2  # 2**60 + 1 is not representable as a double


def test_numpy_counts_add_like_python():
    out = merge_ranges([Range((0, 1), np.int64(3)), Range((1, 2), np.int64(4))], discard=True)
    assert spans(out) == [(0, 2, 7)]


def test_non_finite_span_with_integer_threshold_fails():
    with pytest.raises(OverflowError):
        merge_ranges(make((0, float("inf"), 1), (5, 6, 1)), is_integer=True)
    with pytest.raises(ValueError):
        merge_ranges(make((float("inf"), float("inf"), 1)), is_integer=True)  # inf - inf
    # without rounding an infinite threshold simply merges everything
    assert spans(merge_ranges(make((0, float("inf"), 1), (5, 6, 1)))) == [(0, float("inf"), 2)]


def test_subclass_instances_are_copied_as_their_class():
    class Tagged(Range):
        pass

    r = Tagged((0, 1), 2)
    r.tag = "x"
    out = merge_ranges([r])
    assert type(out[0]) is Tagged and out[0].tag == "x" and out[0] is not r


# --- malformed input ----------------------------------------------------------------

# Refused with a Python exception naming what was wrong; nothing is changed.
@pytest.mark.parametrize("args, error, text", [
    ((3,), TypeError, "ranges must be a list of Range objects, not int"),
    (("ab",), TypeError, "ranges must be a list"),
    (([1, 2],), TypeError, "must hold Range objects .* not int"),
    (([{"min": 0, "max": 1, "count": 1}],), TypeError, "must hold Range objects .* not dict"),
    ((make((0, 1, 1), (2, 3, 1)), np.array([0.1, 0.2])), ValueError, "truth value"),
    ((make((0, 1, 1)), 0.1, False, np.array([1, 2])), ValueError, "truth value"),
    ((make((0, 1, 1), (2, 3, 1)), None), TypeError, "unsupported operand"),
    ((make(("a", "b", 1), (2, 3, 1)),), TypeError, "not supported between"),
    ((make((0, 1, "x"), (2, 3, 1)), 0.1, True), TypeError, "unsupported operand"),
])
def test_malformed_merge_input_is_refused(args, error, text):
    before = [spans(a) if isinstance(a, list) and a and isinstance(a[0], Range) else None
              for a in args]
    with pytest.raises(error, match=text):
        merge_ranges(*args)
    assert before == [spans(a) if isinstance(a, list) and a and isinstance(a[0], Range) else None
                      for a in args]


# A text given for a flag is refused before anything is merged, even for an
# empty list ("no" would be true); bytes are taken by their truth value with a
# warning; every other value (0/1, numpy booleans, None, objects) by its truth
# value, as before.
@pytest.mark.parametrize("discard, is_integer, refused", [
    ("no", False, "discard"), (False, "False", "is_integer"), ("", 0, "discard"), (1, "0", "is_integer")])
def test_flags_given_as_text_are_refused(discard, is_integer, refused):
    ranges = make((0, 3, 1), (6, 25, 199))
    for given in (ranges, []):
        with pytest.raises(TypeError, match=rf"^{refused} must be True or False; got str .*pass True or False"):
            merge_ranges(given, 0.1, discard, is_integer)
    assert spans(ranges) == [(0, 3, 1), (6, 25, 199)]


@pytest.mark.parametrize("discard, is_integer, as_flags", [
    (np.bool_(True), np.int64(0), (True, False)), (None, 1, (False, True)), (0, [0], (False, True)),
    ([], object(), (False, True))])
def test_flags_of_other_types_are_taken_by_their_truth_value(discard, is_integer, as_flags):
    ranges = make((0, 3, 1), (6, 25, 199))  # a span of 25: merged only with is_integer
    expected = spans(merge_ranges(ranges, 0.1, *as_flags))
    for _ in range(2):
        assert spans(merge_ranges(ranges, 0.1, discard, is_integer)) == expected
    assert spans(ranges) == [(0, 3, 1), (6, 25, 199)]


def test_a_flag_given_as_bytes_is_taken_by_its_truth_value_with_a_warning():
    ranges = make((0, 3, 1), (6, 25, 199))
    with pytest.warns(ZerinHalvoWarning, match=r"is_integer is given as bytes b'False'.*True"):
        out = merge_ranges(ranges, 0.1, False, b"False")
    assert spans(out) == [(0, 25, 200)]


@pytest.mark.parametrize("bounds, error", [(3, TypeError), ([1], IndexError), (None, TypeError)])
def test_malformed_bounds_are_refused(bounds, error):
    with pytest.raises(error):
        Range(bounds, 1)
