// Numbers of every dtype as the steps read them: the numbers a column is
// read as, whole numbers from 2**53 on, and floats of another width than
// float64 read as the numbers they write.
//
// The policy, the same at every entry point (values/dtypes.hpp holds its
// general part):
//
// - Numbers. int64 and float64 columns are read as they stand. Numbers of
//   any other dtype (int8 to int32, unsigned, float16 and float32, pandas'
//   nullable Int64, UInt8, Float64, ...) and numbers held as a category or as
//   an object column (only numbers and missing values, Decimal and Fraction
//   objects among them; booleans are no numbers here) are read as the int64 column of the same values (whole
//   numbers without a missing value, where a step keeps integers) or the
//   float64 one (a missing value as NaN): the result is the one the cast
//   gives (a constraint learns floats of another width as below). Where
//   an entry point decides by the dtype itself what a column is (the
//   mapping bins only int64 and float64 columns, the co-relation model
//   takes int64, float64 and coded columns), the others are taken as it
//   says and the caller warned, with the cast.
// - Floats of another width than float64 are read as the numbers they
//   write: a float32 or float16 value (numpy's, pandas' Float32, pyarrow's
//   float and halffloat, a category of them) is the float64 that its
//   shortest text in its own precision spells (float32's 0.1 is 0.1, not
//   the 0.10000000149011612 that widening gives), and a long double is the
//   float64 it rounds to. The constraints' learning and checking read them
//   so alike: as bounds, as keys, in comparisons and in the key matching
//   (written_form; the column reader of every check, ColumnView). A float
//   is also exactly the double it widens to, as Spark and astype(float)
//   hand such a column on: a stored key or bound that spells that double
//   (0.10000000149011612 for float32's 0.1) is the float's own too, so the
//   float meets a key that spells either number and lies inside bounds
//   where either number does (narrow_interval).
//   A category is read as its categories' dtype holds them: float64
//   categories are float64, whatever values they came from (pandas 1.5
//   holds a category of float32 values as float64 categories, widened).
// - Whole numbers are read as float64 only where float64 keeps every one
//   apart: from 2**53 on (2**53 and 2**53 + 1 are one float64), a column
//   whose distinct whole numbers float64 would merge is refused, with the
//   cast.
#pragma once

#include "python/errors.hpp"

#include <optional>

namespace zh {

// The column of the same numbers that a step reads: int64 and float64
// columns as they stand; other numbers as int64 when `keep_integers` and the
// column holds whole numbers only, each within int64, without a missing
// value, else as float64 (a missing value as NaN; unsigned numbers from 2**63
// on, which int64 would wrap round to negative ones, too). Where float64
// would round distinct whole numbers (beyond 2**53) to one value, the column
// is refused with a ValueError naming it, the value and the cast that takes
// them rounded. Index and name are kept. Any other column is handed back as
// it stands.
py::object as_numbers(const py::object &column, bool keep_integers);

// Refuses, as as_numbers does, a column of whole numbers (of any dtype,
// int64 included) whose distinct values float64 would merge (from 2**53
// on), for a step that hands its numbers on to code that reads them as
// float64: the ValueError names the column, how many values merge and the
// casts. Every other column passes.
void require_apart_as_float64(const py::object &column);

// A numpy array of floats of another width than float64 (float16, float32,
// long double) as the float64 array of the numbers they write, as the
// policy above reads them: a float32 or float16 element as the double its
// shortest text in its own precision spells, a long double as the double it
// rounds to; NaN, infinities and the sign of zero kept. Any other array is
// handed back as it stands.
py::array written_doubles(const py::array &floats);

// A float32 (`width` 4) or float16 (2) element, read at `element`, as
// written_doubles reads it.
double written_double(const char *element, int width);

// The numbers written_doubles reads floats as keep the floats' order (a
// shorter text never passes a longer one's float), so a test of such a
// number against bounds is a test of the float itself against floats:
// written(f) >= lo exactly when f >= lo' (the least float whose number is
// >= lo), written(f) <= hi exactly when f <= hi' (the greatest float whose
// number is <= hi). NaN is in no interval; a -0 is a 0.
struct NarrowInterval {
    double lo, hi;  // floats of the width, as doubles (lo > hi: none is inside)
};
// The floats of `width` bytes (4 or 2) that lie within the closed interval
// [lo, hi] by either reading of a float: its written number, or the double
// it widens to, which is the float itself (a bound learned from the widened
// floats, 0.10000000149011612 for float32's 0.1, is that float's own); as the
// closed interval of those floats (the two readings' intervals touch).
NarrowInterval narrow_interval(double lo, double hi, int width);

// A column as the numbers a constraint learns from and checks: floats of
// another width than float64 (numpy's float16, float32 and long double;
// pandas' Float32 and pyarrow's float and halffloat, missing values as NaN;
// a category of such floats) as the float64 column of written_doubles,
// index and name kept; an object column holding numpy's float32 or float16
// scalars as the object column with each of them the Python float of the
// number it writes. Every other column is handed back as it stands.
py::object written_form(const py::object &column);

// Whether written_form reads `column` anew: it holds floats of another width
// than float64.
bool floats_written_anew(const py::object &column);

// The width in bytes (4 or 2) of the float32 or float16 floats a column
// holds (as floats_written_anew finds them); 0 for every other column.
int narrow_float_width(const py::object &column);

// A key's double `key` read against floats of `width` bytes (4 or 2): when
// it is exactly such a float (the double a float widens to), the number that
// float is read as (written_double), which a column read by written_form
// holds for it; nothing otherwise.
std::optional<double> written_of_widened(double key, int width);

// The float of `width` bytes (4 or 2) that a key's double `key` names by
// either reading: the float whose written number it is, or the float it is
// exactly; as that float's (exact) double, or nothing.
std::optional<double> narrow_float_named(double key, int width);

// A column of whole numbers of which some lie beyond int64 (unsigned ones
// from 2**63 on, or Python ints held as objects) as the object column of
// the same exact Python ints (a missing value as None): float64 would round
// them to multiples of 2048 and so merge distinct ones. A null object for
// any other column (read by as_numbers).
py::object exact_big_integers(const py::object &column);

}  // namespace zh
