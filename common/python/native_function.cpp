#include "python/native_function.hpp"

#include "python/import_cache.hpp"

#include <structmember.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zh {

namespace {

// ---------------------------------------------------------------------------
// The parameter list
// ---------------------------------------------------------------------------

// What the cpp_function's record says of its parameters, read once and fixed
// for the life of the function. In the order of the C++ parameters, the named
// ones (all but *args and **kwargs): first those that may be given by
// position (the leading `positional_only` of them only so), then the
// keyword-only ones. Every reference is owned.
struct Parameters {
    std::vector<PyObject *> names;     // interned
    std::vector<std::string> texts;    // the same names, for messages
    std::vector<PyObject *> defaults;  // null where there is none
    Py_ssize_t positional = 0;
    Py_ssize_t positional_only = 0;
    Py_ssize_t required = 0;  // leading positional parameters without a default
    bool has_args = false;
    bool has_kwargs = false;
    bool required_keyword_only = false;
    PyObject *keyword_only_names = nullptr;  // tuple, null when there are none
    PyObject *refusal = nullptr;             // how pybind11's refusal of a type begins
    // The function's built-in method record (`method`), named by its
    // qualified name, which profilers are shown (see `profiled_call`).
    std::string qualname;
    PyMethodDef method{};

    Py_ssize_t named() const { return static_cast<Py_ssize_t>(names.size()); }

