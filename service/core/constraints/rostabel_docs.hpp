// Docstrings of service.core.constraints.rostabel.
#pragma once

#include "checks/kind_docs.hpp"

namespace docs {

using namespace zh::kind_docs;
using zh::join;

// A single literal, since nothing is joined into it; the learn and check texts below are assembled
// from shared pieces instead.
inline constexpr const char *kModule = R"doc(The online numeric range constraint: `NumericRangeConstraint` learns, from
the non-missing training values of one numeric column, a list of value
ranges, writes them as the content of its constraint JSON and reads them
back, and flags the payload rows whose value lies in none of the ranges
(message code "VYKDD9003E").)doc";

inline constexpr const char *kClass = R"doc(Value ranges of one numeric column.

A payload row violates the constraint when its value lies in none of the
stored ranges.

Attributes
----------
content : dict
    ``{"ranges": [{"min": ..., "max": ...}, ...]}`` once learned.
)doc";

// An array rather than a pointer, so its length is part of its type, like the other pieces handed
// to join.
inline constexpr char kLearnSummary[] = R"doc(Learn the value ranges of a column from its non-missing training values.

Parameters
----------
column : DataColumn
    The online column information; only its name is read.
)doc";
// The summary and the shared training-data and raises pieces come first. The closing line of this
// class is indented by four spaces, the form of a numpydoc description, so it continues the entry
// that ends the piece before it.
inline constexpr auto kLearnText = join(kLearnSummary, kOnlineTrainingData, kOnlineLearnRaises, R"doc(    If `training_data` lacks the column.
)doc");
// Points into kLearnText, which as an inline constexpr object lives for the whole program, so the
// pointer never dangles.
inline constexpr const char *kLearn = kLearnText.text;

inline constexpr char kCheckSummary[] = R"doc(Flag the payload rows whose value lies in none of the stored ranges.

)doc";
// Starts indented, so it continues the text of kOnlineCheckResult, which join places just before
// it; the Raises section follows within this same piece.
inline constexpr char kCheckOwn[] = R"doc(    The violation information with the message code "VYKDD9003E" and the
    column's ranges widened by their buffers, or an empty dict when no row
    violates.

Raises
------
KeyError
    If the constraint has no "ranges" (never learned), the payload lacks the
    column, or a frame lacks "scoring_id" when a row violates.
TypeError
    If the payload column holds text, dates, durations or periods (told
    with the cast to numbers), the stored ranges are of the wrong form, or
    the column of `result_df` takes no 1 (texts, categories).
ValueError
    If the payload holds the column twice.
)doc";
inline constexpr auto kCheckText =
    join(kCheckSummary, kOnlineCheckCall, "\n", kOnlineCheckPayload, kOnlineCheckResult, kCheckOwn);
inline constexpr const char *kCheck = kCheckText.text;
// Differs from kCheckText in its call and payload pieces, and in kOnlinePublicCheck, which is
// appended after this class's own text.
inline constexpr auto kPublicCheckText = join(kCheckSummary, kOnlinePublicCall, "\n", kOnlinePublicPayload,
                                              kOnlineCheckResult, kCheckOwn, kOnlinePublicCheck);
inline constexpr const char *kPublicCheck = kPublicCheckText.text;

inline constexpr const char *kToJson = zh::kind_docs::kToJson;

inline constexpr const char *kFromJson = zh::kind_docs::kFromJsonOneColumn;
}  // namespace docs
