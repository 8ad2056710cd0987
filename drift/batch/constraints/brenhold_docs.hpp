// Docstrings of zerin_halvo_utils.drift.batch.constraints.brenhold.
#pragma once

#include "python/doc_text.hpp"

namespace docs {

using zh::join;

// The module's docstring, held as a pointer to a raw string literal. Its text starts right after
// the opening delimiter, so it has no leading newline.
inline constexpr const char *kModule = R"doc(The one-pass learner of the batch constraints: `UnifiedConstraintLearner` is
the partition function that turns a partition's training rows into
partial-statistics records and builds every constraint kind from the records
of all partitions; `PartialSets`, `PartialSetMerger` and `ColumnSketches` are
the Arrow partition maps of the one pass and of the learner's column
statistics, and `encode_set`, `decode_sets` and `add_up_sketches` read and
write their binary payloads on the driver.)doc";

// Each partial record is a map of one key. The merges pick out the "lorvane" and "mirrowen" ones
// with filled_under and pass over the rest, so a list may mix all three kinds in any order.
inline constexpr const char *kLearner = R"doc(One-pass learner of the batch constraints: the partition function of the training rows and the merges of its partial records.

Called with the row iterator of a Spark partition, the learner returns the
partition's partial records: maps with one key, "rostabel", "lorvane" or
"mirrowen".

Parameters
----------
columns : list of str
    The selected columns, in the order of each row's values.
bucket_columns : list of str
    The bucket columns ``"<column>_buckets"`` of the numeric-continuous
    columns.
buckets : dict of str to list of float
    Bucket boundaries by numeric column name.
categorical_columns : list of str
    The categorical and numeric-discrete columns.
categorical_categories : dict of str to list
    The frequent categories of each categorical column.
numerical_range_columns : list of DataColumn
    The numeric-continuous columns.
catcat_distribution_columns : list of tuple of (str, str)
    The pairs of categorical columns whose combinations are counted.
)doc";

inline constexpr const char *kGetSallowmere = R"doc(Build the categorical distribution constraints from the columns' value counts.

Parameters
----------
categorical_columns : list of DataColumn
    The categorical and numeric-discrete columns, with their value counts.

Returns
-------
list of CategoricalDistributionConstraint
    One learned constraint per column.
)doc";

// Shared by the builders of the constraints from the partial records.
inline constexpr char kResultParameter[] = R"doc(
Parameters
----------
result : list of dict
    The partial records of all partitions.
)doc";
// Starts with a newline, so after kResultParameter's last line it leaves one blank line before the
// heading. The returned type and its description come from the piece joined after it.
inline constexpr char kReturnsHeading[] = R"doc(
Returns
-------
)doc";
// A complete Raises section with its own leading blank line. A getter with more errors joins its
// entries directly after it, with no second heading, as kGetRostabelsRaises does.
inline constexpr char kResultTypeError[] = R"doc(
Raises
------
TypeError
    If `result` holds something other than partial records.
)doc";

// Ends with a single newline. kResultParameter's leading newline then adds the blank line between
// the summary and the Parameters heading.
inline constexpr char kGetRostabelsSummary[] = R"doc(Build the batch numeric range constraints from the partial records.
)doc";
// Has no leading newline, so it continues kResultParameter's list as a second entry after
// `result`. It also carries its own Returns heading, which is why kReturnsHeading is not joined
// into this docstring.
inline constexpr char kGetRostabelsBuckets[] = R"doc(buckets : dict of str to list of float
    Bucket boundaries by numeric column name.

Returns
-------
list of NumericRangeConstraint
    One learned constraint per numeric-continuous column.
)doc";
// Entries without a heading: joined after kResultTypeError, they extend that Raises section to
// TypeError, ValueError and KeyError.
inline constexpr char kGetRostabelsRaises[] = R"doc(ValueError
    If a "rostabel" record is malformed.
