// The callable that every compiled function of the library is seen through:
// the functions and methods of our classes (zh::ClassBuilder) and the
// module-level functions (zh::def_function).
//
// A native function wraps one pybind11 cpp_function and takes its parameter
// list (names, defaults, keyword-only and positional-only markers, *args,
// **kwargs) from the registration (`describe`: the C++ parameter types and
// the py::arg extras), once, when it is made. It then behaves like a Python
// function:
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
//     function does;
//   * its type is a subtype of method_descriptor (the type of `str.upper`),
//     so that what tells routines from other callable objects (IPython's `?`
//     and `??`) takes it for one, while inspect still reads a class's
//     constructor from it.
#pragma once

#include "python/errors.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zh {

// What a registration says of a C++ function's parameters, as pybind11 reads
// the same registration: the py::arg names and defaults in order, where
// py::kw_only and py::pos_only stand, whether a py::args or py::kwargs
// parameter takes the rest, and the docstring.
struct ParameterSpec {
    struct Named {
        const char *name;
        py::object default_value;  // null where there is none
    };
    std::vector<Named> named;    // the py::arg extras
    size_t parameters = 0;       // C++ parameters, py::args and py::kwargs included
    size_t positional = 0;       // those that may be given by position
    size_t positional_only = 0;  // the leading ones of them that must be
    bool has_args = false;
    bool has_kwargs = false;
    const char *doc = nullptr;
};

namespace spec {

template <typename... A>
struct Types {};

// The C++ parameter types of a function, function pointer or callable object.
template <typename F>
struct parameters_of : parameters_of<decltype(&F::operator())> {};
template <typename R, typename... A>
struct parameters_of<R (*)(A...)> { using type = Types<A...>; };
template <typename R, typename... A>
struct parameters_of<R (*)(A...) noexcept> { using type = Types<A...>; };
template <typename R, typename C, typename... A>
struct parameters_of<R (C::*)(A...)> { using type = Types<A...>; };
template <typename R, typename C, typename... A>
struct parameters_of<R (C::*)(A...) const> { using type = Types<A...>; };
template <typename R, typename C, typename... A>
struct parameters_of<R (C::*)(A...) noexcept> { using type = Types<A...>; };
template <typename R, typename C, typename... A>
struct parameters_of<R (C::*)(A...) const noexcept> { using type = Types<A...>; };

template <typename... A>
void read_types(ParameterSpec &s, Types<A...>) {
    constexpr bool is_args[] = {false, std::is_same_v<std::decay_t<A>, py::args>...};
    constexpr bool is_kwargs[] = {false, std::is_same_v<std::decay_t<A>, py::kwargs>...};
    s.parameters = sizeof...(A);
    s.positional = sizeof...(A);
    for (size_t i = 0; i < sizeof...(A); ++i) {
        if (is_kwargs[i + 1]) {
            s.has_kwargs = true;
            --s.positional;
        }
    }
    for (size_t i = 0; i < sizeof...(A); ++i) {
        if (is_args[i + 1]) {
            s.has_args = true;
            s.positional = i;
            break;
        }
    }
}

inline void read_extra(ParameterSpec &s, const py::arg_v &a) { s.named.push_back({a.name, a.value}); }
inline void read_extra(ParameterSpec &s, const py::arg &a) { s.named.push_back({a.name, py::object()}); }
inline void read_extra(ParameterSpec &s, const py::kw_only &) { s.positional = s.named.size(); }
inline void read_extra(ParameterSpec &s, const py::pos_only &) { s.positional_only = s.named.size(); }
inline void read_extra(ParameterSpec &s, const py::doc &d) { s.doc = d.value; }
inline void read_extra(ParameterSpec &s, const char *doc) { s.doc = doc; }
template <size_t N>
void read_extra(ParameterSpec &s, const char (&doc)[N]) { s.doc = doc; }
// Anything else (py::name, a return value policy) is pybind11's alone.
template <typename T>
void read_extra(ParameterSpec &, const T &) {}

}  // namespace spec

// The parameter list of `f` registered with `extra...`.
template <typename F, typename... Extra>
ParameterSpec describe(const Extra &...extra) {
    ParameterSpec s;
    spec::read_types(s, typename spec::parameters_of<std::decay_t<F>>::type{});
    (spec::read_extra(s, extra), ...);
    return s;
}

// How a native function is reached, which names its unnamed parameters (a
// property accessor registered without py::arg: "self", "value").
enum class Reach { function, instance_method, class_method, static_method, accessor };

// The native function of `fn`, registered with the parameters `spec`, named
// `name` (its __name__), `qualname` and `module` (a module name, a str). A
// parameter list Python could not have (a parameter without a default after
// one with a default, among those that may be given by position) is a
// TypeError naming the function.
py::object native_function(const py::cpp_function &fn, const ParameterSpec &spec,
                           const std::string &name, const std::string &qualname,
                           const py::handle &module, Reach reach);

// Whether `value` is a native function (of any of the modules: they share
// one type).
bool is_native_function(const py::handle &value);

// The module-level function `name` of `m`, in place of m.def(name, f, extra...):
// the same arguments (py::arg, docstring), seen through a native function.
template <typename F, typename... Extra>
void def_function(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
    ParameterSpec spec = describe<F>(extra...);
    py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
    py::object module_name = m.attr("__name__");
    m.attr(name) = native_function(fn, spec, name, name, module_name, Reach::function);
}

}  // namespace zh
