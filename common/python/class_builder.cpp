#include "python/class_builder.hpp"

namespace zh {

std::string mangled(std::string_view class_name, std::string_view private_name) {
    std::string_view stripped = class_name;
    while (!stripped.empty() && stripped.front() == '_') stripped.remove_prefix(1);
    return "_" + std::string(stripped) + std::string(private_name);
}

ClassBuilder::ClassBuilder(py::module_ module, const char *name, py::tuple bases,
                           const char *doc)
    : module_(std::move(module)), name_(name), bases_(std::move(bases)) {
    ns_["__module__"] = module_.attr("__name__");
    ns_["__qualname__"] = py::str(name_);
    if (doc) ns_["__doc__"] = py::str(doc);
}

const char *ClassBuilder::function_name(const char *name) {
    std::string_view n(name);
    if (n == "__init__") return "__init";
    if (n == "__setstate__") return "__setstate";
    return name;
}

void ClassBuilder::add_instance_method(const char *name, py::cpp_function &fn) {
    add_wrapped(name, fn, PyInstanceMethod_New);
}

void ClassBuilder::add_wrapped(const char *name, py::cpp_function &fn,
                               PyObject *(*wrap)(PyObject *)) {
    ns_[name] = steal(wrap(fn.ptr()));
}

ClassBuilder &ClassBuilder::add_property(const char *name, py::object getter,
                                         py::object setter) {
    // Wrap as instance methods so that the property passes the instance.
    py::object gw = steal(PyInstanceMethod_New(getter.ptr()));
    py::object sw = py::none();
    if (!setter.is_none()) sw = steal(PyInstanceMethod_New(setter.ptr()));
    ns_[name] = py::module_::import("builtins").attr("property")(gw, sw);
    return *this;
}

ClassBuilder &ClassBuilder::attr(const char *name, py::object value) {
    ns_[name] = std::move(value);
    return *this;
}

py::object ClassBuilder::finish() {
    py::object metatype = py::reinterpret_borrow<py::object>((PyObject *)&PyType_Type);
    if (bases_.size() > 0) metatype = py::type::of(bases_[0]);
    py::object cls = metatype(py::str(name_), bases_, ns_);
    module_.attr(name_.c_str()) = cls;
    return cls;
}

}  // namespace zh