KeyError
    If a bucket column has no boundaries in `buckets`.
)doc";
// The join is constexpr, so the docstring is assembled at compile time. The section order is
// summary, Parameters (result, buckets), Returns, Raises.
inline constexpr auto kGetRostabelsText =
    join(kGetRostabelsSummary, kResultParameter, kGetRostabelsBuckets, kResultTypeError, kGetRostabelsRaises);
// Points into an inline constexpr object with static storage, so the pointer stays valid as long
// as the module is loaded.
inline constexpr const char *kGetRostabels = kGetRostabelsText.text;

inline constexpr char kGetLorvanesSummary[] = R"doc(Build the categorical-numeric range constraints from the partial records.
)doc";
// The body of the Returns section opened by kReturnsHeading. It is indented like the parameter
// entries so that the sections line up.
inline constexpr char kGetLorvanesReturns[] = R"doc(list of CategoricalNumericRangeConstraint
    One learned constraint per pair with a frequent category.
)doc";
// Replaces kResultTypeError for this getter. It matches lorvanes_of, which reads every pair's flag
// through zh::flag_truth before the loop that builds the first constraint.
inline constexpr char kGetLorvanesTypeError[] = R"doc(
Raises
------
TypeError
    If `result` holds something other than partial records, or a pair's
    "is_integer" flag is a text (str), refused before any constraint is
    built.
)doc";
// Same shape as the numeric-range docstring, except that the Returns heading comes from the shared
// kReturnsHeading piece.
inline constexpr auto kGetLorvanesText =
    join(kGetLorvanesSummary, kResultParameter, kReturnsHeading, kGetLorvanesReturns, kGetLorvanesTypeError);
inline constexpr const char *kGetLorvanes = kGetLorvanesText.text;

inline constexpr char kGetMirrowensSummary[] = R"doc(Build the categorical-categorical distribution constraints from the partial records.
)doc";
// Matches mirrowens_of, which skips a pair whose rare_combinations list stays empty. Pairs with no
// rare combination yield no constraint.
inline constexpr char kGetMirrowensReturns[] = R"doc(list of CatCatDistributionConstraint
    One learned constraint per pair with rare combinations.
)doc";
// The shared kResultTypeError is the entire Raises section here, since the categorical pairs
// document no error of their own.
inline constexpr auto kGetMirrowensText =
    join(kGetMirrowensSummary, kResultParameter, kReturnsHeading, kGetMirrowensReturns, kResultTypeError);
inline constexpr const char *kGetMirrowens = kGetMirrowensText.text;

// The four lists come in a fixed order: categorical distribution, numeric range,
// categorical-numeric range, categorical-categorical. Callers unpack the tuple by position, so
// that order must not change.
inline constexpr const char *kGetFromSets = R"doc(Build every constraint kind from binary partial sets.

The result equals what the getters build from the records `decode_sets`
makes of the same sets.

Parameters
----------
payloads : list of bytes
    The binary partial sets of all parts.
buckets : dict of str to list of float
    Bucket boundaries by numeric column name.
categorical_columns : list of DataColumn
    The categorical and numeric-discrete columns, with their value counts.
two_columns : bool
    Build the two-column kinds as well; read by its truth value, a text
    refused.

Returns
-------
tuple of list
    The categorical distribution, numeric range, categorical-numeric range
    and categorical-categorical distribution constraints; the last two are
    empty without `two_columns`.

Raises
------
TypeError
    If a payload is not bytes, or `two_columns` is a text (str), refused
    before any set is read.
ValueError
    If a payload is not a valid partial set.
)doc";

// For the two-column kinds, the records come from combine_pair_records. It writes every pair's
// range records before the categorical pair records, each kind in order of first appearance.
inline constexpr const char *kCombineRecords = R"doc(Add up the partial records of many partitions into few.

Parameters
----------
records : list of dict
    Partial records.

Returns
-------
list of dict
    One record per bucket column, per categorical-numeric pair and per
    categorical pair, read as the input records are read.

Raises
------
TypeError
    If `records` holds something other than partial records.
)doc";