    ~Parameters() {
        for (PyObject *o : names) Py_XDECREF(o);
        for (PyObject *o : defaults) Py_XDECREF(o);
        Py_XDECREF(keyword_only_names);
        Py_XDECREF(refusal);
    }
};

// A routine by type, as a built-in class's method is: a subtype of
// method_descriptor (the type of `str.upper`, which IPython among others
// tells from a callable object; not of builtin_function_or_method, whose
// methods inspect takes for no class's own), whose attributes, binding and
// call are its own. Of the descriptor's fields, d_type is the native
// function type itself (see below), d_name the name it was made with,
// d_qualname null until the base type's __qualname__ fills it in, d_method
// the function's method record (see `Parameters::method`) and vectorcall its
// call. The base type's own slots and methods stay reachable from Python
// (`type(str.upper).__repr__(f)`, `type(str.upper).__get__(f, x)`,
// `type(str.upper).__reduce__(f)`) and read d_type without a test: with the
// type there, each answers as for a method of that type, and its binding
// refuses any object but a native function (whose method record calls that
// function). Our own __objclass__ still says there is none (`get_objclass`).
struct NativeFunction {
    PyMethodDescrObject base;
    PyObject *target;     // the cpp_function
    PyCFunctionWithKeywords dispatch;  // its C function, or null to call it as an object
    PyObject *name;       // str
    PyObject *qualname;   // str
    PyObject *module;
    PyObject *doc;
    PyObject *dict;
    PyObject *signature;  // inspect.Signature, made on first use
    PyObject *weakrefs;
    Parameters *parameters;
    PyObject *profile_label;  // a built-in function standing for it, made on first use
};

NativeFunction *as_native(PyObject *o) { return reinterpret_cast<NativeFunction *>(o); }

// The name of unnamed parameter `index` (a property accessor or a lambda
// registered without py::arg).
std::string generated_name(Reach reach, size_t index) {
    if (index == 0 && (reach == Reach::instance_method || reach == Reach::accessor)) return "self";
    if (index == 0 && reach == Reach::class_method) return "cls";
    if (index == 1 && reach == Reach::accessor) return "value";
    return "arg" + std::to_string(index);
}

py::object interned(const std::string &text) {
    py::object s = steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    PyObject *p = s.release().ptr();
    PyUnicode_InternInPlace(&p);
    return py::reinterpret_steal<py::object>(p);
}

// `spec` as a native function reads it; `target_name` is the name pybind11
// knows the function by (its refusals begin with it).
std::unique_ptr<Parameters> read_parameters(const ParameterSpec &spec, const std::string &target_name,
                                            const std::string &qualname, Reach reach) {
    auto p = std::make_unique<Parameters>();
    p->has_args = spec.has_args;
    p->has_kwargs = spec.has_kwargs;
    p->refusal = py::str(target_name + "(): incompatible function arguments.").release().ptr();
    const size_t named = spec.parameters - size_t(spec.has_args) - size_t(spec.has_kwargs);
    // Without a name for every parameter pybind11 takes no keyword at all.
    const bool all_named = spec.named.size() >= named;
    p->positional = all_named ? std::min<Py_ssize_t>(spec.positional, static_cast<Py_ssize_t>(named))
                              : static_cast<Py_ssize_t>(named);
    p->positional_only = all_named ? std::min<Py_ssize_t>(spec.positional_only, p->positional)
                                   : p->positional;
    p->names.reserve(named);
    p->texts.reserve(named);
    p->defaults.reserve(named);
    py::list keyword_only;
    bool seen_default = false;
    for (size_t i = 0; i < named; ++i) {
        const ParameterSpec::Named *a = i < spec.named.size() ? &spec.named[i] : nullptr;
        std::string name = a && a->name && *a->name ? a->name : generated_name(reach, i);
        py::object n = interned(name);
        p->names.push_back(n.inc_ref().ptr());
        p->texts.push_back(name);
        PyObject *value = a && a->default_value ? a->default_value.ptr() : nullptr;
        p->defaults.push_back(Py_XNewRef(value));
        const bool positional = static_cast<Py_ssize_t>(i) < p->positional;
        if (positional && value) seen_default = true;
        if (positional && !value) {
            if (seen_default)
                raise(PyExc_TypeError, qualname + ": parameter '" + name +
                                           "' without a default follows one with a default");
            p->required = static_cast<Py_ssize_t>(i) + 1;
        }
        if (!positional) {
            keyword_only.append(n);
            if (!value) p->required_keyword_only = true;
        }
    }
    if (py::len(keyword_only) > 0) p->keyword_only_names = steal(PySequence_Tuple(keyword_only.ptr())).release().ptr();
    return p;
}

// ---------------------------------------------------------------------------
// Binding a call's arguments, with Python's errors
// ---------------------------------------------------------------------------

// Room for the arguments of one call: on the stack for the common sizes.
class ArgumentBuffer {
public:
    // False, with a MemoryError set, when `size` pointers cannot be had.
    bool reserve(size_t size) {
        if (size <= kLocal) {
            data_ = local_;
        } else {
            heap_.reset(new (std::nothrow) PyObject *[size]);
            if (!heap_) {
                PyErr_NoMemory();
                return false;
            }
            data_ = heap_.get();
        }
        for (size_t i = 0; i < size; ++i) data_[i] = nullptr;
        return true;
    }
    PyObject **data() { return data_; }

private:
    static constexpr size_t kLocal = 24;
    PyObject *local_[kLocal];
    std::unique_ptr<PyObject *[]> heap_;
    PyObject **data_ = local_;
};

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as Python lists missing names.
std::string listed(const std::vector<std::string> &names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'" + names[i] + "'";
    }
    return text;
}

PyObject *missing_arguments(NativeFunction *self, const std::vector<std::string> &missing,
                            const char *kind) {
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %s", self->qualname,
                 static_cast<Py_ssize_t>(missing.size()), kind, missing.size() == 1 ? "" : "s",
                 listed(missing).c_str());
    return nullptr;
}

