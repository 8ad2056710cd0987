// The one reading of a pandas column's dtype that every entry point makes, in
// the manner of scikit-learn's check_array: what a column holds, the column
// of the same values a step reads, the cast that would make a column the one
// a step takes, and the refusal of a column a step cannot read, naming the
// column and the cast.
//
// The policy, the same at every entry point:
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
//   (written_form; the column reader of every check, ColumnView).
//   A category is read as its categories' dtype holds them: float64
//   categories are float64, whatever values they came from (pandas 1.5
//   holds a category of float32 values as float64 categories, widened).
// - Booleans (bool, boolean) and texts (object columns of texts, string,
//   category of texts) are categories. Texts are never read as numbers;
//   booleans compared with numbers (a range, natural breaks) are taken as
//   numpy takes them, as 0 and 1.
// - Booleans where stored keys meet values (every keyed check, the batch
//   categorical distribution, categorical-numeric range and
//   categorical-categorical pair and the online categorical-numeric
//   source, on both roads): booleans are kept apart from numbers. A boolean
//   (numpy's bool, pandas' boolean, True or False held as objects) meets
//   the stored key of the same boolean: the boolean itself, or its text as
//   str() writes it ("True") or as JSON writes a boolean key ("true", what
//   a set learned from booleans holds once written and read back), and
//   nothing else: never 1, 1.0 or "1", and a number never meets True or
//   "True" (keyed_boolean). Where the stored values keep their own types
//   (the categorical-categorical pair), a boolean meets a stored boolean.
//   Stored keys that are no texts (a set used right after learning) are
//   read by the same text form in every text-keyed kind: the key 3 is the
//   key "3".
// - Missing values are what the dtype marks as missing, as pandas' isna
//   does: NaN in numpy's floats and in objects (None, NaN, NA, NaT); the
//   mask alone in pandas' nullable numbers and pyarrow-backed columns,
//   where a NaN held as a value (pyarrow's NaN is no null) is a value that
//   a check tests like any other (a range flags it). The online checks
//   leave out the same rows whether the platform's base drops them
//   (payload.dropna) or the kind does as it reads the payload.
// - Whole numbers are read as float64 only where float64 keeps every one
//   apart: from 2**53 on (2**53 and 2**53 + 1 are one float64), a column
//   whose distinct whole numbers float64 would merge is refused, with the
//   cast.
// - Dates (datetime64, with or without a time zone, and object columns of
//   datetime.date or datetime.datetime values). Where stored texts key the
//   values (the categorical checks), a midnight value is its date: the
//   Timestamp 2024-01-02 00:00 matches the key "2024-01-02" that a Spark
//   date column stores, as datetime.date(2024, 1, 2) and the text do. A
//   time with a zone is read by its wall time in its own zone, as keys
//   learned without a zone (Spark's timestamps) write it. Where the stored
//   keys name dates, a text that spells a date or a time in ISO 8601
//   ("2024-01-02T00:00:00.000", as JSON writers give them) is read as that
//   date or time; other spellings and epoch numbers are not guessed.
// - Bytes, where stored texts key the values, are the text they spell in
//   UTF-8 (pyarrow reads a parquet binary column as bytes). Where numbers
//   are compared, they are refused as bytes, with the cast that decodes
//   them where they spell numbers.
// - Lists, dicts and sets held as objects, where keys meet values (every
//   keyed kind), are each read whole, as its text ("[1]"), never as its
//   items; the caller is told once, as such a column is likely a mistake.
//   Where numbers are needed, dates and durations are refused with the cast.
// - Refused where numbers are needed, before any work and naming the column
//   and the cast: texts, object columns mixing numbers and texts, dates,
//   durations; what is no number (periods, intervals, complex numbers,
//   times of day, lists, dicts, other objects, alone or among numbers),
//   named as it is, with a cast to numbers the next call takes, or, where
//   no cast keeps a value (sets, objects of a class), with words saying so
//   and no cast; in training values, infinite numbers.
// - pyarrow's nested types (lists, structs, maps, unions) are refused by
//   every step, naming the column and what it holds: a row is never read as
//   one of them, nor as its items. Where the values are
//   sorted or encoded as categories (the drift model's category codes, the
//   training statistics' category lists), a column mixing numbers and texts
//   is refused with the cast to text.
#pragma once

#include "python/errors.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
// The floats of `width` bytes (4 or 2) whose written numbers lie within the
// closed interval [lo, hi], as the closed interval of those floats.
NarrowInterval narrow_interval(double lo, double hi, int width);

// A column as the numbers a constraint learns from and checks: floats of
// another width than float64 (numpy's float16, float32 and long double;
// pandas' Float32 and pyarrow's float and halffloat, missing values as NaN;
// a category of such floats) as the float64 column of written_doubles,
// index and name kept. Every other column is handed back as it stands.
py::object written_form(const py::object &column);

// Whether written_form reads `column` anew: it holds floats of another width
// than float64.
bool floats_written_anew(const py::object &column);

