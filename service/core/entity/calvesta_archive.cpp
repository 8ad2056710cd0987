// The drift archive: one gzip-compressed tar file with the pickled drift
// detection model, its properties and the learned data constraints.
//
// The archive is written to a temporary file beside its final place and moved
// there only once complete, so a failure never leaves a truncated archive and
// never destroys the archive a previous call wrote. Failures of the files, of
// the tar stream and of pickling the model are reported as the one archive
// error, with the failure attached as its context and its text added to the
// message; every other failure (a value JSON cannot write, a model whose
// pickling fails otherwise) passes through as it is. The caller's properties
// dictionary receives the key "drift_model_version" and keeps it.
#include "calvesta.hpp"
#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/text_forms.hpp"

#include <algorithm>
#include <vector>

namespace calvesta {

namespace {

constexpr const char *kArchiveError =
    "There was a problem creating tar file for drift detection model.";

void add_member(py::object &tar, const char *name, const py::object &content) {
    py::handle tar_info = zh::imports().tarfile.TarInfo();
    py::handle bytes_io = zh::imports().io.BytesIO();
    // A fresh entry: regular file, mode 0644, time 0, owner 0, no owner names.
    py::object info = tar_info(name);
    info.attr("size") = py::len(content);
    tar.attr("addfile")(info, bytes_io(content));
}

// "IsADirectoryError: ..." of the failure that stopped the writing, for the
// archive error's message; a failure's text that cannot be made is left out.
std::string cause_text(const py::error_already_set &e) {
    py::handle value = e.value();
    std::string text = py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
    PyObject *own = PyObject_Str(value.ptr());
    if (!own) {
        zh::clear_expected(PyExc_Exception);
        return text;
    }
    // Escaped, so that a path with undecodable bytes cannot fail the message.
    py::object said = zh::steal(own).attr("encode")("utf-8", "backslashreplace");
    return py::len(said) == 0 ? text : text + ": " + said.cast<std::string>();
}

// The directory and the archive's path must be usable as such; refused with
// the operating system's error kinds, so they become the archive error.
void require_archive_place(const py::object &path_prefix, const py::object &final_path) {
    py::handle os_path = zh::imports().os_path();
    if (PyUnicode_Check(path_prefix.ptr()) && py::len(path_prefix) == 0)
        zh::raise(PyExc_FileNotFoundError,
                  "path_prefix is empty: give the directory that is to hold the archive ('.' for "
                  "the current one)");
    // (os.path reads an integer as an open file descriptor: paths only.)
    bool path = PyUnicode_Check(path_prefix.ptr()) || PyBytes_Check(path_prefix.ptr()) ||
                static_cast<bool>(zh::optional_attr(path_prefix, "__fspath__"));
    if (path && truthy(os_path.attr("exists")(path_prefix)) &&
        !truthy(os_path.attr("isdir")(path_prefix)))
        zh::raise(PyExc_NotADirectoryError,
                  "path_prefix " + zh::message_repr(path_prefix) +
                      " is a file, not a directory: give the directory that is to hold the archive");
    if (truthy(os_path.attr("isdir")(final_path)))
        zh::raise(PyExc_IsADirectoryError,
                  "the archive's path " + zh::message_repr(final_path) +
                      " (path_prefix joined with file_name) is a directory: give file_name "
                      "the name of the archive file");
}

// numpy's scalars as the Python values they hold (a boolean column's values
// reach the constraints as numpy.bool_ keys, which json refuses: "keys must be
// str, int, float, bool or None"); the numpy scalars that are Python numbers
// or texts already (float64, str_) are written as they are.
// A whole number is written in JSON as its decimal text, which Python makes
// for at most its digit limit of digits: one past it is refused naming
// `what` it is (ValueError "ddm_properties: a value 10000000…00000000 (5001
// digits) has no text form: ..."), before json meets it.
void require_json_number(const py::handle &value, const char *what) {
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) return;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0) {
        zh::raise_if_pending();  // an int subclass's own __index__, say
        return;
    }
    zh::data_str(value, what);
}

py::object plain_scalar(const py::handle &value) {
    py::handle generic = zh::imports().numpy.generic();
    if (PyUnicode_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) ||
        !zh::is_instance(value, generic))
        return py::reinterpret_borrow<py::object>(value);
    return value.attr("item")();
}

// The argument written as JSON ("constraints", "ddm_properties"), its tree
// and the way down to the value at hand: dictionary keys and list positions.
struct Where {
    const char *argument;
    py::handle root;
    std::vector<py::object> trail;
};

// "['content']['distribution']" of the steps from `from` on.
std::string trail_text(const std::vector<py::object> &trail, size_t from) {
    std::string out;
    for (size_t k = from; k < trail.size(); ++k) out += "[" + zh::message_repr(trail[k]) + "]";
    return out;
}

