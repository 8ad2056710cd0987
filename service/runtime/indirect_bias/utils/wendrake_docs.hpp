// Docstrings of service.runtime.indirect_bias.utils.wendrake.
#pragma once
namespace docs {
// The text handed to m.doc() in the wendrake module. Its three numbers are written out by hand, so
// a change to a value set in PYBIND11_MODULE needs the same change here, and values reassigned at
// run time do not show in it.
inline constexpr const char *kModule = R"doc(Thresholds of the online co-related attribute selection.

`MODEL_ACCURACY_THRESHOLD` (0.75) is the lowest accuracy at which a
categorical correlation model is trusted; `CO_RELATED_ATTR_COEFF_THRESHOLD`
(0.25) the lowest rounded share with which a column is selected on its own;
`CUMULATIVE_CO_RELATION_COEFF_THRESHOLD` (0.75) the running total of rounded
shares that the fallback selection must reach. `CoRelationsUtil` reads them
from this module at every call, so a value assigned here at run time applies
from the next call on.)doc";
}  // namespace docs
