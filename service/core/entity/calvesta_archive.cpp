// The drift archive: one gzip-compressed tar file with the pickled drift
// detection model, its properties and the learned data constraints.
//
// The archive is written to a temporary file beside its final place and moved
// there only once complete, so a failure never leaves a truncated archive and
// never destroys the archive a previous call wrote.
#include "calvesta.hpp"

namespace calvesta {

namespace {

constexpr const char *kArchiveError =
    "There was a problem creating tar file for drift detection model.";

// Calls `fn`, dropping any error it raises (clean-up after a failure must not
// hide that failure).
template <typename F>
void quietly(F &&fn) {
    try {
        fn();
    } catch (py::error_already_set &) {
    }
}

void add_member(py::object &tar, const char *name, py::bytes content) {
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
    static py::handle tar_error = zh::kept("tarfile", "TarError");
    static py::handle pickle_dumps = zh::kept("pickle", "dumps");
    static py::handle pickle_error = zh::kept("pickle", "PickleError");
    static py::handle uuid4 = zh::kept("uuid", "uuid4");
    py::module_ os_path = zh::import("os.path");
    py::object open = py::module_::import("builtins").attr("open");

    py::object temp_path, file, tar;
    try {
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

        if (truthy(model)) add_member(tar, "calvesta.pkl", pickle_dumps(model));
        py::object properties = ddm_properties.is_none() ? py::dict() : ddm_properties;
        properties["drift_model_version"] =
            py::str("scikit-learn-{}").format(zh::import("sklearn").attr("__version__"));
        add_member(tar, "ddm_properties.json", json_bytes(properties));
        if (truthy(constraints))
            add_member(tar, "data_drift_constraints.json", json_bytes(constraints));

        tar.attr("close")();
        file.attr("flush")();
        fsync(file.attr("fileno")());
        file.attr("close")();
        replace(temp_path, final_path);
    } catch (py::error_already_set &e) {
        if (tar) quietly([&] { tar.attr("close")(); });
        if (file) quietly([&] { file.attr("close")(); });
        if (file) quietly([&] { remove(temp_path); });
        if (e.matches(PyExc_OSError) || e.matches(tar_error) || e.matches(pickle_error))
            raise_with_context(PyExc_Exception, kArchiveError, e);
        throw;
    }
}

}  // namespace calvesta
