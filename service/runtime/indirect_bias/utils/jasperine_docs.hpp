// Docstrings of service.runtime.indirect_bias.utils.jasperine.
#pragma once

#include "values/dataset_docs.hpp"

namespace docs {

using zh::join;
using zh::dataset_docs::kTrainingRowsParameter;

// The module docstring, a raw string so its quotes and braces need no escaping. The entry shape it
// shows is the one that kGetCorrelatedMajMin and kGetFormattedCorrelationValues each describe in
// part.
inline constexpr const char *kModule = R"doc(Online mapping of a protected attribute's groups onto its co-related attributes.

`MappingUtil` maps every majority and minority group of a protected attribute
onto the values of its co-related attributes among the group's rows of a
pandas training frame: a categorical co-related attribute by the shares of
its ten most frequent values, a numeric one (int64 or float64 column) by the
shares of the bins between its natural breaks. The mapping entries are
``{"feature_value": group, "correlations": [{"feature": name, "values":
[{"feature_value": value, "relative_weight": share}, ...]}, ...]}``, the
records the stored majority and minority mappings hold.)doc";

// The class docstring is written as one literal rather than assembled, since it shares no text
// with the method docstrings.
inline constexpr const char *kMappingUtil = R"doc(Mapping of a protected attribute's majority and minority groups onto its co-related attributes, on pandas.

A namespace of class methods; it holds no state. Each method calls its
siblings through the class it was called on.)doc";

// Shared by the two get_indirect_majority_minority_for_* methods.
inline constexpr char kGroupsParameters[] = R"doc(protected_attribute : str
    The protected attribute's column.
co_related_attributes : list of str
    The co-related attributes' columns, in the order of every
    "correlations" list; each once, the protected attribute not among them.
)doc";
// Begins with a newline so that, joined after group entries that end in one, a blank line
// separates the parameters from Returns. It ends on a bare "TypeError" heading, whose indented
// body comes from the piece joined right after it, kCategoricalTypeError or kNumericalTypeError.
inline constexpr char kGroupsReturns[] = R"doc(
Returns
-------
tuple of (list of dict, list of dict)
    The majority mapping, then the minority mapping: one entry per group,
    in order.

Raises
------
TypeError
)doc";
// Starts with no newline and with no heading indentation of its own, because it follows a
// TypeError body that ends in a newline. Its KeyError and ValueError entries close both joined
// method texts, and it is the only piece here that ends without a newline.
inline constexpr char kGroupsColumnErrors[] = R"doc(KeyError
    When `dataset` lacks a named column.
ValueError
    When the columns of a mapping `dataset` differ in length, or
    `co_related_attributes` names a column twice or the protected attribute.)doc";

// The first of the seven pieces of kCategoricalText. Each piece defined in this file ends in a
// newline except kGroupsColumnErrors, so the pieces follow one another line by line.
inline constexpr char kCategoricalSummary[] = R"doc(Map the groups of a categorical protected attribute.

A group's rows are those whose protected attribute equals the group (read
as the column holds it: "1" for 1 in a text column, True for "True" in a
bool one).
)doc";
// Joined right after kGroupsParameters with no heading of its own, so majority and minority extend
// the same parameter list.
inline constexpr char kCategoricalGroups[] = R"doc(majority : list
    The majority groups (values of the protected attribute).
minority : list
    The minority groups.
)doc";
// Indented four spaces and carrying no exception name, because it is the body of the "TypeError"
// line that kGroupsReturns ends with.
inline constexpr char kCategoricalTypeError[] = R"doc(    When `co_related_attributes` is not a list, or `dataset` is neither a
    frame nor a mapping of columns.
)doc";
// join puts the pieces together in this order as one compile-time constant. Reordering them would
// detach the TypeError body from its heading or place group entries after Returns.
inline constexpr auto kCategoricalText = join(kCategoricalSummary, kTrainingRowsParameter, kGroupsParameters,
                                              kCategoricalGroups, kGroupsReturns, kCategoricalTypeError,
                                              kGroupsColumnErrors);
// Points into kCategoricalText, an inline constexpr object at namespace scope, so the pointer
// stays valid for the whole program.
inline constexpr const char *kGetIndirectMajorityMinorityForCategoricalAttr = kCategoricalText.text;

