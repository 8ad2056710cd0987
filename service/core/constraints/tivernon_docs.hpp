// Docstrings of service.core.constraints.tivernon.
#pragma once

#include "checks/kind_docs.hpp"

namespace docs {

using namespace zh::kind_docs;
using zh::join;

// A single literal; nothing shared is joined into the module text.
inline constexpr const char *kModule = R"doc(The online numeric distribution constraint: `NumericDistributionConstraint`
holds the distribution that best fits the non-missing training values of one
numeric column once their outliers are removed, and flags the payload rows
whose value is an outlier of that distribution (message code
"VYKDD9002E").)doc";

inline constexpr const char *kClass = R"doc(Best-fitting distribution of one numeric column.

A payload row violates the constraint when its value is an outlier of the
stored distribution.

Attributes
----------
content : dict
    ``{"distribution": {...}}`` once learned; the distribution is None when
    none fits.
)doc";

// Names the percentiles besides the name, because learning passes column.percentiles to the
// outlier removal before the distribution is fitted.
inline constexpr char kLearnSummary[] = R"doc(Fit the best distribution to a column's training values without outliers.

Parameters
----------
column : DataColumn
    The online column information; its name and percentiles are read.
)doc";
// The closing line is indented by four spaces, so it continues the entry that kOnlineLearnRaises
// ends with.
inline constexpr auto kLearnText = join(kLearnSummary, kOnlineTrainingData, kOnlineLearnRaises, R"doc(    If `training_data` lacks the column.
)doc");
inline constexpr const char *kLearn = kLearnText.text;

inline constexpr char kCheckSummary[] = R"doc(Flag the payload rows whose value is an outlier of the stored distribution.

)doc";
// Starts with a space and ends with a line break. Joined right after kOnlineCheckCall, it extends
// that piece's last line, where rostabel_docs.hpp joins only a bare line break.
inline constexpr char kCheckNeverLearned[] = R"doc( A constraint without a distribution that was
never learned checks nothing.
)doc";
// Starts indented, continuing kOnlineCheckResult. The IndexError entry answers
// require_column_names(self, 1), which the check calls before it reads the column's name.
inline constexpr char kCheckOwn[] = R"doc(    The violation information with the message code "VYKDD9002E", or an
    empty dict when no row violates.

Raises
------
KeyError
    If the payload lacks the column, a learned constraint has no
    "distribution", or a frame lacks "scoring_id" when a row violates.
IndexError
    If the constraint names no column.
TypeError
    If the payload column holds text, dates, durations or periods (told
    with the cast to numbers), the stored distribution is of the wrong
    form, or the column of `result_df` takes no 1 (texts, categories).
ValueError
    If the payload holds the column twice.
)doc";
inline constexpr auto kCheckText = join(kCheckSummary, kOnlineCheckCall, kCheckNeverLearned, kOnlineCheckPayload,
                                        kOnlineCheckResult, kCheckOwn);
inline constexpr const char *kCheck = kCheckText.text;
// The docstring of the public check_violations; kCheck goes instead to the check bound through
// def_kind_methods.
inline constexpr auto kPublicCheckText = join(kCheckSummary, kOnlinePublicCall, kCheckNeverLearned,
                                              kOnlinePublicPayload, kOnlineCheckResult, kCheckOwn,
                                              kOnlinePublicCheck);
inline constexpr const char *kPublicCheck = kPublicCheckText.text;

inline constexpr const char *kToJson = zh::kind_docs::kToJson;

// The shared one-column text suits from_json, which calls require_stored_column_names(self, 1)
// once a distribution is stored.
inline constexpr const char *kFromJson = zh::kind_docs::kFromJsonOneColumn;
}  // namespace docs
