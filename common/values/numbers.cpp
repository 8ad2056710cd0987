#include "values/numbers.hpp"

#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/import_cache.hpp"

#include <cmath>

namespace zh {

bool is_int64_dtype(const py::handle &dtype) {
    py::handle int64 = zh::imports().numpy.int64();
    return compare_truth(dtype, int64, Py_EQ);
}

bool is_float64_dtype(const py::handle &dtype) {
    py::handle float64 = zh::imports().numpy.float64();
    return compare_truth(dtype, float64, Py_EQ);
}

bool is_int64_or_float64_dtype(const py::handle &dtype) {
    return is_int64_dtype(dtype) || is_float64_dtype(dtype);
}

double round_decimal(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    // Python's float.__round__ converts through the same correctly rounded
    // decimal conversion (dtoa mode 3, ties to even) and reads the digits back.
    char *text = PyOS_double_to_string(x, 'f', ndigits, 0, nullptr);
    if (!text) zh::raise_pending("PyOS_double_to_string");
    double out = PyOS_string_to_double(text, nullptr, nullptr);
    PyMem_Free(text);
    return zh::check_value(out);
}

}  // namespace zh
