// DataConstraint: the base of every batch constraint kind, with the template
// violation check and the common part of the constraint JSON.
#include "umberlade_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "checks/payload_warnings.hpp"
#include "checks/violation_flags.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/native_function.hpp"
#include "python/ops.hpp"
#include "values/frames.hpp"

#include <optional>

namespace py = pybind11;

namespace {

constexpr const char *kClass = "DataConstraint";

void init(py::object self, py::object name, py::object kind) {
    self.attr("name") = name;
    self.attr("id") = py::none();
    self.attr("kind") = kind;
    self.attr("columns") = py::list();
    self.attr("content") = py::dict();
    self.attr("constraint_learned") = false;
}

void generate_id(py::object self) {
    py::handle get_constraint_id = zh::imports().batch_constraint_utils.get_constraint_id();
    self.attr("id") = get_constraint_id(py::arg("constraint_name") = self.attr("name"),
                                        py::arg("columns") = self.attr("columns"));
}

[[noreturn]] void not_implemented() { zh::raise_bare(PyExc_NotImplementedError); }

// The payload without the rows that miss a value in one of the constraint's
// columns (payload.dropna(subset=columns), with the null test done natively):
// a new frame of its own, also when no row is dropped (a copy of every
// column then), so that a check written in Python may write into it
// (payload_df.iloc[0, 0] = ..., payload_df.values[...] = ...) without
// changing the caller's payload. The kinds' own checks read the payload
// itself and never come here.
py::object preprocess(py::object self, py::object payload) {
    py::object kept = zh::drop_null_rows(payload, self.attr("columns"));
    if (py::len(kept) != py::len(payload)) return kept;  // rows taken: copies already
    return kept.attr("copy")(py::arg("deep") = true);
}

// The method `name` that `self` finds when it is a native function of ours,
// neither replaced by a Python class nor set on the instance; else null.
py::object own_hook(const py::object &self, const char *name) {
    py::object instance_dict = zh::optional_attr(self, "__dict__");
    if (instance_dict && zh::contains(instance_dict, py::str(name))) return py::object();
    for (py::handle cls : py::type::of(self).attr("__mro__")) {
        py::object dict = cls.attr("__dict__");
        if (!zh::contains(dict, py::str(name))) continue;
        py::object hook = zh::item(dict, py::str(name));
        return zh::is_native_function(hook) ? hook : py::object();
    }
    return py::object();
}

bool own_method(const py::object &self, const char *name) { return bool(own_hook(self, name)); }

// The payload columns the kinds' own checks read: the constraint's columns
// and the names a two-column content gives (a stored document may set them
// apart from "columns"). Nothing when a Python hook (or filter) is in play,
// which may read any column, or when a name is not in the payload, whose
// refusal the check gives as for the whole payload.
py::object read_columns(const py::object &self, const py::object &payload) {
    if (!own_method(self, "_check_violations") || !own_method(self, zh::mangled(kClass, "__preprocess")))
        return py::object();
    py::object columns = self.attr("columns");
    if (!PyList_Check(columns.ptr())) return py::object();
    py::list read;
    for (py::handle name : columns) read.append(name);
    for (const char *field : {"source_column", "target_column"}) {
        py::object name = zh::optional_attr(self, field);
        if (name && !name.is_none()) read.append(name);
    }
    py::object payload_columns = payload.attr("columns");
    for (py::handle name : read) {
        if (!zh::try_hash(name) || !zh::contains(payload_columns, name)) return py::object();
    }
    return std::move(read);
}

// The door of the check, before any row is read: the payload holds the
// constraint's columns, and the result frame is a frame that, for a
// two-column kind (which adds its flags to what the column holds), already
// holds the constraint's column.
void require_check_inputs(const py::object &self, const py::object &payload,
                          const py::object &result_df) {
    zh::require_frame(payload, "payload");
    zh::require_checked_columns(self, payload);
    zh::require_frame(result_df, "result_df");
    py::object two_column = zh::imports().batch_constants.ConstraintKind().attr("TWO_COLUMN");
    if (zh::rich_compare(self.attr("kind"), two_column, Py_EQ))
        zh::require_result_column(self, result_df);
}

// No row passed the null filter: the kind's check does not run.
void no_rows_left(const py::object &self, const py::object &payload, const py::object &result_df) {
    zh::require_result_column(self, result_df);  // no check ran to create it
    // Every row dropped: most likely a column that holds nothing at all.
    if (py::len(payload) > 0) zh::warn_columns_without_values(self, payload, self.attr("columns"));
}

// The kind's compiled check, handed the rows the null filter keeps, reads
// them from the payload itself: no filtered frame is built, and the flags
// reach result_df by the payload's own labels. False, with nothing done,
// where the filtered frame is needed: a hook of Python, a null test left to
// pandas (repeated column names), or repeated row labels with rows dropped.
bool check_kept_rows(const py::object &self, const py::object &payload,
                     const py::object &result_df) {
    py::object hook = own_hook(self, "_check_violations");
    zh::RowsCheck rows_check = hook ? zh::rows_check_of(hook) : nullptr;
    if (!rows_check) return false;
    std::optional<zh::KeptRows> rows = zh::rows_with_values(payload, self.attr("columns"));
    if (!rows) return false;
    if (rows->kept == 0) {
        no_rows_left(self, payload, result_df);
        return true;
    }
    if (!rows->all() && !zh::truthy(payload.attr("index").attr("is_unique"))) return false;
    zh::require_matchable_labels(self, payload, payload, result_df);
    zh::warn_unmatched_labels(self, payload, result_df);
    // The template leaves the column as int64 0/1: the kind writes that at
    // once.
    rows->int64_flags = true;
    rows_check(self, payload, result_df, *rows);
    return true;
}

void check_violations(py::object self, py::object payload, py::object result_df) {
    require_check_inputs(self, payload, result_df);
    py::object id = self.attr("id");
    // The kinds' own checks read the kept rows of the columns they read
    // only (the other columns' rows are not copied); any other hook gets
    // the whole filtered payload.
    py::object read = read_columns(self, payload);
    if (!read || !check_kept_rows(self, payload, result_df)) {
        py::object payload_df =
            read ? zh::drop_null_rows(payload, self.attr("columns"), read)
                 : self.attr(zh::mangled(kClass, "__preprocess"))(payload);
        if (py::len(payload_df) > 0) {
            zh::require_matchable_labels(self, payload, payload_df, result_df);
            // A result frame of other rows altogether is refused before a
            // hook of Python writes a flag, as the kinds' own checks refuse it.
            if (!own_hook(self, "_check_violations"))
                zh::require_shared_labels(payload_df.attr("index"), result_df.attr("index"));
            zh::warn_unmatched_labels(self, payload, result_df);
            self.attr("_check_violations")(payload_df, result_df);
        } else {
            no_rows_left(self, payload, result_df);
        }
    }
    // Every column ends as int64 0/1.
    zh::finish_flag_column(result_df, id);
}

void from_json(py::object self, py::object json_obj) {
    py::handle constraint_kind = zh::imports().batch_constants.ConstraintKind();
    py::object get = json_obj.attr("get");
    self.attr("id") = get("id");
    self.attr("kind") = constraint_kind(get("kind"));
    self.attr("columns") = get("columns");
    self.attr("content") = get("content");
    self.attr("constraint_learned") = true;
}

}  // namespace

PYBIND11_MODULE(umberlade, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    // Imported for their side effect of being loaded with the module.
    zh::imports().pandas();

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kClass);
    c.def("__init__", &init, py::arg("self"), py::arg("name") = py::none(),
          py::arg("kind") = py::none());
    c.def("generate_id", &generate_id, py::arg("self"), docs::kGenerateId);
    c.def("learn_constraints", [](py::object) { not_implemented(); }, py::arg("self"), docs::kLearn);
    c.def(zh::mangled(kClass, "__preprocess"), &preprocess, py::arg("self"),
          py::arg("payload"));
    c.def("_check_violations", [](py::object, py::object, py::object) { not_implemented(); },
          py::arg("self"), py::arg("payload"), py::arg("result_df"), docs::kCheckHook);
    c.def("check_violations", &check_violations, py::arg("self"), py::arg("payload"),
          py::arg("result_df"), docs::kCheck);
    c.def("to_json", [](py::object) -> py::object { not_implemented(); }, py::arg("self"),
          docs::kToJson);
    c.def("from_json", &from_json, py::arg("self"), py::arg("json_obj"), docs::kFromJson);
    c.finish();
}
