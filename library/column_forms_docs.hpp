// Docstrings of zerin_halvo_utils.column_forms.
#pragma once
namespace docs {
inline constexpr const char *kColumnFormsModule = R"doc(How the library reads a pandas column.

Every entry point reads a column by one rule (README, "Columns of pandas
frames"); this module gives that rule to code outside the library that must
read columns the same way, so that a dtype the rule learns is learned
everywhere at once.

>>> from zerin_halvo_utils.column_forms import held, plain_form
>>> held(df["age"])
'int64'
)doc";

inline constexpr const char *kPlainForm = R"doc(The column of the same values in the form the library reads.

A pyarrow-backed column (`pd.ArrowDtype(...)`) as pyarrow converts it for
pandas: numbers in their numpy dtype (pandas' nullable one with a missing
value), texts as objects, a dictionary as a category, dates as
`datetime.date` objects, timestamps as `datetime64` (as `datetime` objects
past 2262, where `datetime64` ends); a sparse column as its dense one.

Parameters
----------
column : pandas.Series
    The column; it is read, not changed.

Returns
-------
pandas.Series
    The converted column with the index and name of `column`, or `column`
    itself when it needs no conversion.)doc";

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
    (numbers and texts), "no value" (an object column without any) or
    "other".)doc";

inline constexpr const char *kWholeNumbers = R"doc(Whether a column's numbers are integers by their dtype.

Parameters
----------
column : pandas.Series
    The column.

Returns
-------
bool
    True for any integer width, signed or not, pandas' nullable integers,
    pyarrow-backed or sparse ones and a category of integers; False for any
    other column, numbers held as objects included.)doc";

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
}  // namespace docs
