// Docstrings of zerin_halvo_utils.drift.batch.constraints.column.
#pragma once
namespace docs {
// The R"doc( ... )doc" delimiter ends only at )doc", so the text may hold double quotes,
// backquotes and parentheses without escaping. Being inline constexpr, each string is one object
// shared by every translation unit that includes this header.
inline constexpr const char *kModule = R"doc(Column information of the batch drift learning: `DataColumn` holds what is
known about one training column (its type, counts, value counts, numeric
statistics and histogram boundaries, and whether constraints are learned for
it, with the reason when not), and its column JSON, which the batch
constraint set writes and reads back.)doc";

// The headings, their dashed underlines and the "name : type" lines with indented descriptions
// follow the numpydoc layout. A heading whose underline is dropped, or a description that loses
// its indent, would no longer be read as its own section or entry by a numpydoc renderer.
inline constexpr const char *kClass = R"doc(Information and training statistics of one column for batch drift learning, with its column JSON.

Parameters
----------
name : str or None
    The column's name in the training frame.
dtype : ColumnType
    ``CATEGORICAL``, ``NUMERIC_DISCRETE`` or ``NUMERIC_CONTINUOUS``.

Attributes
----------
count : int
    Number of non-missing rows (all rows for a skipped column).
approx_count_distinct : int
    Approximate number of distinct values.
value_counts : pandas.Series
    Rows per category (categorical and discrete columns).
summary : pandas.Series or None
    Summary statistics (numeric-continuous columns).
splits : list of float
    Histogram boundaries, increasing (numeric-continuous columns).
is_integer : bool
    Whether the column's Spark type is an integer type.
is_tails_discarded : bool
    Whether the histogram leaves out the column's tails.
sparse : bool
    Whether the 25th and 75th percentiles are equal.
skip_learning : bool
    Whether no constraint is learned for the column.
skip_learning_reason : str or None
    Why, when `skip_learning` is true.

Raises
------
TypeError
    If `name` is neither a str nor None.
)doc";

// The "default=" notes carry the defaults into the text. For example, a tail_discard_threshold of
// 0.01 lets the histogram leave out up to 1% of rows in each tail, and only when the full range
// needs too many buckets. value_counts is marked keyword only, so it must be passed by name.
inline constexpr const char *kComputeStats = R"doc(Compute the column's statistics from the training frame.

A categorical or discrete column gets its value counts and count (one Spark
query, unless given); a numeric-continuous column its integer flag, count and
numeric statistics and histogram (from `summary`). A skipped column gets its
count only.

Parameters
----------
training_data : pyspark.sql.DataFrame
    The training rows, holding the column.
total_rows : int
    Number of rows of `training_data`.
max_bins_for_range_constraint : int
    The most histogram buckets the column may have.
tail_discard_threshold : float, default=0.01
    Share of rows in each tail the histogram may leave out when the full
    range needs too many buckets.
value_counts : pandas.Series or None, default=None
    The column's rows per category when already counted (categorical and
    discrete columns); keyword only.

Raises
------
TypeError
    If `tail_discard_threshold` is not a number, or a summary statistic is
    not a number.
KeyError
    If `training_data` or the summary lacks what a numeric column needs.
ValueError
    If the column has no value to build a histogram from, the histogram
    would need more buckets than can be made, or a categorical or discrete
    column is of a Spark type whose values cannot be counted as categories
    (map, array, binary), which is refused before any Spark job.
)doc";

// Unlike kComputeStats, this text takes neither the training frame nor value counts, because the
// derivation reads only the summary already stored on the column. That is why a None summary is
// listed here as a TypeError.
inline constexpr const char *kSetNumericStats = R"doc(Derive the numeric statistics and the histogram of a numeric-continuous column.

Reads `summary`; marks the column skipped, with its reason, when it is
sparse or needs more buckets than allowed even with its tails discarded.

Parameters
----------
max_bins_for_range_constraint : int
    The most histogram buckets the column may have.
tail_discard_threshold : float
    Share of rows in each tail the histogram may leave out.

Raises
------
TypeError
    If `summary` is None, `tail_discard_threshold` or a summary statistic is
    not a number.
KeyError
    If the summary lacks a statistic.
ValueError
    If the column has no value, or the histogram would need more buckets
    than can be made.
)doc";

// The dictionary's shape depends on the column. Statistics and histogram appear only for a learned
// numeric column, so a skipped or categorical column yields just its name, type, counts and flags.
inline constexpr const char *kToJson = R"doc(The column JSON.

Returns
-------
dict
    The column's name, type, counts and flags, and, for a learned numeric
    column, its statistics and histogram.

Raises
------
AttributeError
    If a learned numeric-continuous column's statistics were never set.
)doc";

// Because "approx_count_distinct" is not read, a column filled from its JSON keeps whatever
// approximate distinct count it had before; the stored value is not restored.
inline constexpr const char *kFromJson = R"doc(Fill the column from its column JSON.

"name", "dtype" and "approx_count_distinct" are not read: the caller
constructs the column with its name and type first. The values are kept
as stored; a flag ("sparse", "skip_learning", "is_tails_discarded") stored
as text is kept too, with a ZerinHalvoWarning, since it is read by its
truth value.

Parameters
----------
json_obj : dict
    The column JSON.

Raises
------
AttributeError
    If `json_obj` is not a dictionary.
)doc";
}  // namespace docs
