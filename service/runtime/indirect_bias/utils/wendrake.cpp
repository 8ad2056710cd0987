// Thresholds of the online co-related attribute selection. The selection
// reads them from this module at every call, so a value assigned here at run
// time applies from the next call on.
#include "wendrake_docs.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(wendrake, m) {
    m.doc() = docs::kModule;
    // Lowest accuracy at which a categorical correlation model is trusted.
    m.attr("MODEL_ACCURACY_THRESHOLD") = py::float_(0.75);
    // Lowest rounded share with which a column is selected on its own.
    m.attr("CO_RELATED_ATTR_COEFF_THRESHOLD") = py::float_(0.25);
    // Running total of rounded shares that the fallback selection must reach.
    m.attr("CUMULATIVE_CO_RELATION_COEFF_THRESHOLD") = py::float_(0.75);
}
