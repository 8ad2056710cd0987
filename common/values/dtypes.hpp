// The one reading of a pandas column's dtype that every entry point makes, in
// the manner of scikit-learn's check_array: what a column holds, the column
// of the same values a step reads, the cast that would make a column the one
// a step takes, and the refusal of a column a step cannot read, naming the
// column and the cast.
//
// The policy of each concern opens its own header, included here:
// numbers, floats of other widths and whole numbers (values/dtype_numbers.hpp),
// dates (values/dtype_dates.hpp), booleans, texts and bytes as keys
// (values/dtype_texts.hpp), lists, dicts, sets and pyarrow's nested types
// (values/dtype_nested.hpp). Its general part, the same at every entry point:
//
// - Missing values are what the dtype marks as missing, as pandas' isna
//   does: NaN in numpy's floats and in objects (None, NaN, NA, NaT); the
//   mask alone in pandas' nullable numbers and pyarrow-backed columns,
//   where a NaN held as a value (pyarrow's NaN is no null) is a value that
//   a check tests like any other (a range flags it). The online checks
//   leave out the same rows whether the platform's base drops them
//   (payload.dropna) or the kind does as it reads the payload.
// - Refused where numbers are needed, before any work and naming the column
//   and the cast: texts, object columns mixing numbers and texts, dates,
//   durations; what is no number (periods, intervals, complex numbers,
//   times of day, lists, dicts, other objects, alone or among numbers),
//   named as it is, with a cast to numbers the next call takes, or, where
//   no cast keeps a value (sets, objects of a class), with words saying so
//   and no cast; in training values, infinite numbers.
#pragma once

#include "python/errors.hpp"
#include "values/dtype_dates.hpp"
#include "values/dtype_nested.hpp"
#include "values/dtype_numbers.hpp"
#include "values/dtype_texts.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zh {

// What a column's values are.
enum class Held {
    Int64,         // numpy int64
    Float64,       // numpy float64
    OtherNumbers,  // other widths, unsigned, pandas' nullable numbers
    HeldNumbers,   // numbers held as a category or as Python objects
    Bool,          // numpy bool, pandas' boolean (or objects that are all bools)
    Text,          // texts: object, string, category of texts
    Dates,         // datetime64 without a time zone, date or datetime objects
    ZonedDates,    // datetime64 with a time zone
    Durations,     // timedelta64 or timedelta objects
    Mixed,         // numbers and texts (or other objects) together
    Empty,         // an object column without any value
    Other,         // anything else (complex, periods, intervals, ...)
};

// How pandas keeps them.
enum class Holder {
    Numpy,      // a numpy dtype other than object
    Objects,    // numpy's object dtype
    Category,   // pandas' category dtype
    Extension,  // pandas' other own dtypes (Int64, string, boolean, datetimetz)
};

struct ColumnDtype {
    Held held = Held::Other;
    Holder holder = Holder::Objects;
    py::object dtype;

    // Numbers of any dtype, as a step that reads numbers takes them.
    bool numbers() const {
        return held == Held::Int64 || held == Held::Float64 || held == Held::OtherNumbers ||
               held == Held::HeldNumbers;
    }
    // int64 or float64 exactly: the columns read without a cast.
    bool plain_numbers() const { return held == Held::Int64 || held == Held::Float64; }
    // Numbers that a step reads through as_numbers.
    bool cast_numbers() const { return held == Held::OtherNumbers || held == Held::HeldNumbers; }
    bool dates() const { return held == Held::Dates || held == Held::ZonedDates; }
};

// The dtype reading of a pandas Series (anything with a dtype). An object
// column is classed by its values (pandas' infer_dtype, missing values left
// out), a category column by its categories. Anything without a dtype is
// Other, held as objects.
ColumnDtype column_dtype(const py::handle &column);

// The numpy dtype whose buffer holds a column's values as they are, for a
// native reading: numpy's bool, integer and floating-point dtypes as they
// stand; pandas' own numbers and booleans (nullable Int64, Float64, boolean,
// pyarrow-backed) without a missing value as their numpy dtype (float32 or
// float64 for floats); None for every other column, read as Python objects.
py::object native_dtype(const py::handle &column);

// What the values are, in words for a message ("numbers", "texts",
// "numbers and texts mixed", ...).
const char *held_words(Held held);

// What a column's values are, in words, for a message: held_words of its
// reading, save for a column of values that are no numbers, texts,
// booleans, dates or durations, or of several kinds together, whose values'
// kinds are named ("intervals", "complex numbers", "times of day",
// "periods", "lists", "dicts", "numbers and booleans mixed", "numbers and
// dates mixed", "numbers, texts and lists mixed", ...).
std::string held_description(const py::handle &column);