// What a record of the constraint set's JSON is called (a constraint by its
// id and columns, a column by its name), and the training column it was
// learned from (a column's own, a constraint's first).
std::string record_name(const py::handle &record, bool constraint, py::object &column) {
    auto get = [&](const char *key) -> py::object {
        if (!PyDict_Check(record.ptr())) return py::object();
        PyObject *v = PyDict_GetItemString(record.ptr(), key);  // borrowed, used at once
        return v ? py::reinterpret_borrow<py::object>(v) : py::object();
    };
    if (!constraint) {
        column = get("name");
        return column ? "column " + zh::message_repr(column) : "a column";
    }
    py::object id = get("id"), columns = get("columns");
    if (columns && PyList_Check(columns.ptr()) && PyList_GET_SIZE(columns.ptr()) > 0)
        column = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(columns.ptr(), 0));
    std::string out = id ? "constraint " + zh::message_repr(id) : "a constraint";
    if (columns) out += " (columns " + zh::message_repr(columns) + ")";
    return out;
}

// Refuses a key or value JSON cannot write, naming where it is: "constraints:
// constraint 'x_1' (columns ['day', 'amount']) holds at ['content']
// ['distribution'] a key datetime.time(10, 30) (time), which JSON cannot
// write: ...".
[[noreturn]] void refuse_unwritable(const Where &where, const py::handle &value, bool key) {
    std::string place;
    py::object column;
    size_t from = 0;
    const auto &t = where.trail;
    if (t.size() >= 2 && PyUnicode_Check(t[0].ptr()) && PyLong_Check(t[1].ptr()) &&
        PyDict_Check(where.root.ptr())) {
        const std::string list = py::str(t[0]).cast<std::string>();
        if (list == "constraints" || list == "columns") {
            PyObject *records = PyDict_GetItem(where.root.ptr(), t[0].ptr());  // borrowed
            if (records && PyList_Check(records)) {
                const Py_ssize_t k = PyLong_AsSsize_t(t[1].ptr());
                if (k >= 0 && k < PyList_GET_SIZE(records)) {
                    py::object record = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(records, k));
                    place = record_name(record, list == "constraints", column) + " ";
                    from = 2;
                }
            }
        }
    }
    const std::string at = trail_text(t, from);
    zh::raise(PyExc_TypeError,
              std::string(where.argument) + ": " + place + "holds" + (at.empty() ? "" : " at " + at) +
                  (key ? " a key " : " a value ") + zh::message_repr(value) + " (" +
                  zh::type_name(value) + "), which JSON cannot write" +
                  (key ? " as a key (texts, numbers, booleans and None can be keys)"
                       : " (it writes texts, numbers, booleans, None, lists and dictionaries)") +
                  (place.empty() ? std::string()
                                 : "; give the training column such values" +
                                       (column ? ": df[" + zh::message_repr(column) + "] = df[" +
                                                     zh::message_repr(column) + "].astype(str)"
                                               : std::string())));
}

bool json_key_type(const py::handle &key) {
    PyObject *k = key.ptr();
    return k == Py_None || PyUnicode_Check(k) || PyLong_Check(k) || PyFloat_Check(k);
}

bool json_leaf_type(const py::handle &value) { return json_key_type(value); }

// The tree `value` with numpy scalars as plain values, as json writes the
// values of an object column: the same object where nothing changes, else new
// dicts and lists along the way. A container already on the way down (a
// cycle) is left as it is, for json to refuse. A key or value that json
// cannot write is refused naming where it is.
py::object json_ready(const py::handle &value, std::vector<PyObject *> &path, Where &where) {
    const bool mapping = PyDict_Check(value.ptr());
    if (!mapping && !PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
        require_json_number(value, (std::string(where.argument) + ": a value").c_str());
        py::object plain = plain_scalar(value);
        if (!json_leaf_type(plain)) refuse_unwritable(where, value, false);
        return plain;
    }
    if (std::find(path.begin(), path.end(), value.ptr()) != path.end())
        return py::reinterpret_borrow<py::object>(value);
    if (Py_EnterRecursiveCall(" while preparing the drift archive's JSON")) zh::raise_pending();
    path.push_back(value.ptr());
    struct Leave {
        std::vector<PyObject *> &path;
        ~Leave() {
            path.pop_back();
            Py_LeaveRecursiveCall();
        }
    } leave{path};
    bool changed = false;
    if (mapping) {
        // A list of the items of its own: nothing borrowed across the calls.
        py::list items = zh::steal(PyDict_Items(value.ptr()));
        py::dict out;
        for (py::handle item : items) {
            py::handle key = PyTuple_GET_ITEM(item.ptr(), 0), entry = PyTuple_GET_ITEM(item.ptr(), 1);
            require_json_number(key, (std::string(where.argument) + ": a key").c_str());
            py::object new_key = plain_scalar(key);
            if (!json_key_type(new_key)) refuse_unwritable(where, key, true);
            where.trail.push_back(py::reinterpret_borrow<py::object>(key));
            py::object new_entry = json_ready(entry, path, where);
            where.trail.pop_back();
            changed = changed || !new_key.is(key) || !new_entry.is(entry);
            out[new_key] = new_entry;
        }
        return changed ? py::object(out) : py::reinterpret_borrow<py::object>(value);
    }
    py::list elements = zh::steal(PySequence_List(value.ptr()));
    py::list out;
    Py_ssize_t k = 0;
    for (py::handle element : elements) {
        where.trail.push_back(py::int_(k++));
        py::object new_element = json_ready(element, path, where);
        where.trail.pop_back();
        changed = changed || !new_element.is(element);
        out.append(new_element);
    }
    return changed ? py::object(out) : py::reinterpret_borrow<py::object>(value);
}

