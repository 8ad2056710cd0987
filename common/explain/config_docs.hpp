// Docstring fragment of the explainers that keep the ExplainConfig they are
// built with.
#pragma once

#include "python/doc_text.hpp"

namespace zh::config_docs {

// The constructor's Parameters and the opening of the Attributes section.
inline constexpr char kKeptConfig[] = R"doc(
Parameters
----------
explain_config : ExplainConfig
    The explanation configuration, kept as the same object.

Attributes
----------
config : ExplainConfig
    The configuration given to the constructor.
)doc";

}  // namespace zh::config_docs