// Whether a column holds values that a step comparing numbers cannot read
// and that neither the refusal of texts nor that of dates, durations and
// periods (time_values) covers: intervals, complex numbers, times of day,
// lists, dicts and other objects, alone or among any other values; and
// dates, durations or periods among numbers or texts. False for columns of
// numbers, booleans, texts, numbers and booleans together, numbers and texts
// together, and for dates, durations or periods alone.
bool holds_no_numbers(const py::handle &column);

// Whether a column that pandas finds "mixed" holds values of two kinds or
// more (numbers and texts, numbers and lists, ...); false for values of one
// kind that is no number, text, boolean, date or duration (lists alone,
// dicts alone), which pandas calls "mixed" too, and for any other column.
bool holds_several_kinds(const py::handle &column);

// What a cast turns a column into.
enum class CastTo {
    Numbers,   // float64 (dates and durations: int64)
    Integers,  // int64 for whole numbers without a missing value, else as Numbers
    Text,      // str
};

// The statement that makes `frame[name]` the column a step takes:
// `df['age'] = df['age'].astype("float64")` (the cast to integers names int64
// only for whole numbers that int64 holds, as as_numbers reads them),
// `... .astype(str)` (for objects holding a whole number past Python's
// digit limit, which str() refuses, each int written through its Decimal:
// `... .map(lambda v: str(decimal.Decimal(v)) if type(v) is int else
// str(v))`), and, for a
// column mixing numbers and texts where numbers are wanted,
// `df['x'] = pandas.to_numeric(df['x'], errors="coerce")` (texts become
// missing values). Where numbers are wanted, a column holding what is no
// number gets the cast that makes numbers of it: periods as their ordinals,
// intervals as their midpoints, complex numbers as their real parts, times
// of day as seconds since midnight, lists as their first item, dicts as
// the value of their first key, numbers and booleans together as float64,
// and numbers among other values as float64 with every other value made a
// missing one; bytes that spell numbers as the numbers of their UTF-8
// texts. Where numbers are wanted and no cast keeps a value (sets, objects
// of a class, bytes that spell no number, pyarrow's lists and structs),
// the statement is empty: see cast_fix.
std::string cast_hint(const char *frame, const py::handle &name, const py::handle &column,
                      CastTo to);

// The fix that a refusal of a column where numbers are wanted ends with:
// "cast it first: <cast_hint>"; where no cast keeps the values (sets,
// objects of a class, bytes that spell no number, pyarrow's lists and
// structs: cast_hint is empty there, as to_numeric would make every value a
// missing one), the words that say so.
std::string cast_fix(const char *frame, const py::handle &name, const py::handle &column, CastTo to);

// Refuses `frame[name]` with an exception of `type`:
// "<subject> column 'age' (object) <problem>: <fix>".
[[noreturn]] void refuse_column(PyObject *type, const std::string &subject,
                                const py::handle &name, const py::handle &column,
                                const std::string &problem, const std::string &fix);

// A column a step reads as numbers: refused unless it holds numbers (any
// dtype, held ones included) or booleans (compared as 0 and 1, as numpy
// compares them, where the step took them before), or no value at all;
// the refusal names the column, what it holds and the cast. `use` says
// what the numbers are for ("a range selects numbers").
void require_numbers(const std::string &subject, const char *frame, const py::handle &name,
                     const py::handle &column, const char *use);

// A column a step reads as numbers, where texts are told apart elsewhere:
// refused when it holds dates, durations or periods (time_values) or what
// is no number (holds_no_numbers), with an exception of `type`, in
// refuse_column's words: "<subject> column 'x' (object) holds intervals,
// but <use>: cast it first: <frame>['x'] = ...". Every other column passes.
void require_number_values(PyObject *type, const std::string &subject, const char *frame,
                           const py::handle &name, const py::handle &column, const char *use);

// A column of numbers that a step does not bin by its natural breaks (not
// int64 nor float64), told with the cast that bins it: `where` prefixes the
// message ("co_related_attributes: " or ""), `frame` names the frame
// argument and `instead` says what the column gets.
void warn_not_binned(const char *where, const char *frame, const py::handle &name,
                     const py::handle &column, const char *instead);

// --- pyarrow-backed columns, dates, durations and periods ---------------

