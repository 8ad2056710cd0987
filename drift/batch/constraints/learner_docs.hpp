// Docstrings of zerin_halvo_utils.drift.batch.constraints.learner.
#pragma once

#include "python/doc_text.hpp"

namespace docs {

using zh::join;

// Module text, held as a raw literal with the doc delimiter so that its backticks, quotes and line
// breaks reach Python exactly as typed; the text can hold anything except the closing sequence.
inline constexpr const char *kModule = R"doc(The batch drift-constraint learner on Spark: `DataConstraintLearner` types the
feature columns of a training frame, computes their statistics and learns the
batch constraints, either in one pass over the data partitions
(`learn_constraints_v2`) or constraint by constraint (`learn_constraints`);
`ColStatsComputer`, `SingleColCtrLearner`, `TwoColCtrLearner` and
`ConstraintLearner` are the steps it runs. Only aggregates and partial
records reach the driver; no training row is collected.)doc";

// Class text in numpy-doc sections. Its Raises list covers only the constructor arguments. The
// errors of the two pipeline calls are in kPipelineResult, which both pipeline texts share.
inline constexpr const char *kLearner = R"doc(Learner of the batch drift constraints of one Spark training frame.

Learning starts with `learn_constraints_v2` (one pass over the data) or
`learn_constraints` (constraint by constraint, applying user overrides);
both return the filled DataConstraintSet. Every call starts again from the
frame given here.

Parameters
----------
training_data : pyspark.sql.DataFrame
    The training rows: a classic Spark DataFrame of an active session, not a
    pandas DataFrame nor a Spark Connect frame.
feature_columns : list of str
    Names of the columns to learn, each once. A column that is not listed in
    `categorical_columns` must be numeric.
categorical_columns : list of str
    Names of the columns to learn as categories (an empty list for none).
    A name that is no feature column is ignored (a list shared by several
    models works), with one ZerinHalvoWarning naming it.
callback : callable
    Progress callback ``callback(status)``, called with one status text,
    sometimes positionally and sometimes as the keyword status, so it must
    take both (``def report(status): print(status)``).

Attributes
----------
feature_columns : list of str
    The feature columns, sorted.
categorical_columns : list of str
    The categorical columns, sorted.
numerical_columns : list of str
    The feature columns not in `categorical_columns`, sorted.
summary_df : pandas.DataFrame
    Summary statistics of the numerical columns, set by a pipeline call.
constraint_set : DataConstraintSet
    The batch constraint set of the last pipeline call.

Raises
------
TypeError
    If `feature_columns` or `categorical_columns` is not a list of str (None,
    a single text, a Spark Column among the names), or `training_data` is a
    pandas DataFrame.
ValueError
    If `feature_columns` names a column more than once.
)doc";

// What a caller passes to either pipeline, and what either can refuse.
inline constexpr char kPipelineParameters[] = R"doc(
Parameters
----------
enable_two_col_learner : bool
    True to learn the two-column constraints as well (categorical-numeric
    ranges, rare categorical-categorical combinations). Any other value is
    taken by its truth value (0/1, numpy booleans, None); a text is refused
    before any Spark job, since every text but the empty one is true.
categorical_unique_threshold : float
    Between 0 and 1 (say 0.8); a categorical or discrete column whose share of
    distinct values among the rows exceeds it is not learned.
max_distinct_categories : int
    Above 0 (say 1000); a categorical or discrete column with more distinct
    values, or a pair of categorical columns with more combinations, is not
    learned.
max_ranges_modifier : float or dict of str to float
    Above 0, or such numbers by feature column name (1.0 for the columns the
    dict leaves out); multiplies the largest number of histogram buckets of a
    numeric column (1.0 keeps the default). Keys that name no feature are
    passed on as given, with a ZerinHalvoWarning.