// The records returned are shaped like those of the partition function, so the getters and
// combine_records read them the same way.
inline constexpr const char *kPartialSet = R"doc(The partial records of a partition's rows read from Arrow batches.

Parameters
----------
batches : iterable of pyarrow.RecordBatch
    The partition's rows, one column per entry of `columns`.

Returns
-------
list of dict
    The partial records, as the partition function returns them.
)doc";

// PairSets::encode writes the range pairs first and then the categorical pairs. Each distinct
// range bound is written once and referred to by its position.
inline constexpr const char *kEncodeSet = R"doc(The binary form of a partial set: the records added up, as the one pass ships them.

Parameters
----------
records : list of dict
    Partial records.

Returns
-------
bytes
    The binary partial set.
)doc";

// Decoding goes through group_of, so a pair met in several payloads adds into one entry. Its
// categories and ranges keep the order in which they were first read.
inline constexpr const char *kDecodeSets = R"doc(Binary partial sets added up in their order, as the records that combine_records makes of all their records.

Parameters
----------
payloads : list of bytes
    Binary partial sets.

Returns
-------
list of dict
    The combined partial records.

Raises
------
TypeError
    If a payload is not bytes, or `two_columns` is a text (str), refused
    before any set is read.
ValueError
    If a payload is not a valid partial set.
)doc";

// The single output row pairs the partition index with one payload. A later merge level groups
// these rows by that index.
inline constexpr const char *kPartialSets = R"doc(The Arrow partition map of the one pass: a partition's rows in, its partial records combined into one set out.

Called with a partition's record batches, it returns one batch with the
row ``(part, records)``: the partition's index and its binary partial set.

Parameters
----------
learner : UnifiedConstraintLearner
    The learner whose partition function reads the rows.

Raises
------
TypeError
    If `learner` is not a UnifiedConstraintLearner.
)doc";

// Grouping by floor division: with scale 4, parts 0 to 3 form group 0 and parts 4 to 7 form group
// 1. Rows must come sorted by part so that each group's sets arrive together.
inline constexpr const char *kMerger = R"doc(One level of the tree that combines the partial sets of the one pass on the executors.

Called with record batches of ``(part, records)`` rows sorted by part, it
returns the sets of the parts ``part // scale == g`` combined, as rows
``(g, records)``.

Parameters
----------
scale : int
    How many consecutive parts form one group; at least 1.

Attributes
----------
scale : int
    The group size.

Raises
------
TypeError
    If `scale` is not a whole number.
ValueError
    If `scale` is below 1 or beyond 64 bits.
)doc";

// Lists the accepted Spark type names as plain text, so the list here must change whenever the
// accepted types do.
inline constexpr const char *kSketches = R"doc(The Arrow partition map of the learner's column statistics: a partition's rows in, per column the registers of Spark's approximate distinct count and the row count of every value (up to count_limit values) out.

Parameters
----------
types : list of str
    The Spark type of each column: "byte", "short", "integer", "long",
    "float", "double", "boolean" or "string".
count_limit : int
    The most distinct values counted exactly per column.

Raises
------
TypeError
    If `types` is a single text or `count_limit` is not an int.
ValueError
    If a type is not one of those above or `count_limit` is out of range.
)doc";

// `types` and `count_limit` must repeat the values given to ColumnSketches, since the payloads are
// read according to them.
inline constexpr const char *kAddUpSketches = R"doc(The column sketches of every part added up: per column (registers, counts).

Parameters
----------
payloads : list of bytes
    The sketches of every part, as `ColumnSketches` returns them.
types : list of str
    The Spark type of each column, as given to `ColumnSketches`.
count_limit : int
    The count limit given to `ColumnSketches`.

Returns
-------
list of tuple
    Per column, the 512 registers as bytes (None when the column could not
    be read as its type) and the ``(value, rows)`` pairs (None when not
    every value was counted).

Raises
------
TypeError
    If a payload is not bytes, or `types` or `count_limit` is of the wrong
    type.
ValueError
    If a payload is not a valid sketch, or a type or the limit is out of
    range.
)doc";
}  // namespace docs