PyObject *too_many_positional(NativeFunction *self, Py_ssize_t given, PyObject *const *slots) {
    const Parameters &p = *self->parameters;
    Py_ssize_t keyword_only_given = 0;
    for (Py_ssize_t i = p.positional; i < p.named(); ++i)
        if (slots[i]) ++keyword_only_given;
    std::string takes = p.required < p.positional
        ? "from " + std::to_string(p.required) + " to " + std::to_string(p.positional)
        : std::to_string(p.positional);
    const bool plural = p.required < p.positional || p.positional != 1;
    std::string also;
    if (keyword_only_given)
        also = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
               std::to_string(keyword_only_given) + " keyword-only argument" +
               (keyword_only_given != 1 ? "s" : "") + ")";
    PyErr_Format(PyExc_TypeError, "%U() takes %s positional argument%s but %zd%s %s given",
                 self->qualname, takes.c_str(), plural ? "s" : "", given, also.c_str(),
                 given == 1 && !keyword_only_given ? "was" : "were");
    return nullptr;
}

// The parameter named `key` among those that may be given by keyword: its
// index, -1 when there is none, -2 with an error set.
Py_ssize_t keyword_index(const Parameters &p, PyObject *key) {
    for (Py_ssize_t j = p.positional_only; j < p.named(); ++j)
        if (p.names[j] == key) return j;
    for (Py_ssize_t j = p.positional_only; j < p.named(); ++j) {
        int order = PyUnicode_Compare(key, p.names[j]);
        if (order == 0) return j;
        if (order == -1 && PyErr_Occurred()) return -2;
    }
    return -1;
}

// Python's error for keywords that name positional-only parameters; false
// (and no error) when none does.
bool positional_only_as_keyword(NativeFunction *self, PyObject *kwnames) {
    const Parameters &p = *self->parameters;
    std::string names;
    for (Py_ssize_t j = 0; j < p.positional_only; ++j)
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            if (PyUnicode_Check(key) && PyUnicode_Compare(key, p.names[j]) == 0)
                names += (names.empty() ? "" : ", ") + p.texts[j];
        }
    if (names.empty()) return false;
    PyErr_Format(PyExc_TypeError,
                 "%U() got some positional-only arguments passed as keyword arguments: '%s'",
                 self->qualname, names.c_str());
    return true;
}

// Whether `error` is pybind11's refusal of an argument's type (1, with the
// types it takes in `takes`), another error (0), or, with an error set, -1.
int refused_type(const Parameters &p, PyObject *error, std::string &takes) {
    if (!error || !PyExceptionInstance_Check(error)) return 0;
    PyObject *args = reinterpret_cast<PyBaseExceptionObject *>(error)->args;
    if (!args || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 1) return 0;
    PyObject *message = PyTuple_GET_ITEM(args, 0);
    if (!PyUnicode_Check(message)) return 0;
    Py_ssize_t match = PyUnicode_Tailmatch(message, p.refusal, 0, PY_SSIZE_T_MAX, -1);
    if (match != 1) return match < 0 ? -1 : 0;
    const char *utf8 = PyUnicode_AsUTF8(message);  // pybind11's own text
    if (!utf8) return -1;
    // "    1. (self: object, value: float) -> object\n"
    std::string text(utf8);
    size_t start = text.find("1. (");
    if (start == std::string::npos) return 1;
    size_t end = text.find(") -> ", start);
    end = end == std::string::npos ? text.find('\n', start) : end + 1;
    takes = text.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
    return 1;
}