tail_discard_threshold : float
    The share of rows in each tail (at least 0, below 0.5, say 0.01) that a
    numeric column's histogram may leave out when its full range needs too
    many buckets.
)doc";
// Shared Returns, Raises and Notes block for both pipeline texts. Its leading newline puts a blank
// line after the last Parameters entry. It names both pipelines where they differ (overrides are
// checked only by learn_constraints; discarded tails are covered differently), so an edit here
// changes both docstrings.
inline constexpr char kPipelineResult[] = R"doc(
Returns
-------
DataConstraintSet
    The batch constraint set with the columns, the learned constraints, the
    summary statistics and the parameters (`user_inputs`); also kept as
    `constraint_set`.

Raises
------
TypeError
    If a threshold is not a number, `max_distinct_categories` is not an
    int, `max_ranges_modifier` is neither a number nor a dict of numbers,
    `user_overrides` is not a list of dicts (`learn_constraints`; the one
    pass records it as given, with a ZerinHalvoWarning),
    `enable_two_col_learner` is a text (str), an override's
    "learn_distribution_constraint" or "learn_range_constraint" is a text
    (`learn_constraints`; the one pass records it, with a warning),
    `training_data` is not a classic Spark DataFrame of an active session, or
    the callback cannot take the status text both ways.
ValueError
    If a parameter that the learning uses is out of its range,
    `feature_columns` is empty, a feature outside
    `categorical_columns` is not numeric, a feature is of a Spark type learned
    neither as numbers nor as categories (map, array, binary), or the
    training data has no rows.
pyspark.errors.AnalysisException
    If `training_data` lacks a column named in `feature_columns`, or finds
    a name more than once.

Notes
-----
A column left out of learning is told with its reason in a
ZerinHalvoWarning (the warnings of the learner have the category
`zerin_halvo_utils.warnings.ZerinHalvoWarning`). For a
target whose tails were discarded (its full range needs more buckets than
`max_ranges_modifier` allows), the two pipelines learn different
categorical-numeric ranges: `learn_constraints_v2` keeps the outer buckets,
so a payload value in a discarded tail is not flagged; `learn_constraints`
covers only the rows between the tail percentiles, so such a value is
flagged.
)doc";

// Summary of the stepwise pipeline. Its closing newline and the leading newline of
// kPipelineParameters together leave one blank line before the Parameters heading.
inline constexpr char kStepwiseSummary[] = R"doc(Learn the batch constraints constraint by constraint, applying `user_overrides`.

Runs one Spark job per constraint and reports progress to the callback.
)doc";
// This piece has no heading and no leading newline. It is the last entry of the Parameters section
// that kPipelineParameters opens, so it must come directly after that block in the join.
inline constexpr char kStepwiseOverrides[] = R"doc(user_overrides : list of dict, default=[]
    Each turns constraints of some columns off, such as ``{'columns':
    ['age'], 'constraint_kind': 'single_column', 'learn_range_constraint':
    False}``; an empty list learns everything.
)doc";
// Composed at compile time from four pieces in this order: summary, shared parameters, overrides
// entry, shared result. Swapping the last two would push the overrides entry below the Returns and
// Raises sections.
inline constexpr auto kStepwiseText = join(kStepwiseSummary, kPipelineParameters, kStepwiseOverrides, kPipelineResult);
// Pointer to the text held by the static joined value, so it stays valid for the whole program.
// Because the variable is inline, every file that includes this header sees this one definition.
inline constexpr const char *kStepwise = kStepwiseText.text;

// Summary of the one-pass pipeline. It ends with a newline for the same blank-line layout as
// kStepwiseSummary.
inline constexpr char kOnePassSummary[] = R"doc(Learn the batch constraints in one pass over the training data.

