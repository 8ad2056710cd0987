// The drift archive: one gzip-compressed tar file with the pickled drift
// detection model, its properties and the learned data constraints.
//
// The archive is written to a temporary file beside its final place and moved
// there only once complete, so a failure never leaves a truncated archive and
// never destroys the archive a previous call wrote. Every failure of writing
// it (pickling, JSON, text encoding, files) is reported as the one archive
// error, with the failure attached as its context; the caller's properties
// dictionary is never changed.
#include "calvesta.hpp"
#include "python/imports.hpp"

namespace calvesta {

namespace {

constexpr const char *kArchiveError =
    "There was a problem creating tar file for drift detection model.";

void add_member(py::object &tar, const char *name, const py::object &content) {
    static py::handle tar_info = zh::kept("tarfile", "TarInfo");
    static py::handle bytes_io = zh::kept("io", "BytesIO");
    // A fresh entry: regular file, mode 0644, time 0, owner 0, no owner names.
    py::object info = tar_info(name);
    info.attr("size") = py::len(content);
    tar.attr("addfile")(info, bytes_io(content));
}

py::bytes json_bytes(py::handle value) {
    static py::handle dumps = zh::kept("json", "dumps");
    return dumps(value, py::arg("indent") = 4).attr("encode")("utf8");
}

}  // namespace

void create_model_tar(py::object model, py::object constraints, py::object ddm_properties,
                      py::object path_prefix, py::object file_name) {
    static py::handle makedirs = zh::kept("os", "makedirs");
    static py::handle fsync = zh::kept("os", "fsync");
    static py::handle replace = zh::kept("os", "replace");
    static py::handle remove = zh::kept("os", "remove");
    static py::handle tar_open = zh::kept("tarfile", "open");
    static py::handle pickle_dumps = zh::kept("pickle", "dumps");
    static py::handle uuid4 = zh::kept("uuid", "uuid4");
    static py::handle mapping = zh::kept("collections.abc", "Mapping");
    py::module_ os_path = zh::import("os.path");
    py::object open = py::module_::import("builtins").attr("open");

    if (!ddm_properties.is_none() && !zh::is_instance(ddm_properties, mapping))
        zh::raise(PyExc_TypeError,
                  std::string("Argument 'ddm_properties' must be a dict of properties or None, not ") +
                      Py_TYPE(ddm_properties.ptr())->tp_name + ".");

    py::object temp_path, file, tar;
    try {
        // The archive's own copy of the properties: the caller's stays as it is.
        py::dict properties;
        if (!ddm_properties.is_none()) zh::check(PyDict_Merge(properties.ptr(), ddm_properties.ptr(), 1));
        properties["drift_model_version"] =
            py::str("scikit-learn-{}").format(zh::import("sklearn").attr("__version__"));
        // Everything is serialised before any file is touched.
        py::object model_bytes = truthy(model) ? py::object(pickle_dumps(model)) : py::object();
        py::bytes properties_bytes = json_bytes(properties);
        py::object constraints_bytes = truthy(constraints) ? py::object(json_bytes(constraints)) : py::object();

        makedirs(path_prefix, py::arg("exist_ok") = true);
        py::object final_path = os_path.attr("join")(path_prefix, file_name);
        temp_path = os_path.attr("join")(
            os_path.attr("dirname")(final_path),
            py::str(".{}.{}.tmp").format(os_path.attr("basename")(final_path), uuid4().attr("hex")));
        file = open(temp_path, "xb");
        // Named after the final file, so the gzip header does not carry the
        // temporary name.
        tar = tar_open(py::arg("name") = final_path, py::arg("mode") = "w:gz",
                       py::arg("fileobj") = file);

        if (model_bytes) add_member(tar, "calvesta.pkl", model_bytes);
        add_member(tar, "ddm_properties.json", properties_bytes);
        if (constraints_bytes) add_member(tar, "data_drift_constraints.json", constraints_bytes);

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
        // Interrupts, exits and memory exhaustion pass through as they are.
        if (e.matches(PyExc_Exception) && !e.matches(PyExc_MemoryError))
            raise_with_context(PyExc_Exception, kArchiveError, e);
        throw;
    }
}

}  // namespace calvesta
