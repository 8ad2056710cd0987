// The import cache (common/python/import_cache.hpp): members load once and
// stay the same object, a missing module or attribute fails as zh::import
// tells it, a failed load is tried again, and repeated access keeps no
// reference of its own.
#include "native_tests.hpp"

#include "python/import_cache.hpp"

#include <string>

namespace py = pybind11;

namespace {

// A cache entry made for one test, of any module path: the typed members
// name only modules the library uses. Entries are kept for the process, as
// the cache's own are.
zh::ImportCacheItem &module_entry(const std::string &path) {
    return *new zh::ImportCacheItem((new std::string(path))->c_str());
}

zh::ImportCacheItem &attribute_entry(zh::ImportCacheItem &parent, const std::string &name) {
    return *new zh::ImportCacheItem((new std::string(name))->c_str(), &parent);
}

}  // namespace

ZH_TEST_SUBMODULE(import_cache, m) {
    // The cache's own member, read twice: the same object both times.
    m.def("json_dumps_twice", [] {
        py::handle first = zh::imports().json.dumps();
        py::handle second = zh::imports().json.dumps();
        return py::make_tuple(first, second);
    });
    // A member of an attribute (ColumnType.CATEGORICAL of the batch constants).
    m.def("nested_member", [] {
        return py::reinterpret_borrow<py::object>(
            zh::imports().batch_constants.ColumnType.CATEGORICAL());
    });
    // Reads a member `times` times; the caller counts the object's references.
    m.def("read_many", [](int times) {
        for (int i = 0; i < times; ++i) zh::imports().json.dumps();
    });
    // One entry for `path` (and its attribute `name`, when given), loaded
    // `times` times; the objects it gave, or the error of the first failure.
    m.def("load", [](const std::string &path, py::object name, int times) {
        zh::ImportCacheItem &module = module_entry(path);
        zh::ImportCacheItem *entry = &module;
        if (!name.is_none()) entry = &attribute_entry(module, py::cast<std::string>(name));
        py::list got;
        for (int i = 0; i < times; ++i) got.append((*entry)());
        return got;
    }, py::arg("path"), py::arg("name") = py::none(), py::arg("times") = 1);
    // One entry loaded, `between()` run, the entry loaded again: the two
    // results (the first one the error it raised, if it failed).
    m.def("load_around", [](const std::string &path, py::object name, py::object between) {
        zh::ImportCacheItem &module = module_entry(path);
        zh::ImportCacheItem *entry = &module;
        if (!name.is_none()) entry = &attribute_entry(module, py::cast<std::string>(name));
        py::object first = py::none();
        try {
            first = py::reinterpret_borrow<py::object>((*entry)());
        } catch (py::error_already_set &e) {
            first = e.value();
        }
        between();
        return py::make_tuple(first, (*entry)());
    });
    // if_present of an entry: the object, or None for a missing module or
    // attribute (asked twice, the absence kept).
    m.def("if_present", [](const std::string &path, py::object name) {
        zh::ImportCacheItem &module = module_entry(path);
        zh::ImportCacheItem *entry = &module;
        if (!name.is_none()) entry = &attribute_entry(module, py::cast<std::string>(name));
        py::handle first = entry->if_present();
        py::handle second = entry->if_present();
        auto value = [](py::handle h) {
            return h ? py::reinterpret_borrow<py::object>(h) : py::object(py::none());
        };
        return py::make_tuple(value(first), value(second));
    }, py::arg("path"), py::arg("name") = py::none());
    // The module's own objects.
    m.def("keep_own", [](const char *name, py::object value) { zh::keep_own(name, value); });
    m.def("own", [](const char *name) { return py::reinterpret_borrow<py::object>(zh::own(name)); });
}
