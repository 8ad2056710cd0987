// Docstring fragments of the `dataset` argument that the online indirect-bias
// utilities take as a pandas DataFrame or a mapping of columns.
#pragma once

#include "python/doc_text.hpp"

namespace zh::dataset_docs {

// Opens the Parameters section with the training rows.
inline constexpr char kTrainingRowsParameter[] = R"doc(
Parameters
----------
dataset : pandas.DataFrame or dict
    The training rows, or a mapping from column name to column of equal
    lengths. Not changed.
)doc";

}  // namespace zh::dataset_docs
