// Docstrings of zerin_halvo_utils.fairness.batch.utils.indirect_bias.kestlow.
#pragma once
namespace docs {
// A raw string literal with the doc( delimiter keeps the backticks, quotes and line breaks of the
// Python docstring as written. The text must never contain )doc followed by a quote, because that
// sequence would end the literal early.
inline constexpr const char *kModule = R"doc(Batch distribution of a protected attribute group over its correlated attributes, on Spark.

For one majority or minority group of a protected attribute,
`CorrelatedAttrDistributionUtils` counts how many of the group's rows, and of
its favourable rows, carry each stored value (categorical attribute) or range
(numeric attribute) of its correlated attributes, and flattens those counts
into distribution rows. Spark groups and counts; only one row per value or
bucket comes back to the driver. Spark is needed only when a method runs.)doc";

// This is a plain one-line literal, unlike the raw literals around it, because the class text has
// no line breaks or quotes to keep.
inline constexpr const char *kCorrelatedAttrDistributionUtils =
    "Class for correlation attributes distribution utilities";

// A worked example of the documented row_percent: with a group_count of 3, a value carried by 1
// row gives 33.33. With a group_count of 0, the docstring promises a row_percent of 0 with a
// ZerinHalvoWarning, not a failed division.
inline constexpr const char *kGetCorrelatedAttrGroupCounts = R"doc(Count the group's rows for each stored value of its correlated attributes.

An attribute whose Spark type is string or boolean is counted by value (the
missing values under None), any other by the stored ranges. A stored value
that no row of the group carries gets no record. Counts made with a
`group_count` of 0 (or below 0, or NaN) are told with a ZerinHalvoWarning
(their `row_percent` is 0), and so are counts made with a `group_fav_count`
below 0 or NaN (taken as no favourable rows: every `fav_count` is 0).

Parameters
----------
group_val : any
    The group (a value or a range), for the log lines.
group_correlations : list of dict
    The group's correlations in the stored mapping: ``{"feature": name,
    "values": [{"feature_value": value_or_range, ...}, ...]}`` per
    correlated attribute.
group_df : pyspark.sql.DataFrame
    The group's rows.
group_fav_df : pyspark.sql.DataFrame or None
    The group's rows with a favourable label.
group_count : int
    The number of rows of `group_df`.
group_fav_count : int
    The number of rows of `group_fav_df`.

Returns
-------
dict
    From correlated attribute to its list of records ``{"feature_value",
    "fav_count", "total_count", "row_percent"}`` in stored order
    (`row_percent`: `total_count` in percent of `group_count`, rounded to 2
    places).

Raises
------
TypeError
    When `group_correlations` is not a list (None included: ``[]`` is
    the empty one) or one of its items is not a
    dictionary, a count is not a number, a frame is not a Spark DataFrame,
    a stored range is not a range, a ranged attribute's column is not
    numeric, or a string or boolean attribute's stored value is a range (a
    mapping made over a numeric column) or another unhashable value.
ValueError
    When a stored range bound is not a number, or a column name cannot
    reach Spark.
pyspark.errors.AnalysisException
    When `group_df` lacks a correlated attribute's column.)doc";

// Each row carries the unfavourable count, not the total. A record with fav_count 4 and
// total_count 10 becomes a row whose sixth item is 6, followed by row_percent and the group type.
// The input is the dict of record lists that get_correlated_attr_group_counts returns, so both
// docstrings change together when the record keys change.
inline constexpr const char *kGetCorrelatedAttrDistValues = R"doc(Flatten a group's counts into distribution rows.

Parameters
----------
protected_attr : str
    The protected attribute's name.
protected_attr_group : any
    The group (a value or a range).
correlated_attr_counts : dict
    The counts, as `get_correlated_attr_group_counts` returns them.
protected_attr_group_type : str
    The kind of group (majority or minority), copied into each row.

Returns
-------
list of list
    One row per record: ``[protected_attr, protected_attr_group,
    attribute, feature_value, fav_count, total_count - fav_count,
    row_percent, protected_attr_group_type]``.

Raises
------
TypeError
    When `protected_attr` or `protected_attr_group_type` is not a str, or
    `correlated_attr_counts` is not a dict.)doc";
}  // namespace docs
