// Docstrings of zerin_halvo_utils.drift.batch.constraints.quennick.
#pragma once
namespace docs {
// Set as the module's docstring in PYBIND11_MODULE(quennick); the raw string runs until )doc", so
// the text may hold quotes and parentheses without escapes.
inline constexpr const char *kModule = R"doc(Numeric ranges of the batch constraints: `Range` is a closed interval of the
values of one numeric column with the number of training rows in it, and
`merge_ranges` folds per-bucket ranges into a few wider ones, dropping, on
request, merged ranges that hold too few rows.)doc";

// Given to the ClassBuilder of Range. The IndexError holds because init reads bounds[0] and
// bounds[1] before setting any field, so a short sequence leaves the object without min, max or
// count.
inline constexpr const char *kClass = R"doc(A closed numeric interval [min, max] with the number of rows in it.

Nothing is validated: ``min <= max`` is not enforced and a count of 0 is
accepted.

Parameters
----------
bounds : sequence of float
    Element 0 becomes `min`, element 1 `max`; further elements are ignored.
count : int
    The number of rows in the interval.

Attributes
----------
min : float or int
    Lower bound, inclusive.
max : float or int
    Upper bound, inclusive.
count : int
    Number of rows in the interval.

Raises
------
IndexError
    If `bounds` has fewer than two elements.
)doc";

// With min 2, max 5 and the default threshold 1, the value 6 passes (6 <= 5 + 1) and 6.5 fails.
// The default of 1 matches the py::arg default in the module setup.
inline constexpr const char *kHas = R"doc(Whether a value lies in the range widened by `threshold` on both sides.

Parameters
----------
value : float
    The value to test.
threshold : float, default=1
    The widening; both ends are inclusive.

Returns
-------
bool
    True when ``min - threshold <= value <= max + threshold``.
)doc";

// With this range [0, 2], another [3, 4] and threshold 1: 0 > 4 + 1 is false and 2 + 1 < 3 is
// false, so the result is True. The gap of exactly 1 counts as close.
inline constexpr const char *kIsCloseTo = R"doc(Whether another range lies within `threshold` of this one.

Parameters
----------
another_range : Range
    The other range.
threshold : float, default=1
    The largest gap that still counts as close; a gap of exactly
    `threshold` is close.

Returns
-------
bool
    False when this range's `min` is above ``another_range.max + threshold``
    or its ``max + threshold`` is below ``another_range.min``, else True.
)doc";

// Returning this same object lets merge_generic widen the last copy in its result list in place.
inline constexpr const char *kMerge = R"doc(Widen this range in place to cover another one and add its count.

Parameters
----------
another_range : Range
    The range to absorb; not changed.

Returns
-------
Range
    This same range.
)doc";

// min and max pass through get_primitive_value; count is stored as it is.
inline constexpr const char *kToJson = R"doc(The Range JSON.

Returns
-------
dict
    A new dict with "min", "max" (plain numbers) and "count".
)doc";

// For ranges [0, 1] with count 10, [1.5, 2] with count 5 and [9, 10] with count 1000, and buffer
// 0.1: the span is 10 and the threshold 1. [1.5, 2] joins [0, 1], since 1 + 1 is not below 1.5,
// giving [0, 2] with count 15. [9, 10] starts a new run, since 2 + 1 < 9. With discard, the limit
// is 0.005 x 1015 = 5.075, so both merged ranges stay.
inline constexpr const char *kMergeRanges = R"doc(Folds ranges that lie within buffer x (overall span) of each other into one; with discard, drops merged ranges holding 0.5 % of all rows or less.

The input ranges are sorted by `min` (stably) and each one joins the
current run when it is close to it; only copies enter the result, so the
input ranges and list are not changed.

Parameters
----------
ranges : list of Range
    The ranges, in any order; only read.
buffer : float, default=0.1
    The closeness threshold as a share of the overall span (largest `max`
    minus smallest `min`).
discard : bool, default=False
    Drop the merged ranges holding 0.5 % of all rows or less. Both flags
    are read by their truth value (0/1, numpy booleans, None); a text is
    refused, since every text but the empty one is true.
is_integer : bool, default=False
    Round the threshold up to a whole number (the column holds whole
    numbers).

Returns
-------
list of Range
    The merged ranges in ascending order of `min`; an empty `ranges` is
    returned itself.

Raises
------
TypeError
    If `ranges` is not a list of Range objects, or `discard` or
    `is_integer` is a text (str).
OverflowError
    If `is_integer` is true and the threshold is infinite.
ValueError
    If `is_integer` is true and the threshold is NaN.
)doc";
}  // namespace docs
