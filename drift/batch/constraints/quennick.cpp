// Range: a closed numeric interval with the number of rows that fell into it,
// and merge_ranges, which folds neighbouring intervals of a list into wider ones.
//
// Range methods work on the caller's number objects with Python's own
// arithmetic and comparisons, so bounds keep their kind (int or float) and
// mixed int/float comparisons stay exact.  merge_ranges is the part that grows
// with the data: when every bound is a float or a small int and every count a
// small int (the usual case) it runs on doubles and 64-bit integers, otherwise
// it falls back to the same algorithm on Python objects.
#include "quennick_docs.hpp"

#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/native_function.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kClass = "Range";

// Whole numbers up to this size are exact in a double, and so are the sums
// and differences of two of them: the native path gives Python's results.
constexpr double kExactInt = 4503599627370496.0;  // 2**52


// ---------------------------------------------------------------------------
// Range
// ---------------------------------------------------------------------------

void init(py::object self, py::object bounds, py::object count) {
    // Both bounds are read before any field is set: bounds with fewer than two
    // elements raise IndexError and leave nothing behind.
    py::object lo = bounds[py::int_(0)];
    py::object hi = bounds[py::int_(1)];
    self.attr("min") = lo;
    self.attr("max") = hi;
    self.attr("count") = count;
}

py::object field(const py::object &r, const char *name) { return r.attr(name); }

bool has(py::object self, py::object value, py::object threshold) {
    // Lower test first; the upper bound is computed only when it passes.
    if (!zh::rich_compare(field(self, "min") - threshold, value, Py_LE)) return false;
    return zh::rich_compare(value, field(self, "max") + threshold, Py_LE);
}

bool is_close_to(py::object self, py::object other, py::object threshold) {
    if (zh::rich_compare(self.attr("min"), field(other, "max") + threshold, Py_GT)) return false;
    if (zh::rich_compare(field(self, "max") + threshold, other.attr("min"), Py_LT)) return false;
    return true;
}

py::object merge(py::object self, py::object other) {
    py::object other_min = other.attr("min");
    if (zh::rich_compare(other_min, self.attr("min"), Py_LT)) self.attr("min") = other_min;
    py::object other_max = other.attr("max");
    if (zh::rich_compare(other_max, self.attr("max"), Py_GT)) self.attr("max") = other_max;
    self.attr("count") = field(self, "count") + field(other, "count");
    return self;
}

py::dict to_json(py::object self) {
    py::handle get_primitive_value = zh::imports().batch_constraint_utils.get_primitive_value();
    py::dict out;
    out["min"] = get_primitive_value(self.attr("min"));
    out["max"] = get_primitive_value(self.attr("max"));
    out["count"] = self.attr("count");
    return out;
}

// The text of the Range JSON as a literal dictionary: {'min': 0.5, 'max': 2.0, 'count': 7}.
py::str text(py::object self) { return py::str(zh::repr_of(to_json(self))); }

// ---------------------------------------------------------------------------
// merge_ranges
// ---------------------------------------------------------------------------

// Field names as interned strings, so reading a range's fields costs a dict
// lookup; made once and kept with the module's own objects.
constexpr const char *kFieldNames[] = {"min", "max", "count", "__dict__"};
struct Names {
    PyObject *min, *max, *count, *dict;
};
Names names() {
    return {zh::own("min").ptr(), zh::own("max").ptr(), zh::own("count").ptr(),
            zh::own("__dict__").ptr()};
}

py::object get(PyObject *obj, PyObject *name) {
    return zh::steal(PyObject_GetAttr(obj, name));
}

void set(PyObject *obj, PyObject *name, const py::handle &value) {
    zh::check(PyObject_SetAttr(obj, name, value.ptr()));
}

// An independent copy of a range: a new object of the same class with its own
// copy of the fields (numbers are immutable, so this is a deep copy of them).
py::object copy_range(const py::handle &r) {
    PyTypeObject *tp = Py_TYPE(r.ptr());
    py::object empty = zh::steal(PyTuple_New(0));
    py::object copy = zh::steal(tp->tp_new(tp, empty.ptr(), nullptr));
    py::object src = get(r.ptr(), names().dict);
    py::object dst = get(copy.ptr(), names().dict);
    zh::check(PyDict_Update(dst.ptr(), src.ptr()));
    return copy;
}

