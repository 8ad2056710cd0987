#include "checks/bounds_test.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"

#include <cmath>
#include <cstdlib>

namespace zh {

std::optional<long double> plain_bound(const py::handle &value) {
    py::handle np_generic = zh::imports().numpy.generic();
    py::object v = py::reinterpret_borrow<py::object>(value);
    if (is_instance(v, np_generic)) v = v.attr("item")();
    if (PyBool_Check(v.ptr())) return std::nullopt;
    if (PyFloat_Check(v.ptr())) return static_cast<long double>(PyFloat_AS_DOUBLE(v.ptr()));
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        long long n = check_value(PyLong_AsLongLongAndOverflow(v.ptr(), &overflow));
        // Bounds beyond double precision are left to the outside test.
        if (overflow || std::llabs(n) > (1LL << 53)) return std::nullopt;
        return static_cast<long double>(n);
    }
    return std::nullopt;
}

namespace {
// The errors of a test that does not take a probe value.
bool refused_probe(py::error_already_set &e) {
    return e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) ||
           e.matches(PyExc_ArithmeticError);
}
}  // namespace

std::optional<Bounds> probe_bounds(const py::handle &lo_obj, const py::handle &hi_obj,
                                   const OutsideTest &outside) {
    auto lo = plain_bound(lo_obj), hi = plain_bound(hi_obj);
    if (!lo || !hi || !(*lo <= *hi) || !std::isfinite(static_cast<double>(*lo)) ||
        !std::isfinite(static_cast<double>(*hi)))
        return std::nullopt;
    double below = std::nextafter(static_cast<double>(*lo), -INFINITY);
    double above = std::nextafter(static_cast<double>(*hi), INFINITY);
    if (!(below < *lo) || !(above > *hi)) return std::nullopt;
    try {
        auto ask = [&](double v) { return outside(py::float_(v)) != 0; };
        Bounds b{{*lo, *hi, !outside(py::reinterpret_borrow<py::object>(lo_obj)),
                  !outside(py::reinterpret_borrow<py::object>(hi_obj))}};
        if (!ask(below) || !ask(above) || !ask(-INFINITY) || !ask(INFINITY)) return std::nullopt;
        if (*lo < *hi) {
            if (ask(static_cast<double>((*lo + *hi) / 2))) return std::nullopt;
        } else if (b.lo_inside != b.hi_inside) {
            return std::nullopt;  // a single point is either in or not
        }
        return b;
    } catch (py::error_already_set &e) {
        if (refused_probe(e)) return std::nullopt;
        throw;
    }
}

std::optional<Bounds> probe_distribution(const ColumnView &column, const py::handle &distribution,
                                         const OutsideTest &outside) {
    if (!column.is_numeric() || !PyDict_Check(distribution.ptr())) return std::nullopt;
    // Borrowed from the dict, and held before anything runs Python code.
    auto entry = [&](const char *key) -> py::object {
        py::str name(key);
        PyObject *found = PyDict_GetItemWithError(distribution.ptr(), name.ptr());
        return borrow(found);
    };
    py::object lower = entry("lower");
    py::object upper = entry("upper");
    if (!lower || !upper) return std::nullopt;
    return probe_bounds(lower, upper, outside);
}

std::vector<uint8_t> test_with_bounds(const ColumnView &column,
                                      const std::vector<py::ssize_t> &positions,
                                      const std::optional<Bounds> &bounds,
                                      const OutsideTest &outside) {
    if (!bounds || !column.is_numeric()) return test_each(column, positions, outside);
    const size_t n = positions.size();
    std::vector<uint8_t> answers(n);
    std::vector<py::ssize_t> missing;  // NaN: asked of the outside test
    std::vector<size_t> missing_at;
    auto answer_each = [&](auto &&value_at, const auto &test) {
        for (size_t k = 0; k < n; ++k) {
            const auto v = value_at(positions[k]);
            if (std::isnan(static_cast<double>(v))) {
                missing.push_back(positions[k]);
                missing_at.push_back(k);
            } else {
                answers[k] = test.outside(v);
            }
        }
    };
    if (column.kind() == ColumnView::Float && column.itemsize() == 8) {
        // A double compared with bounds that are doubles themselves (plain_bound
        // keeps no other): the same answers in double precision.
        answer_each([&](py::ssize_t i) { return column.at<double>(i); }, bounds->in_doubles());
    } else {
        answer_each([&](py::ssize_t i) { return column.exact_number_at(i); }, *bounds);
    }
    // A few of the column's own elements, spread over it, asked of the test.
    constexpr size_t kSamples = 8;
    const size_t step = n / kSamples + 1;
    size_t next_missing = 0;
    for (size_t k = 0; k < n; k += step) {
        while (next_missing < missing_at.size() && missing_at[next_missing] < k) ++next_missing;
        if (next_missing < missing_at.size() && missing_at[next_missing] == k) continue;
        if (outside(column.python_at(positions[k])) != answers[k])
            return test_each(column, positions, outside);
    }
    if (!missing.empty()) {
        std::vector<uint8_t> out = test_each(column, missing, outside);
        for (size_t m = 0; m < missing.size(); ++m) answers[missing_at[m]] = out[m];
    }
    return answers;
}

}  // namespace zh