// pybind11's refusal of an argument's type lists the values of the call; it
// is told again with the types the function takes and no value. Any other
// error passes as it is.
PyObject *checked_result(NativeFunction *self, PyObject *result) {
    if (result || !PyErr_ExceptionMatches(PyExc_TypeError)) return result;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string takes;
    int refused = 0;
    try {
        refused = refused_type(*self->parameters, value, takes);
    } catch (const std::bad_alloc &) {
        refused = -1;
        PyErr_NoMemory();
    }
    if (refused == 0) {
        PyErr_Restore(type, value, traceback);
        return nullptr;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (refused > 0)
        PyErr_Format(PyExc_TypeError, "%U() got an argument of a type it does not take; it takes %s",
                     self->qualname, takes.c_str());
    return nullptr;
}

// The call with its arguments bound: every parameter that may be given by
// position is handed on by position (its default filled in), keyword-only
// ones by keyword, what *args and **kwargs take after them.
PyObject *forward(NativeFunction *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                  PyObject *const *slots, const std::vector<Py_ssize_t> &extra_keywords) {
    const Parameters &p = *self->parameters;
    const Py_ssize_t extra_positional = p.has_args && nargs > p.positional ? nargs - p.positional : 0;
    const Py_ssize_t keyword_only = p.named() - p.positional;
    const Py_ssize_t extras = static_cast<Py_ssize_t>(extra_keywords.size());
    const Py_ssize_t npos = p.positional + extra_positional;
    ArgumentBuffer buffer;
    if (!buffer.reserve(static_cast<size_t>(npos + keyword_only + extras))) return nullptr;
    PyObject **stack = buffer.data();
    for (Py_ssize_t i = 0; i < p.positional; ++i) stack[i] = slots[i];
    for (Py_ssize_t i = 0; i < extra_positional; ++i) stack[p.positional + i] = args[p.positional + i];
    for (Py_ssize_t i = 0; i < keyword_only; ++i) stack[npos + i] = slots[p.positional + i];
    for (Py_ssize_t i = 0; i < extras; ++i) stack[npos + keyword_only + i] = args[nargs + extra_keywords[i]];
    PyObject *names = p.keyword_only_names;
    if (extras) {
        names = PyTuple_New(keyword_only + extras);
        if (!names) return nullptr;
        for (Py_ssize_t i = 0; i < keyword_only; ++i)
            PyTuple_SET_ITEM(names, i, Py_NewRef(PyTuple_GET_ITEM(p.keyword_only_names, i)));
        for (Py_ssize_t i = 0; i < extras; ++i)
            PyTuple_SET_ITEM(names, keyword_only + i, Py_NewRef(PyTuple_GET_ITEM(kwnames, extra_keywords[i])));
    }
    PyObject *result = PyObject_Vectorcall(self->target, stack, npos, names);
    if (extras) Py_DECREF(names);
    return checked_result(self, result);
}

// Python's binding of the call's keywords to the parameters in `slots`
// (the positional ones placed already); false with its error set.
bool bind_keywords(NativeFunction *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                   PyObject **slots, std::vector<Py_ssize_t> &extra_keywords) {
    const Parameters &p = *self->parameters;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", self->qualname);
            return false;
        }
        Py_ssize_t j = keyword_index(p, key);
        if (j == -2) return false;
        if (j == -1) {
            if (p.has_kwargs) {
                extra_keywords.push_back(k);
                continue;
            }
            if (positional_only_as_keyword(self, kwnames)) return false;
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%U'",
                         self->qualname, key);
            return false;
        }
        if (slots[j]) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%U'",
                         self->qualname, p.names[j]);
            return false;
        }
        slots[j] = args[nargs + k];
    }
    return true;
}

PyObject *bind_and_call(NativeFunction *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    const Parameters &p = *self->parameters;
    ArgumentBuffer buffer;
    if (!buffer.reserve(static_cast<size_t>(p.named()))) return nullptr;
    PyObject **slots = buffer.data();
    for (Py_ssize_t i = 0; i < std::min(nargs, p.positional); ++i) slots[i] = args[i];
    try {
        std::vector<Py_ssize_t> extra_keywords;
        if (!bind_keywords(self, args, nargs, kwnames, slots, extra_keywords)) return nullptr;
        if (nargs > p.positional && !p.has_args) return too_many_positional(self, nargs, slots);
        std::vector<std::string> missing;
        for (Py_ssize_t i = nargs; i < p.required; ++i)
            if (!slots[i]) missing.push_back(p.texts[i]);
        if (!missing.empty()) return missing_arguments(self, missing, "positional");
        for (Py_ssize_t i = p.positional; i < p.named(); ++i)
            if (!slots[i] && !p.defaults[i]) missing.push_back(p.texts[i]);
        if (!missing.empty()) return missing_arguments(self, missing, "keyword-only");
        for (Py_ssize_t i = 0; i < p.named(); ++i)
            if (!slots[i]) slots[i] = p.defaults[i];
        return forward(self, args, nargs, kwnames, slots, extra_keywords);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return nullptr;
    }
}