The data partitions are read once; only their partial statistics come back
to the driver.
)doc";
// Unlike kStepwiseOverrides, this entry says overrides are only recorded in user_inputs. That
// agrees with kPipelineResult, where this pipeline records a malformed user_overrides with a
// warning instead of refusing it.
inline constexpr char kOnePassOverrides[] = R"doc(user_overrides : list of dict, default=[]
    Overrides as for `learn_constraints`; recorded in the set's
    `user_inputs`, not applied by this pipeline.
)doc";
// Same piece order as kStepwiseText; only the summary and the overrides entry differ.
inline constexpr auto kOnePassText = join(kOnePassSummary, kPipelineParameters, kOnePassOverrides, kPipelineResult);
// Pointer to the static joined text, valid for the whole program.
inline constexpr const char *kOnePass = kOnePassText.text;


// The last parameters and the refusal of the column statistics and of the
// learning steps.
inline constexpr char kColumnListsTail[] = R"doc(categorical_columns : list of str
    Names of the columns learned as categories.
callback : callable
    Progress callback ``callback(status)``.

Raises
------
TypeError
    If `feature_columns` or `categorical_columns` is not a list.
)doc";

// Class text of the column statistics step. Its Parameters list ends at feature_columns and is
// left open, so kColumnListsTail continues it with the remaining entries and the Raises section.
inline constexpr char kColStatsSummary[] = R"doc(Class to compute column information from training data

Types every feature column (categorical, numeric-discrete or
numeric-continuous), computes its statistics and adds it to the constraint
set.

Parameters
----------
ctrset : DataConstraintSet
    The batch constraint set that receives the columns.
training_data : pyspark.sql.DataFrame
    The training rows.
summary_df : pandas.DataFrame
    Summary statistics of the numerical columns, one column per feature.
feature_columns : list of str
    Names of the columns to learn.
)doc";
// Summary first, then the shared tail, so the tail's categorical_columns entry follows
// feature_columns in one list.
inline constexpr auto kColStatsText = join(kColStatsSummary, kColumnListsTail);
// Pointer to the static joined text.
inline constexpr const char *kColStats = kColStatsText.text;

// Worked example: with total_rows 1000 and categorical_unique_threshold 0.8, a categorical column
// with 850 distinct values has a share of 0.85 and is marked skipped. With max_distinct_categories
// 1000, a column with 1200 distinct values is also skipped. Per the Raises section, the range
// checks run only when a categorical or discrete column is met.
inline constexpr const char *kColStatsCompute = R"doc(Compute the statistics of every feature column and add the columns to the set.

Parameters
----------
total_rows : int
    Number of rows of the training frame, above 0.
categorical_unique_threshold : float
    Between 0 and 1; a categorical or discrete column whose share of distinct
    values exceeds it is marked skipped.
max_distinct_categories : int
    Above 0; a categorical or discrete column with more distinct values is
    marked skipped.
max_ranges_modifier : float or dict of str to float
    Multiplier of the largest number of histogram buckets, passed on.
tail_discard_threshold : float
    Share of rows in each tail a histogram may leave out.

Raises
------
TypeError
    If a threshold or `total_rows` is not a number.
ValueError
    If `feature_columns` is empty, `total_rows` is not above 0, or (on
    meeting a categorical or discrete column) a threshold is out of range.
)doc";

// Parameters head shared by the three learning step classes. It opens with a newline for the blank
// line after each summary and ends open, so kColumnListsTail adds the last entries and the Raises.
inline constexpr char kStepParametersHead[] = R"doc(
Parameters
----------
ctrset : DataConstraintSet
    The batch constraint set that holds the columns and receives the
    constraints.
training_data : pyspark.sql.DataFrame
    The training rows, with the bucket columns of the numeric columns.
feature_columns : list of str
    Names of the learned columns.
)doc";

// Summary of the single-column step. It is joined before the shared head, which supplies the blank
// line.
inline constexpr char kSingleColSummary[] = R"doc(Class to learn single column constraints from training data

