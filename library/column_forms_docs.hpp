// Docstrings of zerin_halvo_utils.column_forms.
#pragma once
namespace docs {
// The example prints 'int64' only when df['age'] has exactly numpy's int64 dtype. An int32 or
// pandas Int64 column would print 'other numbers' by kHeld's rules.
inline constexpr const char *kColumnFormsModule = R"doc(How the library reads a pandas column.

Every entry point reads a column by one rule (docs/REFERENCE.md, "Columns
of pandas frames"); this module gives that rule to code outside the library that must
read columns the same way, so that a dtype the rule learns is learned
everywhere at once.

>>> from zerin_halvo_utils.column_forms import held, plain_form
>>> held(df["age"])
'int64'
)doc";

// Worked examples of the integer rule: Int64 values [1, None, 3] read as float64 [1.0, NaN, 3.0].
// By contrast, [2**53 + 1, None] reads as objects holding the exact int and None, because float64
// would turn 2**53 + 1 into 2**53. Boolean [True, None] reads as objects (True, None).
inline constexpr const char *kPlainForm = R"doc(The column of the same values in the form the library reads.

The form pandas gives the plain column of the same Python values:

- pandas' nullable numbers and booleans (`Int8` ... `UInt64`, `Float32`,
  `Float64`, `boolean`) and pyarrow-backed ones (`pd.ArrowDtype(...)`):
  integers without a missing value in numpy's dtype of their width (int8
  ... uint64, which holds them exactly); with a missing value as float64 with
  NaN when float64 holds every one exactly (all below 2**53 in magnitude),
  otherwise as an object column of the exact Python ints with None, so that
  distinct values stay distinct; floats in their own width (float32 stays
  float32) with NaN; booleans as bool, or with a missing value as objects
  (True, False, None);
- other pyarrow-backed columns as pyarrow converts them for pandas: texts
  as objects, a dictionary as a category, dates as `datetime.date` objects,
  timestamps as `datetime64` (as `datetime` objects past 2262, where
  `datetime64` ends);
- a sparse column as its dense one.

numpy's own dtypes (int8, float32, ... too) are read as they stand.

Parameters
----------
column : pandas.Series
    The column; it is read, not changed.

Returns
-------
pandas.Series
    The converted column with the index and name of `column`, or `column`
    itself when it needs no conversion.)doc";

// Only float widths other than float64 are converted. A float64 column, and any column that is not
// floats, comes back as the very object passed in, so the result may be the caller's own column.
inline constexpr const char *kWrittenForm = R"doc(The column of the numbers a constraint learns from and checks.

Floats of another width than float64 are read as the float64 numbers they
write: a float32 or float16 value (numpy's, `Float32`, pyarrow's `float` and
`halffloat`, a category of them) as the float64 that its shortest text
spells (float32's 0.1 is 0.1, not 0.10000000149011612), a long double as
the float64 it rounds to, a missing value as NaN; numpy's float32 and
float16 scalars held as objects each as the Python float of the number it
writes. A category of float64 is float64, whatever values it came from.

Parameters
----------
column : pandas.Series
    The column to read (left unchanged).

Returns
-------
pandas.Series
    The float64 column of those numbers, index and name kept; any other
    column is handed back itself (`plain_form` reads it on).)doc";

// These words are the ones held_key returns in column_forms.cpp, so a word changed there must
// change here too. "other" also covers a column that pandas reads as mixed but that holds one
// kind, such as only lists.
inline constexpr const char *kHeld = R"doc(What a column holds, as the library reads it.

Parameters
----------
column : pandas.Series
    The column.

Returns
-------
str
    "int64", "float64" (those two dtypes exactly), "other numbers" (other
    widths, unsigned, pandas' nullable, pyarrow-backed or sparse numbers),
    "held numbers" (numbers held as objects or as a category), "booleans",
    "texts", "dates", "dates with a time zone", "durations", "mixed"
    (values of several kinds together: numbers and texts, numbers and
    lists, ...), "no value" (an object column without any) or "other"
    (values of one other kind: lists, dicts, intervals, complex numbers,
    ...).)doc";

// Examples by the plain form's dtype kind: UInt8 [1, 2] keeps uint8 and gives True. A category of
// int8 gives True through its categories' dtype. Int64 [1, None] becomes float64 and gives False.
// Python ints in an object column give False before any conversion.
inline constexpr const char *kWholeNumbers = R"doc(Whether a column's numbers are integers by the dtype of its plain form.

Parameters
----------
column : pandas.Series
    The column.

Returns
-------
bool
    True for any integer width, signed or not, a category of integers, and
    pandas' nullable, pyarrow-backed or sparse integers without a missing
    value; False for any other column: numbers held as objects, and
    nullable or pyarrow-backed integers with a missing value, whose plain
    form (`plain_form`) is float64 or Python ints held as objects, as for
    the plain column of the same values.)doc";

// None here matches the null that zh::time_values returns for a column holding no dates, durations
// or periods.
inline constexpr const char *kTimeValues = R"doc(The dates, durations or periods a column holds, in words.

Parameters
----------
column : pandas.Series
    The column, however pandas holds its values (their own dtype, objects,
    a category, pyarrow).