// Opens the numeric counterpart of kCategoricalText. Only the summary, the group entries and the
// TypeError body differ; the parameter, Returns and KeyError/ValueError pieces are the same shared
// arrays.
inline constexpr char kNumericalSummary[] = R"doc(Map the groups of a numeric protected attribute.

Every group is a closed range ``[low, high]``; a group's rows are those
whose protected attribute lies in it (none for a range written high bound
first, told with a ZerinHalvoWarning), a protected attribute of numbers of
any dtype (numbers held as a category or as objects too) read as the
float64 column of the same values. A group without rows, every group
of a `dataset` without rows among them, is mapped to empty value lists;
when no group found a value because `dataset` has no rows or the protected
attribute no value, a ZerinHalvoWarning says so.
)doc";
// The double-bracketed example matters because a flat [30, 69] is a list of two groups, 30 and 69,
// and each is refused as a number rather than a range under the TypeError text below.
inline constexpr char kNumericalGroups[] = R"doc(majority : list of list
    The majority groups, each a range ``[low, high]`` (``[[30, 69]]``, not
    ``[30, 69]``).
minority : list of list
    The minority groups, each a range.
)doc";
// Supplies the TypeError body followed by a whole IndexError entry, so the numeric text lists
// TypeError, IndexError, KeyError, ValueError in that order.
inline constexpr char kNumericalTypeError[] = R"doc(    When `co_related_attributes` is not a list, a group is not a range (a
    number, or a list of ranges), `dataset` is neither a frame nor a
    mapping of columns, or the protected attribute holds anything but
    numbers (texts, numbers and texts mixed, dates), named with the cast.
IndexError
    When a range has fewer than two elements.
)doc";
// Uses the same piece order as kCategoricalText, so the two docstrings match line for line outside
// their three differing pieces.
inline constexpr auto kNumericalText = join(kNumericalSummary, kTrainingRowsParameter, kGroupsParameters,
                                            kNumericalGroups, kGroupsReturns, kNumericalTypeError,
                                            kGroupsColumnErrors);
// Like the categorical pointer, this refers into the joined constant just above.
inline constexpr const char *kGetIndirectMajorityMinorityForNumericalAttr = kNumericalText.text;

// Written out in full rather than joined, because it documents its own dataset parameter (the
// group's rows) instead of kTrainingRowsParameter, and its Raises section matches none of the
// shared pieces.
inline constexpr const char *kGetMappingForCoRelatedAttributes = R"doc(The correlations of one group: each co-related attribute's value entries.

Numeric (int64 or float64) columns are described by `get_bins_mapping`,
other columns by the shares of their ten most frequent values (the rows
without a value counted as one value, None), each rounded to 4 places and
kept when above 0; values of pandas' nullable columns are stored as the
Python values they are, and dates and times (datetime64, date or datetime
objects, pyarrow's dates and timestamps) as their ISO 8601 texts (a
midnight as its date, "2024-01-02"; any other time as its wall time,
"2024-01-02 10:30:00"), so that the mapping can be saved as JSON and the
distribution of a group meets them in any form the rows come back in.
Lists, dicts and sets held as objects have no hash, so no counts: refused
naming the column and the cast to text. Numbers of another dtype (int32, float32, nullable
Int64 and Float64, numbers held as a category or as objects) are such other
columns: a ZerinHalvoWarning names each, with the cast (``astype("int64")``
or ``astype("float64")``) that bins it.

Parameters
----------
dataset : pandas.DataFrame or dict
    The group's rows, or a mapping from column name to column.
co_related_attributes : list of str
    The co-related attributes' columns.
numerical_bins_map : dict, default=None
    From attribute to bins; passed on to `get_bins_mapping`, which does not
    read them.

Returns
-------
list of dict
    ``{"feature": name, "values": [...]}`` per attribute, in order; the
    values are empty when `dataset` has no rows.

Raises
------
TypeError
    When `dataset` is neither a frame nor a mapping of columns, or a
    categorical column holds lists, dicts or sets.
KeyError
    When a `dataset` with rows lacks a named column.
ValueError
    When a numeric column holds whole numbers that float64 would merge
    (from 2**53 on).)doc";