// The cpp_function called with positional arguments alone: its dispatcher
// straight away with the argument tuple it takes, as calling the object
// would (recursion guard included), without the generic call's detours.
PyObject *call_positional(NativeFunction *self, PyObject *const *args, size_t nargsf) {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (!self->dispatch) return PyObject_Vectorcall(self->target, args, nargsf, nullptr);
    PyObject *tuple = PyTuple_New(nargs);
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(args[i]));
    PyObject *result = nullptr;
    if (Py_EnterRecursiveCall(" while calling a native function") == 0) {
        result = self->dispatch(PyCFunction_GET_SELF(self->target), tuple, nullptr);
        Py_LeaveRecursiveCall();
        if (!result && !PyErr_Occurred())
            PyErr_Format(PyExc_SystemError, "%U() failed without setting an error", self->qualname);
    }
    Py_DECREF(tuple);
    return result;
}

PyObject *plain_call(NativeFunction *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    const Parameters &p = *self->parameters;
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Positional arguments alone that fit the list: pybind11 fills in the
    // defaults of the rest as we would.
    if ((!kwnames || PyTuple_GET_SIZE(kwnames) == 0) && nargs >= p.required &&
        (nargs <= p.positional || p.has_args) && !p.required_keyword_only)
        return checked_result(self, call_positional(self, args, nargsf));
    return bind_and_call(self, args, nargs, kwnames);
}

// ---------------------------------------------------------------------------
// Profilers
// ---------------------------------------------------------------------------

// Profilers (cProfile, profile, sys.setprofile) see a call of a compiled
// function only when the callable is exactly a built-in function or method
// descriptor: the interpreter reports no other C call, nor one of a subtype
// (ours). While a profiler is set, a call reports itself as
// the interpreter reports a built-in's: "c_call" before, "c_return" or
// "c_exception" after, with a built-in function standing for the native one
// (named by the qualified name, in the native function's module; calling it
// calls the native function). Without a profiler the call costs one test.

PyObject *call_through_label(PyObject *native, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    return PyObject_Vectorcall(native, args, static_cast<size_t>(nargs), kwnames);
}

PyObject *profile_label(NativeFunction *self) {
    if (!self->profile_label) {
        PyObject *module = self->module && PyUnicode_Check(self->module) ? self->module : nullptr;
        self->profile_label = PyCFunction_NewEx(&self->parameters->method, reinterpret_cast<PyObject *>(self),
                                                module);
        if (!self->profile_label) return nullptr;
    }
    return Py_NewRef(self->profile_label);
}

// One event for the profiler, as the interpreter reports it: not while the
// profiler itself runs, and nothing the profiler calls is reported.
int report(PyThreadState *ts, PyFrameObject *frame, int what, PyObject *label) {
    if (ts->tracing || !ts->c_profilefunc) return 0;
#if PY_VERSION_HEX >= 0x030B0000
    PyThreadState_EnterTracing(ts);
    int result = ts->c_profilefunc(ts->c_profileobj, frame, what, label);
    PyThreadState_LeaveTracing(ts);
#else
    ++ts->tracing;
    ts->cframe->use_tracing = 0;
    int result = ts->c_profilefunc(ts->c_profileobj, frame, what, label);
    --ts->tracing;
    ts->cframe->use_tracing = ts->c_tracefunc || ts->c_profilefunc;
#endif
    return result;
}

// The same, the pending error of the call kept (unless the profiler fails).
void report_error(PyThreadState *ts, PyFrameObject *frame, PyObject *label) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (report(ts, frame, PyTrace_C_EXCEPTION, label) == 0) {
        PyErr_Restore(type, value, traceback);
    } else {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
}