Returns
-------
str or None
    "dates", "dates with a time zone", "durations" or "periods"; None for
    any other column.)doc";

// A duration of one second becomes 1000000000 nanoseconds. A period becomes its ordinal rather
// than a count of nanoseconds. Missing values stay missing rather than failing the cast.
inline constexpr const char *kTimeCastHint = R"doc(The cast of a column of dates, durations or periods to numbers.

The numbers of the same instants, missing values kept: nanoseconds since
1970-01-01 (UTC for dates with a time zone), nanoseconds of a duration,
ordinals of a period.

Parameters
----------
frame : str
    The name of the frame in the statement.
name : hashable
    The column's name.
column : pandas.Series
    The column.

Returns
-------
str
    The statement, such as ``payload['t'] = pandas.to_timedelta(payload['t'])
    / pandas.Timedelta(1, "ns")``.)doc";
// Example of the fallback: an object column holding an int with more digits than
// sys.get_int_max_str_digits() allows would make astype(str) raise. So the statement writes each
// int through decimal.Decimal and every other value through str().
inline constexpr const char *kTextCastHint = R"doc(The cast of a column to texts.

``astype(str)``; for values held as objects that include a whole number
past Python's digit limit (``sys.get_int_max_str_digits()``), which
``str()`` refuses, each int written through its ``decimal.Decimal`` (which
has no such limit) and every other value by ``str()``.

Parameters
----------
frame : str
    The name of the frame in the statement.
name : hashable
    The column's name.
column : pandas.Series
    The column.

Returns
-------
str
    The statement, such as ``df['c'] = df['c'].astype(str)``.)doc";

// The message is built from the arguments in order: subject, then the column name and dtype, then
// what the column holds, then use after "but", then the cast. Texts pass because each caller tells
// them apart itself.
inline constexpr const char *kRequireNumberValues = R"doc(Refuses a column whose values cannot be read as numbers.

The library's refusal where numbers are learned: dates, durations and
periods, and what is no number (intervals, complex numbers, times of day,
lists, dicts, sets, objects of a class, alone or among numbers), named as
they are, with the cast that makes numbers of them, or, where no cast keeps
the values, the words that say so. Texts, which each caller tells apart
itself, and every other column pass.

Parameters
----------
subject : str
    What the column is ("feature").
frame : str
    The name of the frame in the cast's statement.
name : hashable
    The column's name.
column : pandas.Series
    The column; it is read, not changed.
use : str
    What the numbers are for ("the statistics are taken of numbers").

Raises
------
TypeError
    "feature column 'x' (object) holds complex numbers, but the statistics
    are taken of numbers: cast it first: df['x'] = ...".)doc";

// This is stricter than kRequireNumberValues because texts are refused too. The owner, rather than
// a subject, leads the message, as in the "constraint 'r1' compares" example.
inline constexpr const char *kRequireComparedNumbers = R"doc(Refuses a payload column that a check cannot compare with numbers.

The library's refusal of the constraint kinds that compare a payload column
with numbers: dates, durations, periods, what is no number and texts, each
named with the cast that makes numbers of them (or the words that say that
no cast keeps them).

Parameters
----------
owner : str
    Who compares ("constraint 'r1'").
payload : pandas.DataFrame
    The payload; it is read, not changed.
name : hashable
    The column's name.

Raises
------
TypeError
    "constraint 'r1' compares payload column 'x' with numbers, but it holds
    intervals (category): cast it first: payload['x'] = ...".)doc";

// A worked merge: 9007199254740992 (2**53) and 9007199254740993 both round to the float64
// 9007199254740992.0, so those two values merge. Below 2**53 every whole number keeps its own
// float64 value, and such a column passes.
inline constexpr const char *kRequireApartAsFloat64 = R"doc(Refuses whole numbers that float64 would merge.

The library's refusal where numbers are handed on to code that reads them as
float64 (the ranges of the online kinds): a column of whole numbers, of any
dtype, whose distinct values float64 would round to one value (from 2**53
on). The ValueError names the column, how many values merge and the casts
that take them rounded or keep them apart as categories. Every other column
passes.

Parameters
----------
column : pandas.Series
    The column; it is read, not changed.

Raises
------
ValueError
    When float64 would merge distinct values of the column.)doc";
// The rules apply in order and the first hit wins. For name "Age" and names ["income", "age"], the
// case rule gives 'age' before difflib is asked. For "age" and ["customer.age"], difflib's ratio
// is 2*3/15 = 0.4, below its default cutoff of 0.6, so the dotted rule gives 'customer.age'.
inline constexpr const char *kCloseNameHint = R"doc(The hint a refusal of a missing column gives: the column the caller likely meant.

The library's one rule: the first of `names` that is `name` but for case,
else the closest by difflib.get_close_matches(name, names, 1), else the
first whose last dotted part is that of `name` where one of the two is
dotted ("customer.age" for "age", as pandas' json_normalize names the field
of a nested record, and back).

Parameters
----------
name : str or other hashable
    The missing name; a name that is no text has no hint.
names : iterable
    The names there are (a frame's columns, say); those that are no texts
    are passed over.

Returns
-------
str
    " (did you mean 'income'?)", or an empty text where no name is close.
)doc";

}  // namespace docs
