/*
 * Collects a Python class in a namespace dict (module, qualified name, docstring, native methods,
 * properties, plain attributes), then creates it in finish by calling a metatype with the name,
 * bases and namespace, and stores it in the module under that name. Every def, def_property and
 * attr must come before finish, since the namespace is read only there. Method names are shown as
 * Python would name a function written in the class body. mangled makes each mangled attribute
 * name once and keeps it for the process.
 */
#include "python/class_builder.hpp"

#include "python/import_cache.hpp"

#include <map>
#include <string>
#include <utility>

namespace zh {

// Example: mangled("_Learner", "__x") strips the leading underscore to "Learner" and gives
// "_Learner__x"; a second call with the same two texts finds the cached entry and returns the same
// pointer.
const char *mangled(std::string_view class_name, std::string_view private_name) {
    // Never destroyed, and a node never moves: the texts handed out stay valid.
    static auto *texts = new std::map<std::pair<std::string, std::string>, std::string>();
    std::pair<std::string, std::string> key(class_name, private_name);
    auto it = texts->find(key);
    if (it == texts->end()) {
        std::string_view stripped = class_name;
        while (!stripped.empty() && stripped.front() == '_') stripped.remove_prefix(1);
        it = texts->emplace(std::move(key), "_" + std::string(stripped) + std::string(private_name))
                 .first;
    }
    return it->second.c_str();
}

ClassBuilder::ClassBuilder(py::module_ module, const char *name, py::tuple bases,
                           const char *doc)
    : module_(std::move(module)), name_(name), bases_(std::move(bases)) {
    // __module__ is set first because native reads it back from the namespace to tell each method
    // which module it belongs to.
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

namespace {

// The name a Python function defined in the class body would have: a private
// name registered under its mangled form ("_Learner__x") is "__x".
std::string python_name(std::string_view class_name, std::string_view attribute) {
    while (!class_name.empty() && class_name.front() == '_') class_name.remove_prefix(1);
    // Example: class "Learner" and attribute "_Learner__x" give the prefix "_Learner__" (10
    // characters); the attribute starts with it and does not end in "__", so its first 8
    // characters are dropped, leaving "__x".
    const std::string prefix = "_" + std::string(class_name) + "__";
    // A name ending in two underscores, such as "_Learner__init__", is kept whole, since Python
    // does not mangle such names.
    const bool dunder = attribute.size() >= 2 && attribute.substr(attribute.size() - 2) == "__";
    if (!class_name.empty() && attribute.size() > prefix.size() && attribute.rfind(prefix, 0) == 0 &&
        !dunder)
        attribute.remove_prefix(prefix.size() - 2);
    return std::string(attribute);
}

}  // namespace

py::object ClassBuilder::native(const char *name, const py::cpp_function &fn,
                                const ParameterSpec &spec, Reach reach) const {
    std::string python = python_name(name_, name);
    py::object module = ns_["__module__"];
    return native_function(fn, spec, python, name_ + "." + python, module, reach);
}

void ClassBuilder::add_method(const char *name, const py::cpp_function &fn,
                              const ParameterSpec &spec, Reach reach) {
    py::object function = native(name, fn, spec, reach);
    // The wrapping comes after native, so the class method or static method still carries the
    // description built from the spec.
    if (reach == Reach::class_method) function = steal(PyClassMethod_New(function.ptr()));
    if (reach == Reach::static_method) function = steal(PyStaticMethod_New(function.ptr()));
    ns_[name] = function;
}

ClassBuilder &ClassBuilder::add_property(const char *name, const py::cpp_function &getter,
                                         const ParameterSpec &get_spec,
                                         const py::cpp_function *setter,
                                         const ParameterSpec *set_spec) {
    py::object get = native(name, getter, get_spec, Reach::accessor);
    py::object set = py::none();
    // Without a setter the property gets None as its setter, so assigning the attribute fails as
    // it does for any read-only property.
    if (setter) set = native(name, *setter, *set_spec, Reach::accessor);
    ns_[name] = imports().builtins.property()(get, set);
    return *this;
}

ClassBuilder &ClassBuilder::attr(const char *name, py::object value) {
    ns_[name] = std::move(value);
    return *this;
}

py::object ClassBuilder::finish() {
    py::object metatype = py::reinterpret_borrow<py::object>((PyObject *)&PyType_Type);
    // With bases, the first base's type is the metatype, so a base built by another metaclass is
    // extended by that same metaclass.
    if (bases_.size() > 0) metatype = py::type::of(bases_[0]);
    py::object cls = metatype(py::str(name_), bases_, ns_);
    module_.attr(name_.c_str()) = cls;
    return cls;
}

}  // namespace zh
