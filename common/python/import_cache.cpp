#include "python/import_cache.hpp"

#include "python/errors.hpp"
#include "python/imports.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zh {

py::handle ImportCacheItem::load() {
    py::object value;
    if (!parent_) {
        value = import(name_);  // tells a missing module and the extra that installs it
    } else {
        py::handle owner = (*parent_)();
        try {
            value = owner.attr(name_);
        } catch (py::error_already_set &e) {
            // `from <module> import <name>`: while this module is initialised
            // a missing name is an ImportError naming both; an attribute of
            // an attribute fails as that attribute access does.
            if (!parent_->parent_) raise_missing_attribute(parent_->name_, name_, e);
            throw;
        }
    }
    // Another thread may have loaded it while this one ran Python code: the
    // first object stays, this one is released with `value`.
    if (!object_) object_ = value.release().ptr();
    return object_;
}

py::handle ImportCacheItem::if_present() {
    if (object_) return object_;
    if (absent_) return py::handle();
    try {
        return load();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
    }
    absent_ = true;
    return py::handle();
}

ImportCache &imports() {
    // Never destroyed: the cached objects outlive the interpreter's finalisation.
    static ImportCache *cache = new ImportCache();
    return *cache;
}

namespace {

// The module and the objects it kept, as references kept for the process.
struct OwnObjects {
    PyObject *module = nullptr;
    std::vector<std::pair<std::string, PyObject *>> kept;
};

OwnObjects &own_objects() {
    static OwnObjects *objects = new OwnObjects();  // never destroyed
    return *objects;
}

}  // namespace

void bind_own_module(py::module_ &module) {
    OwnObjects &objects = own_objects();
    if (!objects.module) objects.module = module.inc_ref().ptr();
}

py::handle own_module() {
    PyObject *module = own_objects().module;
    if (!module) raise(PyExc_SystemError, "the extension module was not bound (bind_own_module)");
    return module;
}

void keep_own(const char *name, py::handle object) {
    for (auto &[key, value] : own_objects().kept) {
        if (key == name) {
            py::handle(value).dec_ref();
            value = object.inc_ref().ptr();
            return;
        }
    }
    own_objects().kept.emplace_back(name, object.inc_ref().ptr());
}

py::handle own(const char *name) {
    for (const auto &[key, value] : own_objects().kept)
        if (key == name) return value;
    raise(PyExc_SystemError, std::string("the extension module kept no object '") + name + "'");
}

bool is_own(const char *name) {
    for (const auto &kept : own_objects().kept)
        if (kept.first == name) return true;
    return false;
}

py::object own_global(const char *name) { return module_global(own_module(), name); }

}  // namespace zh