PyObject *profiled_call(NativeFunction *self, PyThreadState *ts, PyObject *const *args, size_t nargsf,
                        PyObject *kwnames) {
    PyFrameObject *frame = PyEval_GetFrame();  // the caller's; none for a call from C alone
    if (!frame) return plain_call(self, args, nargsf, kwnames);
    PyObject *label = profile_label(self);
    if (!label) return nullptr;
    Py_INCREF(frame);
    PyObject *result = nullptr;
    if (report(ts, frame, PyTrace_C_CALL, label) == 0) {
        result = plain_call(self, args, nargsf, kwnames);
        if (!result) {
            report_error(ts, frame, label);
        } else if (report(ts, frame, PyTrace_C_RETURN, label) != 0) {
            Py_CLEAR(result);
        }
    }
    Py_DECREF(frame);
    Py_DECREF(label);
    return result;
}

PyObject *native_call(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    NativeFunction *self = as_native(callable);
    PyThreadState *ts = PyThreadState_Get();
    if (ts->c_profilefunc && !ts->tracing) return profiled_call(self, ts, args, nargsf, kwnames);
    return plain_call(self, args, nargsf, kwnames);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

// Runs `work` for a slot of the type: its C++ exception becomes the pending
// Python error and a null result.
template <typename Work>
PyObject *guarded(Work &&work) {
    try {
        return work().release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const py::builtin_exception &e) {
        e.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return nullptr;
}

py::object make_signature(NativeFunction *self) {
    const Parameters &p = *self->parameters;
    auto &inspect = imports().inspect;
    py::handle parameter = inspect.Parameter();
    py::list list;
    auto add_variadic = [&](const char *name, py::handle kind) {
        list.append(parameter(py::str(name), kind));
    };
    for (Py_ssize_t i = 0; i < p.named(); ++i) {
        if (i == p.positional && p.has_args) add_variadic("args", inspect.Parameter.VAR_POSITIONAL());
        py::handle kind = i < p.positional_only ? inspect.Parameter.POSITIONAL_ONLY()
                          : i < p.positional    ? inspect.Parameter.POSITIONAL_OR_KEYWORD()
                                                : inspect.Parameter.KEYWORD_ONLY();
        py::handle name(p.names[i]);
        if (p.defaults[i]) list.append(parameter(name, kind, py::arg("default") = py::handle(p.defaults[i])));
        else list.append(parameter(name, kind));
    }
    if (p.has_args && p.positional == p.named()) add_variadic("args", inspect.Parameter.VAR_POSITIONAL());
    if (p.has_kwargs) add_variadic("kwargs", inspect.Parameter.VAR_KEYWORD());
    return inspect.Signature()(list);
}

PyObject *get_signature(PyObject *o, void *) {
    NativeFunction *self = as_native(o);
    if (!self->signature) {
        PyObject *made = guarded([self] { return make_signature(self); });
        if (!made) return nullptr;
        if (!self->signature) self->signature = made;  // (made while another was?)
        else Py_DECREF(made);
    }
    return Py_NewRef(self->signature);
}

int set_signature(PyObject *o, PyObject *value, void *) {
    NativeFunction *self = as_native(o);
    Py_XSETREF(self->signature, Py_XNewRef(value));
    return 0;
}

// The literal text of a default, or an empty text when it has none.
std::string literal(PyObject *value) {
    const bool plain = value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) ||
                       (PyFloat_CheckExact(value) && std::isfinite(PyFloat_AS_DOUBLE(value))) ||
                       PyUnicode_CheckExact(value) || PyBytes_CheckExact(value);
    if (!plain) return {};
    py::object text = steal(PyObject_Repr(value));
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) raise_pending();
    return std::string(utf8, static_cast<size_t>(size));
}

py::object make_text_signature(NativeFunction *self) {
    const Parameters &p = *self->parameters;
    std::vector<std::string> parts;
    for (Py_ssize_t i = 0; i < p.named(); ++i) {
        if (i == p.positional) parts.push_back(p.has_args ? "*args" : "*");
        std::string part = p.texts[i];
        if (p.defaults[i]) {
            std::string text = literal(p.defaults[i]);
            if (text.empty()) return py::none();
            part += "=" + text;
        }
        parts.push_back(part);
        if (i + 1 == p.positional_only) parts.push_back("/");
    }
    if (p.has_args && p.positional == p.named()) parts.push_back("*args");
    if (p.has_kwargs) parts.push_back("**kwargs");
    std::string text = "(";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return py::str(text + ")");
}