py::bytes json_bytes(py::handle value, const char *argument) {
    py::handle dumps = zh::imports().json.dumps();
    std::vector<PyObject *> path;
    Where where{argument, value, {}};
    return dumps(json_ready(value, path, where), py::arg("indent") = 4).attr("encode")("utf8");
}

}  // namespace

namespace {

// Whether the failure that stopped the writing is one the archive error
// stands for: the operating system's (the directory, the file, the disk), the
// tar stream's, or pickling's own.
bool archive_failure(const py::error_already_set &e) {
    return e.matches(PyExc_OSError) || e.matches(zh::imports().tarfile.TarError()) ||
           e.matches(zh::imports().pickle.PickleError());
}

}  // namespace

void create_model_tar(py::object model, py::object constraints, py::object ddm_properties,
                      py::object path_prefix, py::object file_name) {
    py::handle makedirs = zh::imports().os.makedirs();
    py::handle fsync = zh::imports().os.fsync();
    py::handle replace = zh::imports().os.replace();
    py::handle remove = zh::imports().os.remove();
    py::handle tar_open = zh::imports().tarfile.open();
    py::handle pickle_dumps = zh::imports().pickle.dumps();
    py::handle uuid4 = zh::imports().uuid.uuid4();
    py::handle mapping = zh::imports().collections_abc.Mapping();
    py::handle os_path = zh::imports().os_path();
    py::handle open = zh::imports().builtins.open();

    if (!ddm_properties.is_none() && !zh::is_instance(ddm_properties, mapping))
        zh::raise(PyExc_TypeError,
                  std::string("Argument 'ddm_properties' must be a dict of properties or None, not ") +
                      Py_TYPE(ddm_properties.ptr())->tp_name + ".");

    py::object temp_path, file, tar;
    try {
        py::object final_path = os_path.attr("join")(path_prefix, file_name);
        require_archive_place(path_prefix, final_path);
        makedirs(path_prefix, py::arg("exist_ok") = true);
        temp_path = os_path.attr("join")(
            os_path.attr("dirname")(final_path),
            py::str(".{}.{}.tmp").format(os_path.attr("basename")(final_path), uuid4().attr("hex")));
        file = open(temp_path, "xb");
        // Named after the final file, so the gzip header does not carry the
        // temporary name.
        tar = tar_open(py::arg("name") = final_path, py::arg("mode") = "w:gz",
                       py::arg("fileobj") = file);

        if (truthy(model)) add_member(tar, "calvesta.pkl", pickle_dumps(model));
        // The caller's own dictionary receives the version, and keeps it
        // whatever follows; it is written as it then stands.
        py::object properties = ddm_properties.is_none() ? py::dict() : ddm_properties;
        properties.attr("__setitem__")(
            "drift_model_version",
            py::str("scikit-learn-{}").format(zh::imports().sklearn().attr("__version__")));
        // (Another mapping is written as the dict of its items.)
        py::object written = properties;
        if (!PyDict_Check(properties.ptr())) {
            written = py::dict();
            zh::check(PyDict_Merge(written.ptr(), properties.ptr(), 1));
        }
        add_member(tar, "ddm_properties.json", json_bytes(written, "ddm_properties"));
        if (truthy(constraints))
            add_member(tar, "data_drift_constraints.json", json_bytes(constraints, "constraints"));

        tar.attr("close")();
        file.attr("flush")();
        fsync(file.attr("fileno")());
        file.attr("close")();
        replace(temp_path, final_path);
    } catch (py::error_already_set &e) {
        // Clean-up of the partial file; its own failures are reported as
        // unraisable, never in place of the failure that stopped the writing.
        if (tar) zh::run_cleanup("closing a failed drift archive", [&] { tar.attr("close")(); });
        if (file) zh::run_cleanup("closing a failed drift archive", [&] { file.attr("close")(); });
        if (file) zh::run_cleanup("removing a failed drift archive", [&] { remove(temp_path); });
        if (archive_failure(e))
            raise_with_context(PyExc_Exception, std::string(kArchiveError) + " " + cause_text(e), e);
        throw;
    }
}

}  // namespace calvesta