// The refusals of the two bins methods; the KeyError is the method's own.
inline constexpr char kBinsErrors[] = R"doc(
Raises
------
TypeError
    When `dataset` is neither a frame nor a mapping of columns, or
    `bins_count` is not a number.
ValueError
    When a column holds whole numbers that float64, in which the breaks
    are found, would merge (from 2**53 on: 2**53 and 2**53 + 1 are one
    float64), in any dtype, int64 included; named with the casts.
KeyError
)doc";

// Ends in a newline after Returns, and kBinsErrors starts with one, so Raises opens after a blank
// line.
inline constexpr char kGetBinsMappingSummary[] = R"doc(The share of the rows in each natural-breaks bin of a numeric column.

The bins lie between the column's natural breaks without gaps, so every
value lies in exactly one; the shares are of the rows with a value, rounded
to 4 places, and bins with no share are left out. A column of numbers of
another dtype (int32, float32, nullable Int64 and Float64, numbers held as
a category or as objects) gives the bins of the same values as int64
(integers without a missing value) or float64; a column of anything else
but booleans (texts, numbers and texts mixed, dates) is refused naming the
column and the cast.

Parameters
----------
dataset : pandas.DataFrame or dict
    The rows, or a mapping from column name to column.
attribute : str
    The numeric column.
bins : list, default=None
    Accepted and not read: the bins always come from the column's breaks.
bins_count : int, default=4
    The number of breaks classes asked for.

Returns
-------
list of dict
    ``{"feature_value": [start, end], "relative_weight": share}`` per bin
    (integer bounds for an int64 column); empty when `dataset` has fewer
    rows than `bins_count` or the column holds no value.
)doc";
// The body of the bare "KeyError" heading that kBinsErrors ends with, worded for the single
// attribute this method reads.
inline constexpr char kGetBinsMappingKeyError[] = R"doc(    When `dataset` lacks `attribute`.)doc";
// The order is summary, shared refusals, then this method's KeyError body, which must come
// directly after the last line of kBinsErrors.
inline constexpr auto kGetBinsMappingText = join(kGetBinsMappingSummary, kBinsErrors, kGetBinsMappingKeyError);
inline constexpr const char *kGetBinsMapping = kGetBinsMappingText.text;

// Differs from the get_bins_mapping summary in its default bins_count (10 against 4) and in
// returning bins per attribute rather than the row shares of one column.
inline constexpr char kGetNumericalBinsSummary[] = R"doc(The natural-breaks bins of each numeric co-related attribute.

Parameters
----------
dataset : pandas.DataFrame or dict
    The rows, or a mapping from column name to column.
co_related_attributes : list of str
    The columns; those not int64 or float64 are left out (numbers of
    another dtype with a ZerinHalvoWarning giving the cast that bins them).
bins_count : int, default=10
    The number of breaks classes asked for.

Returns
-------
dict
    From attribute to its bins ``[lower break + 1, next break]``.
)doc";
// The KeyError body for this method, which reads several columns, so it speaks of "a named column"
// rather than `attribute`.
inline constexpr char kGetNumericalBinsKeyError[] = R"doc(    When `dataset` lacks a named column.)doc";
// Built the same way as kGetBinsMappingText; only the summary and the KeyError body differ.
inline constexpr auto kGetNumericalBinsText = join(kGetNumericalBinsSummary, kBinsErrors, kGetNumericalBinsKeyError);
inline constexpr const char *kGetNumericalBins = kGetNumericalBinsText.text;

// A plain pointer to a literal, since no shared piece is joined into this docstring.
inline constexpr const char *kGetFormattedCorrelationValues = R"doc(Turn a value-to-share mapping into a list of value entries.

Parameters
----------
correlation_values : dict
    From attribute value to share.

Returns
-------
list of dict
    ``{"feature_value": value, "relative_weight": share}`` per item, in
    order.)doc";

// Also a single literal; the entry it returns is the record kModule shows, holding the list that
// get_mapping_for_co_related_attributes produces.
inline constexpr const char *kGetCorrelatedMajMin = R"doc(The mapping entry of one group.

Parameters
----------
maj_min_value : any
    The group, as given.
correlations : list of dict
    The group's correlations (see `get_mapping_for_co_related_attributes`).

Returns
-------
dict
    ``{"feature_value": maj_min_value, "correlations": correlations}``.)doc";
}  // namespace docs
