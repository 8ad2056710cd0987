// Python classes built by the extension modules.
//
// Classes are real Python types created at module import with
// type(name, bases, namespace); their methods are C++ functions seen through
// native functions (python/native_function.hpp), which bind, take their
// arguments and describe themselves (help(), inspect.signature) like Python
// functions.  Instance state lives in the instance
// dictionary, so pickling, subclassing from Python and attribute errors for
// unset fields behave as for any Python class.
#pragma once

#include "python/errors.hpp"
#include "python/native_function.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace zh {

// Builds one Python class.  Methods receive `self` (or `cls`) as their first
// C++ parameter, a py::object. The py::arg names and defaults given are the
// method's parameters as Python sees them (`self`/`cls` included); a
// docstring given is its __doc__.
//
//   zh::ClassBuilder c(m, "Range");
//   c.def("__init__", [](py::object self, py::object lo) {...},
//         py::arg("self"), py::arg("min") = py::none());
//   c.finish();
class ClassBuilder {
public:
    ClassBuilder(py::module_ module, const char *name, py::tuple bases = py::tuple(),
                 const char *doc = nullptr);

    // Instance method: binds like a Python function (self first).
    template <typename F, typename... Extra>
    ClassBuilder &def(const char *name, F &&f, const Extra &...extra) {
        ParameterSpec spec = describe<F>(extra...);
        py::cpp_function fn(std::forward<F>(f), py::name(function_name(name)), extra...);
        add_method(name, fn, spec, Reach::instance_method);
        return *this;
    }

    // Class method: the first C++ parameter receives the class it was called on.
    template <typename F, typename... Extra>
    ClassBuilder &def_classmethod(const char *name, F &&f, const Extra &...extra) {
        ParameterSpec spec = describe<F>(extra...);
        py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
        add_method(name, fn, spec, Reach::class_method);
        return *this;
    }

    // Static method.
    template <typename F, typename... Extra>
    ClassBuilder &def_static(const char *name, F &&f, const Extra &...extra) {
        ParameterSpec spec = describe<F>(extra...);
        py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
        add_method(name, fn, spec, Reach::static_method);
        return *this;
    }

    // Read-only or read-write property; its accessors take (self) and
    // (self, value).
    template <typename G>
    ClassBuilder &def_property(const char *name, G &&getter) {
        ParameterSpec get = describe<G>();
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        return add_property(name, g, get, nullptr, nullptr);
    }
    template <typename G, typename S>
    ClassBuilder &def_property(const char *name, G &&getter, S &&setter) {
        ParameterSpec get = describe<G>(), set = describe<S>();
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        py::cpp_function s(std::forward<S>(setter), py::name(name));
        return add_property(name, g, get, &s, &set);
    }

    // Class attribute (constants, shared defaults).
    ClassBuilder &attr(const char *name, py::object value);

    // Creates the type, registers it in the module and returns it.
    py::object finish();

private:
    // pybind11 treats functions named __init__/__setstate__ as constructors of
    // its own types; ours are plain functions, so they get another C++ name.
    static const char *function_name(const char *name);
    void add_method(const char *name, const py::cpp_function &fn, const ParameterSpec &spec,
                    Reach reach);
    ClassBuilder &add_property(const char *name, const py::cpp_function &getter,
                               const ParameterSpec &get, const py::cpp_function *setter,
                               const ParameterSpec *set);
    // The native function of `fn` as the class's attribute `name`.
    py::object native(const char *name, const py::cpp_function &fn, const ParameterSpec &spec,
                      Reach reach) const;

    py::module_ module_;
    std::string name_;
    py::tuple bases_;
    py::dict ns_;
};

// Python's name mangling of a private attribute: mangled("Learner", "__x") is
// "_Learner__x". Each text is made once and kept for the process, so the
// result can be used wherever a name is needed (def, attr) and held on to.
const char *mangled(std::string_view class_name, std::string_view private_name);

}  // namespace zh