py::object ceil_to_int(const py::object &value) {
    py::handle ceil = zh::imports().math.ceil();
    return ceil(value);
}

// A number the native path can use: a float (numpy's float64 included) or an
// int small enough to be exact in a double.
bool native_number(PyObject *o, double &out) {
    if (PyFloat_Check(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return !std::isnan(out);
    }
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long v = zh::check_value(PyLong_AsLongLongAndOverflow(o, &overflow));
        if (overflow) return false;
        out = static_cast<double>(v);
        return std::fabs(out) <= kExactInt;
    }
    return false;
}

bool native_count(PyObject *o, long long &out) {
    if (!PyLong_Check(o)) return false;
    int overflow = 0;
    out = zh::check_value(PyLong_AsLongLongAndOverflow(o, &overflow));
    if (overflow) return false;
    return std::llabs(out) <= static_cast<long long>(kExactInt);
}

struct Item {
    PyObject *range;  // borrowed from the caller's list
    PyObject *min;    // borrowed from the range's dict
    PyObject *max;
    double lo, hi;
    long long count;
};

// Reads every range into native form; false when one of them does not fit.
bool read_native(const py::list &ranges, std::vector<Item> &items, std::vector<py::object> &keep) {
    items.reserve(ranges.size());
    for (const py::handle r : ranges) {
        const Names &n = names();
        py::object lo = get(r.ptr(), n.min), hi = get(r.ptr(), n.max), count = get(r.ptr(), n.count);
        Item it{r.ptr(), lo.ptr(), hi.ptr(), 0, 0, 0};
        if (!native_number(lo.ptr(), it.lo) || !native_number(hi.ptr(), it.hi) ||
            !native_count(count.ptr(), it.count))
            return false;
        items.push_back(it);
        keep.push_back(std::move(lo));
        keep.push_back(std::move(hi));
        keep.push_back(std::move(count));
    }
    return true;
}

py::list discard_small(const py::list &merged, const py::object &global_count) {
    // A merged range is kept only with more than 0.5 % of all rows.
    py::object limit = py::float_(0.005) * global_count;
    py::list kept;
    for (const py::handle r : merged)
        if (zh::rich_compare(get(r.ptr(), names().count), limit, Py_GT)) kept.append(r);
    return kept;
}

// The native path: same steps as the generic one below, on doubles.
py::list merge_native(const py::list &ranges, std::vector<Item> &items, const py::object &buffer,
                      bool discard, bool is_integer, bool &ok) {
    ok = false;
    // Smallest min and largest max, as Python's min()/max() pick them.
    size_t imin = 0, imax = 0;
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].lo < items[imin].lo) imin = i;
        if (items[i].hi > items[imax].hi) imax = i;
    }
    py::object span = py::reinterpret_borrow<py::object>(items[imax].max) -
                      py::reinterpret_borrow<py::object>(items[imin].min);
    py::object threshold = buffer * span;
    if (is_integer) threshold = ceil_to_int(threshold);
    double t;
    if (!native_number(threshold.ptr(), t)) return py::list();

    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return items[a].lo < items[b].lo; });

    // Runs of close ranges: first member, member holding the largest max, sum of counts.
    struct Run {
        size_t first, max_at;
        double lo, hi;
        long long count;
        bool merged;
    };
    std::vector<Run> runs;
    long long global_count = 0;
    for (size_t idx : order) {
        const Item &r = items[idx];
        if (__builtin_add_overflow(global_count, r.count, &global_count)) return py::list();
        if (!runs.empty()) {
            Run &last = runs.back();
            bool close = !(last.lo > r.hi + t) && !(last.hi + t < r.lo);
            if (close) {
                if (r.lo < last.lo) return py::list();  // cannot happen once sorted
                if (r.hi > last.hi) {
                    last.hi = r.hi;
                    last.max_at = idx;
                }
                if (__builtin_add_overflow(last.count, r.count, &last.count)) return py::list();
                last.merged = true;
                continue;
            }
        }
        runs.push_back(Run{idx, idx, r.lo, r.hi, r.count, false});
    }

    py::list result;
    for (const Run &run : runs) {
        py::object copy = copy_range(items[run.first].range);
        if (run.merged) {
            set(copy.ptr(), names().max, items[run.max_at].max);
            set(copy.ptr(), names().count, py::int_(run.count));
        }
        result.append(copy);
    }
    ok = true;
    if (!discard) return result;
    return discard_small(result, py::int_(global_count));
}

