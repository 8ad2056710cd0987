// The callable that every compiled function of the library is seen through:
// the functions and methods of our classes (zh::ClassBuilder) and the
// module-level functions (zh::def_function).
//
// A native function wraps one pybind11 cpp_function and reads its parameter
// list (names, defaults, keyword-only and positional-only markers, *args,
// **kwargs) once, when it is made. It then behaves like a Python function:
//
//   * its arguments are bound to that list as Python binds them, with
//     Python's own errors ("Range.has() missing 1 required positional
//     argument: 'value'", "got an unexpected keyword argument 'x'", "takes 3
//     positional arguments but 4 were given", "got multiple values for
//     argument 'a'"), which name no argument's value; the bound values are
//     then handed to the cpp_function by position (keyword-only ones by
//     keyword), so pybind11 never meets a call it cannot take. A call with
//     positional arguments alone that fits the list goes straight through;
//   * it binds as a method (`__get__`, and the method-descriptor flag, so
//     `obj.method(x)` calls it with obj first and makes no bound method);
//     class and static methods and properties are it inside classmethod,
//     staticmethod and property;
//   * `__name__`, `__qualname__` ("Range.has"), `__module__` and `__doc__`
//     (the registered docstring alone, None without one) are its own;
//     `__signature__` is an inspect.Signature holding the very default
//     objects, made on first use, and `__text_signature__` its text when every
//     default has a literal form (None otherwise); `help()`, `inspect` and
//     IDEs read these;
//   * it pickles by reference (module and qualified name), as a Python
//     function does.
#pragma once

#include "python/errors.hpp"

#include <string>
#include <utility>

namespace zh {

// How a native function is reached, which names its unnamed parameters (a
// property accessor registered without py::arg: "self", "value").
enum class Reach { function, instance_method, class_method, static_method, accessor };

// The native function of `fn`, named `name` (its __name__), `qualname` and
// `module` (a module name, a str). A parameter list Python could not have (a
// parameter without a default after one with a default, among those that
// may be given by position) or a cpp_function with overloads is a TypeError
// naming the function.
py::object native_function(const py::cpp_function &fn, const std::string &name,
                            const std::string &qualname, const py::handle &module, Reach reach);

// Whether `value` is a native function (of this extension module).
bool is_native_function(const py::handle &value);

// The module-level function `name` of `m`, in place of m.def(name, f, extra...):
// the same arguments (py::arg, docstring), seen through a native function.
template <typename F, typename... Extra>
void def_function(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
    py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
    py::object module_name = m.attr("__name__");
    m.attr(name) = native_function(fn, name, name, module_name, Reach::function);
}

}  // namespace zh