// A column as the plain pandas column of the same Python values, the form
// every reader after the door reads:
// - pandas' nullable numbers and booleans (Int8 ... UInt64, Float32,
//   Float64, boolean) and pyarrow-backed ones (pandas' ArrowDtype:
//   int64[pyarrow], ...): integers without a missing value in numpy's
//   dtype of their width (int8 ... uint64, which holds them exactly); with a
//   missing value as float64 with NaN when float64 holds every one of them exactly
//   (all below 2**53 in magnitude), and otherwise as the object column of
//   the same Python ints with None, so that distinct values stay distinct;
//   floats in their own width (a float32 stays float32, whose values have
//   their own shortest texts) with NaN where one is missing; booleans as
//   numpy's bool, or with a missing value as objects (True, False, None);
// - other pyarrow-backed columns as pyarrow converts them for pandas: texts
//   and other values as Python objects (a missing one as None), timestamps
//   as datetime64 (in their time zone), dates as datetime.date objects,
//   durations as timedelta64; timestamps or durations beyond datetime64's
//   range (before 1677 or after 2262, as parquet's timestamp[us] holds them)
//   as Python objects (datetime.datetime, in their zone; datetime.timedelta);
// - a sparse column (pandas' Sparse dtype) as its dense column;
// - a column of pyarrow's nested types (lists, structs) is refused
//   (require_one_value_a_row); a dictionary whose values hold a null as
//   the column of its values (a category has no missing category).
// A Series keeps its index and name; a pandas array becomes a Series. Every
// other column (numpy's dtypes, narrow widths included, pandas' string,
// category, ...) is handed back as it stands. column_dtype, as_numbers,
// as_keyed_values and the payload columns of the checks read such a column
// through it.
py::object plain_form(const py::object &column);

// plain_form, save that a pyarrow-backed column of numbers with a missing
// value is read where it lies, as numpy's array of its numbers (no Series
// made for it), with no NaN written (arrow_numbers_in_place,
// values/arrow_buffers.hpp): held in one chunk with no copy, in several
// chunks copied chunk by chunk into one array of the same type (integers
// stay integers). Its missing rows are set to 1 in `gaps` (resized to the
// rows), and their elements hold whatever pyarrow's buffer does, for a
// reader that skips them. So is a column of pandas' nullable numbers
// (Int64, Float64, ...; its mask as pyarrow's bitmap), whose `gaps` holds a
// 0 for every row when it misses no value. `gaps` is left empty for every
// other column.
py::object plain_form_in_place(const py::object &column, std::vector<uint8_t> &gaps);

// The reading by which a step that decides by the dtype (int64 and float64
// columns against every other) takes `column`, whose plain form is `plain`:
// the plain form's, except for numbers that pandas holds in a nullable
// extension type (Int64, Float64, ..., and pyarrow-backed integers with a
// missing value, which pyarrow's own conversion gives as pandas' nullable
// Int64), read as the extension type they are (other numbers), though their
// plain form is a numpy dtype.
ColumnDtype dtype_reading(const py::object &column, const py::object &plain);

// A frame whose columns are each read through plain_form: a shallow copy
// with the converted columns in place, or the frame itself when none is
// converted (the caller's frame is never changed).
py::object plain_columns(const py::object &frame);

// True for pandas' nullable numbers and booleans (Int8 ... UInt64, Float32,
// Float64, boolean): an extension dtype of a numpy dtype of those kinds.
bool is_nullable_dtype(const py::handle &dtype);

// True for pandas' ArrowDtype (a dtype that carries its pyarrow type).
bool is_arrow_dtype(const py::handle &dtype);

// Whether a column of this dtype marks its missing values apart from its
// values (the rule of missing values above): pandas' own dtypes (nullable
// numbers and booleans, pyarrow-backed, category, string, dates with a zone,
// sparse), whose missing rows are those pandas' isna marks (a NaN that
// pyarrow or a nullable Float64 holds is a value); false for numpy's dtypes,
// where NaN (floats) or a null object (objects) is the missing value, and
// for a column without a dtype.
bool missing_by_mask(const py::handle &dtype);

// The dtype a protected attribute's groups are read against
// (values/group_values.hpp): an object column of booleans as numpy's bool
// and one of numbers as float64, as the numpy column of the same values; any
// other column's own dtype.
py::object group_dtype(const py::handle &column);

// Dtype tests of the group values: columns whose values are texts (numpy
// object columns, pandas' string dtype, a category of those) and bool
// columns (numpy's bool and pandas' nullable boolean).
bool is_text_dtype(const py::handle &dtype);
bool is_bool_dtype(const py::handle &dtype);
bool is_category_dtype(const py::handle &dtype);

// Whether every row of a column of this dtype is read (plain_form,
// as_keyed_values, ColumnView) alike whichever other rows the column holds:
// numpy dtypes. Others are not: nullable or pyarrow-backed integers turn
// float64 (or Python ints) when they hold a missing value, a category of
// integers is read as floats, pandas' own numbers as objects.
bool reads_rows_alone(const py::handle &dtype);

}  // namespace zh