Learns the categorical distribution constraints and the numeric range
constraints of the columns of the set, one Spark job per constraint.
)doc";
// The order is summary, shared head, shared tail. The head must come before the tail because the
// tail carries no Parameters heading of its own.
inline constexpr auto kSingleColText = join(kSingleColSummary, kStepParametersHead, kColumnListsTail);
// Pointer to the static joined text.
inline constexpr const char *kSingleCol = kSingleColText.text;

// Standalone literal that shares no piece with the others. Its override example uses the
// single_column kind with one column name; the example in kTwoColLearn uses two_column with a pair
// of names.
inline constexpr const char *kSingleColLearn = R"doc(Learns/mines single column constraints from a dataset

Learns and adds to the set a categorical distribution constraint for each
categorical or discrete column and a numeric range constraint for each
numeric column that is not skipped, unless an override turns it off.

Parameters
----------
user_overrides : list of dict, default=[]
    Overrides turning constraints of some columns off, such as
    ``{'columns': ['age'], 'constraint_kind': 'single_column',
    'learn_range_constraint': False}``.

Raises
------
ValueError
    If an override check does not give exactly two answers.
)doc";

// Summary of the two-column step, joined like kSingleColSummary.
inline constexpr char kTwoColSummary[] = R"doc(Class to learn two column constraints from training data

Learns the categorical-numeric range constraints and the rare
categorical-categorical combinations of the column pairs of the set.
)doc";
// Same summary, head and tail order as kSingleColText.
inline constexpr auto kTwoColText = join(kTwoColSummary, kStepParametersHead, kColumnListsTail);
// Pointer to the static joined text.
inline constexpr const char *kTwoCol = kTwoColText.text;

// Worked example: a pair of categorical columns with 40 and 30 distinct values gives 40 × 30 =
// 1200 combinations. That is above a max_distinct_categories of 1000, so the pair is not learned.
inline constexpr const char *kTwoColLearn = R"doc(Method that learns/mines two column constraints from training data

Learns and adds to the set a categorical-numeric range constraint for each
pair of a categorical-like and a numeric-continuous column, and a
categorical-categorical distribution constraint for each pair of
categorical-like columns with at most `max_distinct_categories`
combinations, unless an override turns it off.

Parameters
----------
total_rows : int
    Number of rows of the training frame.
max_distinct_categories : int
    Above 0; a pair of categorical columns whose distinct counts multiply to
    more is not learned.
user_overrides : list of dict, default=[]
    Overrides turning constraints of some column pairs off, such as
    ``{'columns': ['age', 'job'], 'constraint_kind': 'two_column',
    'learn_distribution_constraint': False}``.

Raises
------
ValueError
    If an override check does not give exactly two answers.
)doc";

// Summary of the one-pass step class, joined like the other step summaries.
inline constexpr char kOnePassStepSummary[] = R"doc(Class to learn column constraints from training data

Reads the data partitions once through the unified learner and builds every
constraint kind from the partial statistics they return.
)doc";
// Same summary, head and tail order as the other step texts.
inline constexpr auto kOnePassStepText = join(kOnePassStepSummary, kStepParametersHead, kColumnListsTail);
// Pointer to the static joined text.
inline constexpr const char *kOnePassStep = kOnePassStepText.text;


// States that user_overrides is accepted but not applied, and that a text enable_two_col_learner
// is a TypeError. These match kOnePassOverrides and kPipelineParameters, so a change to either
// rule touches all three texts.
inline constexpr const char *kOnePassLearn = R"doc(Learn the constraints in one pass and add them to the set.

Parameters
----------
bucket_columns : list of str
    Names of the bucket columns of the numeric-continuous columns in
    `training_data`.
buckets : dict of str to list of float
    Bucket boundaries by numeric column name.
enable_two_col_learner : bool
    True to learn the two-column constraints as well.
max_distinct_categories : int
    Above 0; a pair of categorical columns with more combinations is not
    learned.
user_overrides : list of dict, default=[]
    Accepted and not applied.

Raises
------
TypeError
    If `enable_two_col_learner` is a text.
)doc";
}  // namespace docs