// The column read where stored texts key its values: a column of dates
// (datetime64, with or without a time zone, date and datetime objects) as
// Python objects, a midnight value as its datetime.date (whose text is
// "2024-01-02") and any other as the Timestamp or datetime of its wall time
// (a zoned one's in its own zone, without the zone); bytes that spell UTF-8
// as their text; lists, dicts and sets held as objects each whole, as its
// text (never as its items), with a ZerinHalvoWarning naming the column;
// every other column as it stands.
py::object as_keyed_values(const py::object &column);

// The boolean a stored key stands for where keys meet values (the rule of
// booleans above): True or False (numpy's bool too) as itself; the texts
// "True" and "False" (str()'s) and "true" and "false" (JSON's writing of a
// boolean key) as the boolean they spell; nothing for any other key (1,
// "1", "TRUE", " True").
std::optional<bool> keyed_boolean(const py::handle &key);
// The same of a stored text.
std::optional<bool> keyed_boolean_text(std::string_view text);

// A stored key as a column of dates is read: a datetime (a pandas Timestamp
// included) at midnight as its datetime.date, any other as its wall time
// without a zone; any other value as it is.
py::object keyed_date(const py::handle &value);

// Bytes as the text they spell in UTF-8, where texts key the values (a
// payload's bytes, a key learned from them); bytes that are no UTF-8 and
// any other value as they are.
py::object keyed_bytes(const py::handle &value);

// Whether a stored key names a date or a time: a text spelled_date reads, a
// date or datetime object, a numpy datetime64. The keys of a column learned
// from dates do, and only where some do is a payload text read as the date
// it spells (as_dated_texts).
bool names_date(const py::handle &key);

// A column of texts (object, string, category of texts, pyarrow's texts)
// read where the stored keys name dates: each text that spells a date or a
// time in ISO 8601 (spelled_date: "2024-01-02T00:00:00.000",
// "2024-01-02T10:30:00Z") as the text a column of that date or time is read
// as ("2024-01-02", "2024-01-02 10:30:00": a zoned one by its wall time),
// every other value as it stands, as an object column; any other column, or
// one without such a text, as it stands.
py::object as_dated_texts(const py::object &column);

// as_dated_texts, save that each text that spells a date or a time in ISO
// 8601 ("2024-01-02" and "2024-01-02 10:30:00" too) is the date or time
// itself, as spelled_date reads it: for a check whose stored values keep
// their own types and meet the payload's by equality.
py::object as_dated_values(const py::object &column);

// The date a stored text key spells, as as_keyed_values reads a column of
// dates: "2024-01-02" (or "2024-01-02 00:00:00") as datetime.date(2024, 1, 2),
// a text with a time of day as the datetime.datetime it is (written to the
// nanosecond, "2024-01-02 03:04:05.123456789", as that pandas Timestamp,
// which keeps them, where its years hold it), by its wall time where it
// names a zone ("...T10:30:00Z", "...+01:00"); a null object for any other
// text (only texts that start with a four-digit year and a dash are read,
// by Python's ISO 8601 reading: "2024-1-3" and "01/03/2024" are none).
py::object spelled_date(const py::handle &text);

// A stored key that names a date or a time written otherwise than its
// reading writes it ("2024-01-02 00:00:00", as a Spark timestamp column's
// midnight is written, or such a datetime itself; "2024-01-02T10:30:00";
// "2024-01-02 10:30:00+00:00") is also the key of that reading's text
// ("2024-01-02", "2024-01-02 10:30:00"), which a text-keyed check adds
// beside the key so that a column of dates (read as as_keyed_values reads
// it) finds it; empty for any other key.
std::string date_key_alias(const py::handle &key);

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

// The first number and the first text of an object column, in words: "3 at
// position 0 and 'a' at position 2"; empty when it holds no such pair.
std::string mixed_example(const py::handle &column);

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

// Refuses (a TypeError naming the column and what it holds) a column of
// pyarrow's nested types, whose rows are each several values (lists,
// structs, maps, unions): no step reads a row as one value of them, nor as
// its items. plain_form refuses them so; a step that reads a column by its
// dtype alone calls this first. `dtype` is the column's.
void require_one_value_a_row(const py::handle &column, const py::handle &dtype);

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

// A column of whole numbers of which some lie beyond int64 (unsigned ones
// from 2**63 on, or Python ints held as objects) as the object column of
// the same exact Python ints (a missing value as None): float64 would round
// them to multiples of 2048 and so merge distinct ones. A null object for
// any other column (read by as_numbers).
py::object exact_big_integers(const py::object &column);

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

// What a column of dates, durations or periods holds, in words ("dates",
// "dates with a time zone", "durations", "periods"), whatever pandas keeps
// them in (datetime64, objects, a category, pyarrow); nullptr for any other
// column.
const char *time_values(const py::handle &column);

// The statement that makes `frame[name]`, a column of dates, durations or
// periods, the column of the same instants as numbers, missing values
// kept as NaN: nanoseconds since 1970-01-01 (UTC for dates with a time zone)
// for dates, nanoseconds for durations, ordinals for periods.
std::string time_cast_hint(const char *frame, const py::handle &name, const py::handle &column);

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
