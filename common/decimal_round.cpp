#include "decimal_round.hpp"

#include <Python.h>

#include <cmath>
#include <pybind11/pybind11.h>

namespace zh {

double round_decimal(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    // Python's float.__round__ converts through the same correctly rounded
    // decimal conversion (dtoa mode 3, ties to even) and reads the digits back.
    char *text = PyOS_double_to_string(x, 'f', ndigits, 0, nullptr);
    if (!text) throw pybind11::error_already_set();
    double out = PyOS_string_to_double(text, nullptr, nullptr);
    PyMem_Free(text);
    if (out == -1.0 && PyErr_Occurred()) throw pybind11::error_already_set();
    return out;
}

}  // namespace zh
