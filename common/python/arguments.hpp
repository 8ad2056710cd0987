// Argument rules: refusing an argument of the wrong kind with an error that
// names it, converting the declared number types on entry, the name of a
// value's type for the message, and the tests for the containers the
// explainers take.
#pragma once

#include "python/errors.hpp"
#include "python/imports.hpp"
#include "python/import_cache.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace zh {

// A parameter declared as list, dict or str accepts exactly that type or None;
// anything else is a TypeError naming the parameter.
void require_list(const py::handle &value, const char *arg_name);
void require_dict(const py::handle &value, const char *arg_name);
void require_str(const py::handle &value, const char *arg_name);
// The refusal of an argument of another type than the one declared, the
// one wording of every module: TypeError "Argument '<arg_name>' must be of
// type <type_name>, not <its type>.".
[[noreturn]] void refuse_type(const py::handle &value, const char *type_name, const char *arg_name);
// A parameter declared as float is converted on entry (float(value)).
py::object to_float(const py::handle &value);
// A parameter that must be a number, as a double: a value without a float
// conversion (None, a text) is a TypeError naming the parameter.
double number_arg(const py::handle &value, const char *arg_name);
// A parameter declared as float, converted on entry as float(value) does
// (a number or a numeric text); a value it cannot convert is a TypeError
// naming the parameter and what it got ("... must be a number; got str
// 'half'"), with the conversion's own error as its cause.
py::object float_arg(const py::handle &value, const char *arg_name);
// A progress callback that is called both with one positional status text and
// with the keyword `status`: anything that cannot be called, or whose
// signature cannot take one of the two calls (print, lambda s: ...), is a
// TypeError naming the argument and the call it cannot take. A callable whose
// signature cannot be read passes.
void require_status_callback(const py::handle &callback, const char *arg_name);
// A True/False flag, used by its truth value without a type test (0/1, numpy
// booleans, None and other objects as Python finds them), except a text: a
// str is a TypeError naming the parameter and the value, since every text but
// the empty one is true and "no" or "False" would run the opposite way.
// Bytes are taken by their truth value with a warning (python/warnings.hpp).
bool flag_truth(const py::handle &value, const char *arg_name);
// A flag kept or handed on as given to a reader that takes it by its truth
// value: a text is refused here already, as flag_truth refuses it; anything
// else is not read here (the reader takes it, and tells of bytes).
void refuse_text_flag(const py::handle &value, const char *arg_name);
// A flag that is only copied into a record, kept as given: a text or bytes
// is copied too, with a warning that readers take it by its truth value.
void flag_copied(const py::handle &value, const char *arg_name);
// The first name of `names` that stands in it more than once, and how many
// times it does; (None, 0) when each stands once. Names that cannot be set
// members are passed over (a frame's own lookup tells of them).
std::pair<py::object, py::ssize_t> repeated_name(const py::handle &names);
// The refusal of a list of columns that names one twice, the one wording of
// every module: ValueError "<arg_name> names the column 'x' more than once:
// list each column once".
[[noreturn]] void refuse_repeated_column(const char *arg_name, const py::handle &name);
// Refuses (above) a list of columns that names one more than once
// (repeated_name).
void require_each_column_once(const py::handle &names, const char *arg_name);
// The rule of an argument that must be a list of column names, the one
// wording of every module that refuses one: "<arg_name> must be a list of
// column names" (the caller adds what it got and how to write it).
std::string column_list_rule(const std::string &arg_name);
// How a single text given where a list of column names is needed is written
// as the list it most likely stands for: "one text per column, as in ['age',
// 'income']" (its names split at the commas, blanks around them dropped; an
// example when it names none).
std::string one_text_per_column(const py::handle &text);
// A whole number of 64 bits (a Python int, not a bool): anything else is a
// TypeError, an int out of range a ValueError, both naming `what`.
int64_t int64_of(const py::handle &value, const char *what);

// The name of a value's type as Python prints it (dict, DataFrame, NoneType).
inline std::string type_name(const py::handle &value) { return Py_TYPE(value.ptr())->tp_name; }

// A callable; anything else is a TypeError "<arg_name> must be <what>; got
// <type>".
inline void require_callable(const py::handle &value, const char *arg_name, const char *what) {
    if (PyCallable_Check(value.ptr())) return;
    raise(PyExc_TypeError, std::string(arg_name) + " must be " + what + "; got " + type_name(value));
}

// The type of a value refused where a pandas DataFrame is needed, as the
// refusal names it: the type's name, with its module for another library's
// frame class of the same name ("pyspark.sql.dataframe.DataFrame"), and for
// a Spark frame how to get a pandas one from it.
std::string frame_type_name(const py::handle &value);

// True for another library's frame class (a type named DataFrame that is
// not pandas'), which may answer [] and columns as a frame does.
bool is_foreign_frame(const py::handle &value);

// A pandas DataFrame (or a subclass); anything else is a TypeError (or the
// given `error_type`) naming the argument and the type it got
// (frame_type_name), so that a Spark frame does not read "must be a pandas
// DataFrame; got DataFrame".
inline void require_data_frame(const py::handle &value, const char *arg_name,
                               PyObject *error_type = PyExc_TypeError) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    if (is_instance(value, data_frame)) return;
    raise(error_type, std::string(arg_name) + " must be a pandas DataFrame; got " +
                          frame_type_name(value));
}

}  // namespace zh
