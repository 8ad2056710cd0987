// Classes built by zh::ClassBuilder for the tests of their callables: a probe
// class whose methods do nothing but hand back what they were given, so that
// the binding of arguments, the reference counts around a call and the
// per-call cost can be seen on their own, with the parameter forms the
// library's modules hardly use (*args, **kwargs, positional-only, a typed
// parameter).
#include "native_tests.hpp"

#include "python/class_builder.hpp"
#include "python/native_function.hpp"

namespace py = pybind11;

namespace {

py::tuple spread(py::object, py::object a, py::args rest, py::object k, py::kwargs more) {
    return py::make_tuple(a, rest, k, more);
}

}  // namespace

ZH_TEST_SUBMODULE(class_builder, m) {
    using py::arg;
    zh::ClassBuilder c(m, "Probe", py::tuple(), "A class of do-nothing methods.");
    c.def("__init__", [](py::object self) { self.attr("x") = 1; }, arg("self"));
    c.def("noop", [](py::object) {}, arg("self"));
    c.def("echo", [](py::object, py::object a, py::object b) { return py::make_tuple(a, b); },
          "Hands back its arguments.", arg("self"), arg("a"), arg("b") = 2);
    c.def("tagged", [](py::object, py::object a, py::object tag) { return py::make_tuple(a, tag); },
          arg("self"), arg("a"), py::kw_only(), arg("tag"));
    c.def("first", [](py::object, py::object a, py::object b) { return py::make_tuple(a, b); },
          arg("self"), arg("a"), py::pos_only(), arg("b") = 2);
    c.def("spread", &spread, arg("self"), arg("a"), arg("k") = 5);
    c.def("scaled", [](py::object, double x) { return 2 * x; }, arg("self"), arg("x"));
    c.def("_Probe__hidden", [](py::object) { return 7; }, arg("self"));
    c.def_classmethod("which", [](py::object cls) { return cls; }, arg("cls"));
    c.def_static("pair", [](py::object a, py::object b) { return py::make_tuple(a, b); },
                 arg("a"), arg("b"));
    c.def_property("value", [](py::object self) { return self.attr("x"); },
                   [](py::object self, py::object v) { self.attr("x") = v; });
    c.finish();
    zh::def_function(m, "identity", [](py::object a) { return a; }, arg("a"));
    // A new native function on each call (of a module of its own), which
    // dies with its last reference.
    m.def("fresh_function", [] {
        py::module_ scratch = py::reinterpret_borrow<py::module_>(
            py::module_::import("types").attr("ModuleType")("scratch"));
        zh::def_function(scratch, "fresh", [](py::object a) { return a; }, py::arg("a"));
        return py::object(scratch.attr("fresh"));
    });

    // Registers a method whose parameter without a default follows one with a
    // default, which Python cannot express: the registration is refused.
    m.def("register_misordered_defaults", [](py::module_ target) {
        zh::ClassBuilder bad(target, "Misordered");
        bad.def("f", [](py::object, py::object, py::object) {}, arg("self"), arg("a") = 1, arg("b"));
        bad.finish();
    });
}
