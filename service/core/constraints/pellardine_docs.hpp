// Docstrings of service.core.constraints.pellardine.
#pragma once

#include "checks/kind_docs.hpp"

namespace docs {

using namespace zh::kind_docs;
using zh::join;

// Module docstring; its message code "VYKDD9004E" and the 2% threshold are prose only, so they
// must be kept in step by hand with what the constraint code does.
inline constexpr const char *kModule = R"doc(The online categorical-numeric distribution constraint:
`CategoricalNumericDistributionConstraint` holds, for every source value that
occurs on at least 2% of the training rows, the distribution that best fits
a numeric target column on the rows with that value once their outliers are
removed, and flags the payload rows whose target is an outlier of their
source value's distribution (message code "VYKDD9004E").)doc";

// Each text part written in this header, including this one, ends with a newline, so any part can
// be followed by the next in a join.
inline constexpr char kClassSummary[] = R"doc(Best-fitting distributions of a numeric target column per frequent value of a categorical source column.
)doc";
// The class docstring is the summary, then the shared categorical-numeric attribute entries, then
// this class's own "content" entry, in that order.
inline constexpr auto kClassText = join(kClassSummary, kCatNumAttributes, R"doc(content : dict
    The two names and ``"distribution"``: source value -> distribution.
)doc");
// Points into the static joined object, so the pointer stays valid for the whole program.
inline constexpr const char *kClass = kClassText.text;

inline constexpr char kLearnSummary[] = R"doc(Fit a distribution of the target for every frequent source value.

Parameters
----------
source_column : DataColumn
    The online column information of the source, with its value counts.
target_column : DataColumn
    The online column information of the target.
training_data : pandas.DataFrame
    The training rows, holding both columns.
)doc";
// Starts indented, so it reads as the description under the last entry that kOnlineLearnRaises
// ends with; the Warns section then follows it.
inline constexpr auto kLearnText = join(kLearnSummary, kOnlineLearnRaises, R"doc(    If `training_data` lacks the source or the target column.

Warns
-----
ZerinHalvoWarning
    When source values learned as keys are bytes that are no UTF-8: each is
    keyed by its UTF-8 text with the stray bytes escaped as
    "surrogateescape" writes them, which JSON writes and the same bytes
    meet; told once, naming the column, with the cast that decodes them.
)doc");
inline constexpr const char *kLearn = kLearnText.text;

// Describes the private check that the base's check_violations calls. The public method gets its
// own text at kPublicCheck.
inline constexpr char kCheckSummary[] = R"doc(Flag the payload rows whose target is an outlier of their source value's distribution.

Called by the base's ``check_violations`` with the rows that hold both
values; sets the column of `result_df` named by `id` to 1 on the rows of the
violating rows' "scoring_id". A source value meets the stored key of the
same value: a text its own text, a number (of any dtype) the key that
spells the same number ("0.10" for 0.1). A constraint never learned checks
nothing.

Parameters
----------
payload : pandas.DataFrame
    Rows with the source column, the target column and "scoring_id"; not
    changed.
)doc";
// Starts indented as the body of the Returns entry that kOnlineCheckResult ends with, then adds
// this kind's Raises section.
inline constexpr char kCheckOwn[] = R"doc(    The violation information with the message code "VYKDD9004E", or an
    empty dict when no row violates.

Raises
------
KeyError
    If the payload lacks a column a stored source value needs, a learned
    constraint has no "distribution", or a frame lacks "scoring_id" when a
    row violates.
ValueError
    If a stored source value cannot be read as a number of a numeric source
    column, the two payload columns differ in length, or the payload holds
    one of them twice.
TypeError
    If the target column holds text, dates, durations or periods (told with
    the cast to numbers), the stored distributions are of the wrong form,
    or the column of `result_df` takes no 1 (texts, categories).
)doc";
inline constexpr auto kCheckText = join(kCheckSummary, kOnlineCheckResult, kCheckOwn);
inline constexpr const char *kCheck = kCheckText.text;
// The public check_violations docstring reuses the whole private-check text and appends the shared
// public-check note.
inline constexpr auto kPublicCheckText = join(kCheckText.text, kOnlinePublicCheck);
inline constexpr const char *kPublicCheck = kPublicCheckText.text;

// Only the Returns section is written here. The indented text continues the entry that
// kToJsonReturns opens.
inline constexpr auto kToJsonText = join(kToJsonReturns, R"doc(    "name", "id", "kind", "columns" (a new list of the names in `columns`:
    what was learned or read is written back; for a new constraint,
    `source_column` and `target_column`) and "content" (the constraint's own
    dictionary).
)doc");
inline constexpr const char *kToJson = kToJsonText.text;

// Sits between the shared parameter entries and the Raises section, so the columns argument is
// documented in parameter order.
inline constexpr char kFromJsonColumns[] = R"doc(columns : dict, default={}
    Not read.
)doc";
// Shared parts come first and last; kTwoColumns closes the text after the Raises section.
inline constexpr auto kFromJsonText = join(kFromJsonSummary, kTakesPairColumns, kFromJsonParameters, kFromJsonColumns,
                                           kFromJsonRaises, kTwoColumns);
inline constexpr const char *kFromJson = kFromJsonText.text;
}  // namespace docs