// The generic path on Python objects, for bounds or counts of other kinds.
py::list merge_generic(const py::list &ranges, const py::object &buffer, bool discard,
                       bool is_integer) {
    py::handle builtin_min = zh::imports().builtins.min();
    py::handle builtin_max = zh::imports().builtins.max();
    py::handle builtin_sorted = zh::imports().builtins.sorted();
    py::handle builtin_sum = zh::imports().builtins.sum();
    py::handle attrgetter = zh::imports().operator_.attrgetter();

    py::list mins, maxs, counts;
    for (const py::handle r : ranges) {
        mins.append(r.attr("min"));
        maxs.append(r.attr("max"));
    }
    py::object threshold = buffer * (builtin_max(maxs) - builtin_min(mins));
    if (is_integer) threshold = ceil_to_int(threshold);

    py::list sorted_ranges = builtin_sorted(ranges, py::arg("key") = attrgetter("min"));
    py::list result;
    for (const py::handle r : sorted_ranges) {
        if (py::len(result) == 0) {
            result.append(copy_range(r));
            continue;
        }
        py::object last = result[py::len(result) - 1];
        if (!is_close_to(last, py::reinterpret_borrow<py::object>(r), threshold))
            result.append(copy_range(r));
        else
            merge(last, py::reinterpret_borrow<py::object>(r));
    }
    if (!discard) return result;
    for (const py::handle r : ranges) counts.append(r.attr("count"));
    return discard_small(result, builtin_sum(counts));
}

py::object merge_ranges(py::object ranges_obj, py::object buffer, py::object discard_obj,
                        py::object is_integer_obj) {
    if (!PySequence_Check(ranges_obj.ptr()) || PyUnicode_Check(ranges_obj.ptr()))
        zh::raise(PyExc_TypeError, std::string("ranges must be a list of Range objects, not ") +
                                       Py_TYPE(ranges_obj.ptr())->tp_name);
    // Flags by their truth value; a text is refused ("no" would be true),
    // even for an empty list, so that a mistake shows on the first call.
    bool discard = zh::flag_truth(discard_obj, "discard");
    bool is_integer = zh::flag_truth(is_integer_obj, "is_integer");
    if (py::len(ranges_obj) == 0) return ranges_obj;  // the very list passed in, whatever the rest
    py::list ranges = py::list(ranges_obj);
    for (const py::handle r : ranges) {
        for (PyObject *field : {names().min, names().max, names().count}) {
            if (zh::optional_attr(r, field)) continue;
            zh::raise(PyExc_TypeError, std::string("ranges must hold Range objects (with min, max "
                                                   "and count), not ") +
                                           Py_TYPE(r.ptr())->tp_name);
        }
    }

    std::vector<Item> items;
    std::vector<py::object> keep;
    if (read_native(ranges, items, keep)) {
        bool ok = false;
        py::list out = merge_native(ranges, items, buffer, discard, is_integer, ok);
        if (ok) return out;
    }
    return merge_generic(ranges, buffer, discard, is_integer);
}

}  // namespace

PYBIND11_MODULE(quennick, m) {
    m.doc() = docs::kModule;
    for (const char *field : kFieldNames)
        zh::keep_own(field, zh::steal(PyUnicode_InternFromString(field)));
    // The utilities are needed by to_json; import them with the module.
    zh::imports().batch_constraint_utils();

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kClass);
    c.def("__init__", &init, py::arg("self"), py::arg("bounds"), py::arg("count"));
    c.def("has", &has, py::arg("self"), py::arg("value"), py::arg("threshold") = 1, docs::kHas);
    c.def("is_close_to", &is_close_to, py::arg("self"), py::arg("another_range"),
          py::arg("threshold") = 1, docs::kIsCloseTo);
    c.def("merge", &merge, py::arg("self"), py::arg("another_range"), docs::kMerge);
    c.def("to_json", &to_json, py::arg("self"), docs::kToJson);
    c.def("__str__", &text, py::arg("self"));
    c.def("__repr__", &text, py::arg("self"));
    c.finish();

    zh::def_function(m, "merge_ranges", &merge_ranges, docs::kMergeRanges,
                     py::arg("ranges"), py::arg("buffer") = 0.1, py::arg("discard") = false,
                     py::arg("is_integer") = false);
}