PyObject *get_text_signature(PyObject *o, void *) {
    return guarded([o] { return make_text_signature(as_native(o)); });
}

int set_text(PyObject *&field, PyObject *value, const char *which) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", which);
        return -1;
    }
    Py_SETREF(field, Py_NewRef(value));
    return 0;
}

PyObject *get_name(PyObject *o, void *) { return Py_NewRef(as_native(o)->name); }
int set_name(PyObject *o, PyObject *value, void *) { return set_text(as_native(o)->name, value, "__name__"); }
PyObject *get_qualname(PyObject *o, void *) { return Py_NewRef(as_native(o)->qualname); }
int set_qualname(PyObject *o, PyObject *value, void *) {
    return set_text(as_native(o)->qualname, value, "__qualname__");
}

// A method descriptor's __objclass__ (the class whose method it is) is not
// one of ours: a native function is known by its own __module__ and
// __qualname__, as a Python function is.
PyObject *get_objclass(PyObject *o, void *) {
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '__objclass__'", Py_TYPE(o)->tp_name);
    return nullptr;
}

PyGetSetDef getset[] = {
    {"__objclass__", get_objclass, nullptr, nullptr, nullptr},
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {"__module__", T_OBJECT, offsetof(NativeFunction, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(NativeFunction, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Pickled by reference, as a Python function is: module and qualified name.
PyObject *reduce(PyObject *o, PyObject *) { return Py_NewRef(as_native(o)->qualname); }

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// The type
// ---------------------------------------------------------------------------

PyObject *descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (!obj || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject *repr(PyObject *o) {
    return PyUnicode_FromFormat("<native function %U>", as_native(o)->qualname);
}

int traverse(PyObject *o, visitproc visit, void *arg) {
    NativeFunction *self = as_native(o);
    Py_VISIT(self->target);
    Py_VISIT(self->module);
    Py_VISIT(self->doc);
    Py_VISIT(self->dict);
    Py_VISIT(self->signature);
    Py_VISIT(self->profile_label);
    if (self->parameters)
        for (PyObject *d : self->parameters->defaults) Py_VISIT(d);
    return 0;
}

// What user code may have tied into a cycle; the target and the parameter
// list stay, so that the function can still be called.
int clear(PyObject *o) {
    NativeFunction *self = as_native(o);
    Py_CLEAR(self->module);
    Py_CLEAR(self->doc);
    Py_CLEAR(self->dict);
    Py_CLEAR(self->signature);
    Py_CLEAR(self->profile_label);
    return 0;
}

void dealloc(PyObject *o) {
    NativeFunction *self = as_native(o);
    PyObject_GC_UnTrack(o);
    if (self->weakrefs) PyObject_ClearWeakRefs(o);
    clear(o);
    Py_CLEAR(self->target);
    Py_CLEAR(self->base.d_common.d_type);
    Py_CLEAR(self->base.d_common.d_name);
    Py_CLEAR(self->base.d_common.d_qualname);
    Py_CLEAR(self->name);
    Py_CLEAR(self->qualname);
    delete self->parameters;
    self->parameters = nullptr;
    PyObject_GC_Del(o);
}

PyTypeObject blank_type() {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "native_function";
    t.tp_doc = "A compiled function of the library, bound and described like a Python function.";
    t.tp_basicsize = sizeof(NativeFunction);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                 Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_vectorcall_offset = offsetof(NativeFunction, base.vectorcall);
    t.tp_call = PyVectorcall_Call;
    t.tp_descr_get = descr_get;
    t.tp_repr = repr;
    t.tp_traverse = traverse;
    t.tp_clear = clear;
    t.tp_dealloc = dealloc;
    t.tp_getset = getset;
    t.tp_members = members;
    t.tp_methods = methods;
    t.tp_dictoffset = offsetof(NativeFunction, dict);
    t.tp_weaklistoffset = offsetof(NativeFunction, weakrefs);
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_base = &PyMethodDescr_Type;
    return t;
}

// One type for the process. Each module links its own copy of this code; the
// first module that makes a native function readies its type and leaves it,
// with its call, in pybind11's data shared by every module built against the
// same pybind11 internals (the same pybind11 ABI, compiler and C++ library).
// The others take that type, so that every native function, whichever module
// made it, is of one type and runs one copy of the code. A module whose
// layout differs (another release of this code: another key or other sizes)
// keeps a type of its own, never mixed with the shared one.
struct SharedType {
    size_t object_size;
    size_t parameters_size;
    PyTypeObject *type;
    vectorcallfunc call;
};

constexpr const char *kSharedTypeKey = "zerin_halvo_utils.native_function.v2";

const SharedType &native_type() {
    static PyTypeObject own_type = blank_type();
    static const SharedType *type = nullptr;
    if (type) return *type;
    auto *shared = static_cast<const SharedType *>(py::get_shared_data(kSharedTypeKey));
    if (shared && shared->object_size == sizeof(NativeFunction) &&
        shared->parameters_size == sizeof(Parameters)) {
        type = shared;
        return *type;
    }
    check(PyType_Ready(&own_type));
    // Never freed: the type lives as long as the process.
    auto *made = new SharedType{sizeof(NativeFunction), sizeof(Parameters), &own_type, native_call};
    if (!shared) py::set_shared_data(kSharedTypeKey, made);
    type = made;
    return *type;
}

}  // namespace

py::object native_function(const py::cpp_function &fn, const ParameterSpec &spec,
                           const std::string &name, const std::string &qualname,
                           const py::handle &module, Reach reach) {
    if (!fn || !PyCFunction_Check(fn.ptr()))
        raise(PyExc_TypeError, qualname + " is not a function made by pybind11");
    std::string target_name = py::str(fn.attr("__name__"));
    std::unique_ptr<Parameters> parameters = read_parameters(spec, target_name, qualname, reach);
    parameters->qualname = qualname;
    parameters->method.ml_name = parameters->qualname.c_str();
    parameters->method.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_through_label));
    parameters->method.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    py::object doc = spec.doc ? py::object(py::str(spec.doc)) : py::object(py::none());
    py::object name_text = py::str(name);
    py::object qualname_text = py::str(qualname);

    const SharedType &type = native_type();
    NativeFunction *self = PyObject_GC_New(NativeFunction, type.type);
    if (!self) raise_pending("PyObject_GC_New");
    self->base.vectorcall = type.call;
    self->base.d_common.d_type = reinterpret_cast<PyTypeObject *>(Py_NewRef(type.type));
    self->base.d_common.d_name = Py_NewRef(name_text.ptr());
    self->base.d_common.d_qualname = nullptr;
    self->base.d_method = &parameters->method;
    self->dict = self->signature = self->weakrefs = self->profile_label = nullptr;
    self->target = Py_NewRef(fn.ptr());
    // pybind11's functions take (self, args, kwargs); any other is called as an object.
    self->dispatch = PyCFunction_GET_FLAGS(fn.ptr()) == (METH_VARARGS | METH_KEYWORDS)
        ? reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(PyCFunction_GET_FUNCTION(fn.ptr())))
        : nullptr;
    self->name = name_text.release().ptr();
    self->qualname = qualname_text.release().ptr();
    self->module = Py_NewRef(module.ptr());
    self->doc = doc.release().ptr();
    self->parameters = parameters.release();
    PyObject_GC_Track(self);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(self));
}

bool is_native_function(const py::handle &value) {
    return value && Py_TYPE(value.ptr()) == native_type().type;
}

}  // namespace zh
