// A pandas column read as a flat numpy buffer, with the element forms the
// checks need: the plain number of a numeric element, the Python value that
// pandas' Series.apply would hand to a function, and a per-value test that
// shares one call among equal numeric elements.
#pragma once

#include "pyclass.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace zh {

class ColumnBuffer {
public:
    // Reads `series` (a pandas Series). Columns of numpy's bool, integer and
    // floating-point types are read as they are; every other column (object,
    // dates, extension types) is read as its Python objects (astype(object)).
    explicit ColumnBuffer(const py::handle &series);

    py::ssize_t size() const { return size_; }
    // True for bool, integer and floating-point columns.
    bool is_numeric() const { return kind_ != 'O'; }
    bool is_float() const { return kind_ == 'f'; }
    bool is_integer() const { return kind_ == 'i' || kind_ == 'u'; }
    bool is_bool() const { return kind_ == 'b'; }
    bool is_object() const { return kind_ == 'O'; }
    char kind() const { return kind_; }

    // Numeric columns: the element as a long double (exact for every 64-bit
    // integer and every double).
    long double number(py::ssize_t i) const;
    // Integer columns: the element, and whether the column is unsigned.
    int64_t signed_at(py::ssize_t i) const;
    uint64_t unsigned_at(py::ssize_t i) const;
    bool is_unsigned() const { return kind_ == 'u'; }
    // Numeric columns: the raw bits of the element, equal exactly for
    // elements that read back as the same Python value.
    uint64_t bits(py::ssize_t i) const {
        uint64_t out = 0;
        std::memcpy(&out, data_ + i * itemsize_, static_cast<size_t>(itemsize_));
        return out;
    }
    // Object columns: the stored object (borrowed).
    PyObject *object_at(py::ssize_t i) const {
        return reinterpret_cast<PyObject *const *>(data_)[i];
    }
    // The element as the Python value Series.apply passes on: float, int,
    // bool, or the stored object.
    py::object python_value(py::ssize_t i) const;

private:
    py::array array_;
    const char *data_ = nullptr;
    py::ssize_t size_ = 0;
    py::ssize_t itemsize_ = 0;
    char kind_ = 'O';
};

// Runs the truth-valued test `call(value)` (value: a new Python reference to
// the element as python_value gives it; returns the test's answer as 0/1, or
// throws) on the elements at `positions` of `column`, in order, and returns
// the answers. On numeric columns, elements with the same bits share one
// call, since they reach the test as equal values; the sharing stops when
// the column turns out to hold mostly distinct values.
template <typename Call>
std::vector<uint8_t> test_each(const ColumnBuffer &column,
                               const std::vector<py::ssize_t> &positions, Call &&call) {
    std::vector<uint8_t> answers(positions.size());
    if (!column.is_numeric()) {
        for (size_t k = 0; k < positions.size(); ++k)
            answers[k] = call(column.python_value(positions[k]));
        return answers;
    }
    std::unordered_map<uint64_t, uint8_t> seen;
    bool sharing = true;
    size_t misses = 0;
    constexpr size_t kProbe = 4096;
    for (size_t k = 0; k < positions.size(); ++k) {
        py::ssize_t i = positions[k];
        if (sharing) {
            uint64_t key = column.bits(i);
            auto it = seen.find(key);
            if (it != seen.end()) {
                answers[k] = it->second;
                continue;
            }
            uint8_t answer = call(column.python_value(i));
            seen.emplace(key, answer);
            answers[k] = answer;
            // Mostly distinct values: the table costs more than it saves.
            if (++misses == kProbe && k + 1 < 2 * kProbe) {
                sharing = false;
                seen = {};
            }
            continue;
        }
        answers[k] = call(column.python_value(i));
    }
    return answers;
}

// Calls `fn(*args)` through the vectorcall protocol (the per-value tests run
// once per payload value, so the call itself should cost little); `kwnames`,
// when given, names the last arguments.
template <size_t N>
py::object fast_call(const py::handle &fn, PyObject *const (&args)[N],
                     const py::handle &kwnames = py::handle()) {
    PyObject *slots[N + 1];
    slots[0] = nullptr;
    for (size_t k = 0; k < N; ++k) slots[k + 1] = args[k];
    size_t positional = N - (kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames.ptr())) : 0);
    PyObject *out = PyObject_Vectorcall(fn.ptr(), slots + 1,
                                        positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                        kwnames ? kwnames.ptr() : nullptr);
    if (!out) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(out);
}

// Truth value of a Python object, raising its error.
inline uint8_t truth(const py::handle &value) {
    int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return static_cast<uint8_t>(t);
}

}  // namespace zh
