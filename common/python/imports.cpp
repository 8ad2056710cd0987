#include "python/imports.hpp"

#include "python/ops.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>

namespace zh {

py::module_ import(const char *module_name) {
    // Modules stay alive for the whole process; the cache is deliberately
    // never destroyed so that no reference is released after finalisation.
    static auto *cache = new std::unordered_map<std::string, py::module_>();
    auto it = cache->find(module_name);
    if (it != cache->end()) return it->second;
    py::module_ mod;
    try {
        mod = py::module_::import(module_name);
    } catch (py::error_already_set &e) {
        raise_import_failure(module_name, e);  // names what is missing and how to install it
    }
    cache->emplace(module_name, mod);
    return mod;
}

py::object import_attr(const char *module_name, const char *name) {
    py::module_ mod = import(module_name);
    try {
        py::object value = mod.attr(name);
        return value;
    } catch (py::error_already_set &e) {
        raise_missing_attribute(module_name, name, e);
    }
}

py::object make_logger(py::module_ &module) {
    py::object logger = import_attr("logging", "getLogger")(module.attr("__name__"));
    module.attr("logger") = logger;
    return logger;
}

void import_guarded(py::module_ &module, std::initializer_list<GuardedImport> imports) {
    for (const GuardedImport &imp : imports) {
        PyObject *mod = PyImport_ImportModule(imp.module);
        if (!mod) {
            clear_expected(PyExc_ImportError);
            return;
        }
        py::object value = steal(mod);
        if (imp.attr) {
            PyObject *attr = PyObject_GetAttrString(value.ptr(), imp.attr);
            if (!attr) {
                // `from m import x` turns a missing x into an ImportError.
                clear_expected(PyExc_AttributeError);
                return;
            }
            value = steal(attr);
        }
        module.attr(imp.bound_name) = value;
    }
}

py::object module_global(const py::handle &module, const char *name) {
    PyObject *dict = PyModule_GetDict(module.ptr());  // borrowed, lives with the module
    py::object value = borrow(PyDict_GetItemWithError(dict, py::str(name).ptr()));
    if (!value)
        raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return value;
}

// ---------------------------------------------------------------------------
// Import failures a user can act on
// ---------------------------------------------------------------------------

namespace {

// The package's name for pip, and the libraries of its optional areas by the
// top-level name they are imported as (a dependency that one of them pulls
// in, such as py4j for pyspark, names the same extra). An empty extra is a
// requirement of every install.
constexpr const char *kDistribution = "zerin-halvo-utils";
// What a user outside the platform does about a missing platform module.
constexpr const char *kStandinsAdvice =
    "outside the platform, install the stand-ins: pip install ./standins (see the README)";

struct LibraryExtra {
    const char *top_level;
    const char *extra;
};

constexpr LibraryExtra kLibraryExtras[] = {
    {"pyspark", "spark"}, {"py4j", "spark"},   {"pyarrow", "spark"},
    {"lime", "explain"},  {"cvxpy", "explain"}, {"jenkspy", "fairness"},
    {"numpy", ""},        {"pandas", ""},       {"sklearn", ""},
    {"scipy", ""},        {"tqdm", ""},
};

// The namespaces of the package, whose modules that are not compiled here
// are the platform's.
constexpr const char *kOwnNamespaces[] = {"zerin_halvo_utils", "service"};

std::string top_level(const std::string &dotted) { return dotted.substr(0, dotted.find('.')); }

const LibraryExtra *library_extra(const std::string &dotted) {
    const std::string top = top_level(dotted);
    for (const LibraryExtra &entry : kLibraryExtras)
        if (top == entry.top_level) return &entry;
    return nullptr;
}

bool in_own_namespace(const std::string &dotted) {
    const std::string top = top_level(dotted);
    for (const char *ns : kOwnNamespaces)
        if (top == ns) return true;
    return false;
}

// Text of a Python str as UTF-8; what cannot be encoded is backslash-escaped.
std::string utf8_text(const py::handle &text) {
    py::object bytes = steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    return std::string(PyBytes_AS_STRING(bytes.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The dotted name of the extension module this code is linked into: the
// helpers are linked into every module, so the address of one of them lies
// in that module's own file, which is found under the import path. The
// file's own name when no entry of sys.path holds it.
std::string own_module_name() {
    namespace fs = std::filesystem;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void *>(&own_module_name), &info) || !info.dli_fname)
        return kDistribution;
    std::error_code ec;
    fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    if (ec) file = fs::path(info.dli_fname);
    std::string stem = file.filename().string();
    stem = stem.substr(0, stem.find('.'));

    py::object path = borrow(PySys_GetObject("path"));  // null, without an error, when unset
    if (!path || !PyList_Check(path.ptr())) return stem;
    py::object entries = steal(PySequence_List(path.ptr()));  // our own copy
    std::string best;
    size_t best_depth = static_cast<size_t>(-1);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.ptr()); ++i) {
        ec.clear();
        py::object entry = borrow(PyList_GET_ITEM(entries.ptr(), i));
        if (!PyUnicode_Check(entry.ptr())) continue;
        PyObject *encoded = PyUnicode_EncodeFSDefault(entry.ptr());
        if (!encoded) {  // an entry that no file name can match
            clear_expected(PyExc_UnicodeEncodeError);
            continue;
        }
        py::object bytes = steal(encoded);
        fs::path root(std::string(PyBytes_AS_STRING(bytes.ptr()),
                                  static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
        if (root.empty()) root = fs::current_path(ec);
        if (ec) continue;
        root = fs::weakly_canonical(root, ec);
        if (ec) continue;
        fs::path rel = file.parent_path().lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string dotted;
        size_t depth = 0;
        for (const fs::path &part : rel) {
            if (part == ".") continue;
            dotted += part.string() + ".";
            ++depth;
        }
        if (depth < best_depth) {
            best_depth = depth;
            best = dotted + stem;
        }
    }
    return best.empty() ? stem : best;
}

// Whether the module `name` is being initialised.
bool initialising(const std::string &name) {
    py::object key = steal(PyUnicode_DecodeFSDefaultAndSize(name.data(),
                                                            static_cast<Py_ssize_t>(name.size())));
    PyObject *modules = PyImport_GetModuleDict();  // borrowed, lives with the interpreter
    py::object module = borrow(PyDict_GetItemWithError(modules, key.ptr()));
    if (!module) {
        raise_if_pending();
        return true;  // initialised in one phase: entered into sys.modules once it is done
    }
    // Initialised in two phases (pybind11 3): the module is in sys.modules
    // while its body runs, and the import system marks its spec meanwhile.
    py::object spec = optional_attr(module, "__spec__");
    if (!spec || spec.is_none()) return false;
    py::object marked = optional_attr(spec, "_initializing");
    return marked && truthy(marked);
}

// Whether an import error's text is one that this helper gave in another
// module of the package ("<module> needs ..." or "<module> could not import
// ..."): it already names what is missing, and is passed on as it is.
bool told_by_own_module(const std::string &text) {
    const size_t space = text.find(' ');
    if (space == std::string::npos) return false;
    const std::string first = text.substr(0, space);
    if (first.find('.') == std::string::npos || !in_own_namespace(first)) return false;
    const std::string rest = text.substr(space);
    return rest.rfind(" needs ", 0) == 0 || rest.rfind(" could not import ", 0) == 0;
}

// What to tell about `error`, raised by importing `module_name` for the
// module `who`; an empty object when the error already tells it. `missing`
// is set to the name of the module that was not found, when Python gives it.
py::object failure_text(const std::string &who, const char *module_name,
                        py::error_already_set &error, py::object &missing) {
    const std::string requested = module_name;
    if (error.matches(PyExc_ModuleNotFoundError)) {
        py::object name = steal(PyObject_GetAttrString(error.value().ptr(), "name"));
        std::string missing_name = requested;
        if (PyUnicode_Check(name.ptr())) {
            missing_name = utf8_text(name);
            missing = name;
        }
        if (in_own_namespace(missing_name))
            return py::str(who + " needs the platform module " + requested +
                           ", which is not installed (it is not part of " + kDistribution +
                           "); " + kStandinsAdvice);
        std::string text = who + " needs " + missing_name + ", which is not installed";
        const LibraryExtra *extra = library_extra(missing_name);
        if (!extra) extra = library_extra(requested);
        if (extra && *extra->extra)
            text += std::string(": pip install \"") + kDistribution + "[" + extra->extra + "]\"";
        else if (extra)
            text += std::string(": pip install \"") + kDistribution + "\"";
        else if (missing_name != requested)
            text += " (" + requested + " imports it)";
        return py::str(text);
    }
    py::object message = steal(PyObject_Str(error.value().ptr()));
    if (error.matches(PyExc_ImportError)) {
        std::string own = utf8_text(message);
        if (told_by_own_module(own)) return py::object();
        return py::str(who + " could not import " + requested + ": " + own);
    }
    py::object type_name = py::type::handle_of(error.value()).attr("__name__");
    return py::str(who + " could not import " + requested + ": " + utf8_text(type_name) + ": " +
                   utf8_text(message));
}

}  // namespace

void raise_import_failure(const char *module_name, py::error_already_set &error) {
    // An interruption or an exhausted memory is not an import failure.
    if (!error.matches(PyExc_Exception) || error.matches(PyExc_MemoryError)) throw error;
    const std::string who = own_module_name();
    const bool during_init = initialising(who);
    // After initialisation only import errors are told anew; anything else
    // stays what it is, for the caller to handle.
    if (!during_init && !error.matches(PyExc_ImportError)) throw error;
    py::object missing;
    py::object text = failure_text(who, module_name, error, missing);
    if (during_init) {
        // pybind11 reports a C++ exception of module initialisation as an
        // ImportError of that exception's text.
        throw py::import_error(utf8_text(text ? text : steal(PyObject_Str(error.value().ptr()))));
    }
    if (!text) throw error;
    PyObject *type = error.matches(PyExc_ModuleNotFoundError) ? PyExc_ModuleNotFoundError
                                                               : PyExc_ImportError;
    py::object exc = steal(PyObject_CallFunctionObjArgs(type, text.ptr(), nullptr));
    if (missing) check(PyObject_SetAttrString(exc.ptr(), "name", missing.ptr()));
    PyException_SetCause(exc.ptr(), error.value().inc_ref().ptr());  // takes the reference
    PyErr_SetObject(type, exc.ptr());
    throw py::error_already_set();
}

void raise_missing_attribute(const char *module_name, const char *name,
                             py::error_already_set &error) {
    const std::string who = own_module_name();
    if (!error.matches(PyExc_AttributeError) || !initialising(who)) throw error;
    throw py::import_error(who + " needs " + module_name + "." + name + ", which the installed " +
                           module_name + " does not have");
}

}  // namespace zh
