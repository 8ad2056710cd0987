// DataConstraint: the base of every batch constraint kind, with the template
// violation check and the common part of the constraint JSON.
#include "umberlade_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "checks/payload_warnings.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "values/frames.hpp"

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
// columns (payload.dropna(subset=columns), with the null test done natively).
py::object preprocess(py::object self, py::object payload) {
    return zh::drop_null_rows(payload, self.attr("columns"));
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

void check_violations(py::object self, py::object payload, py::object result_df) {
    require_check_inputs(self, payload, result_df);
    const char *preprocess_name = zh::mangled(kClass, "__preprocess");
    py::object payload_df = self.attr(preprocess_name)(payload);
    if (py::len(payload_df) > 0) {
        zh::require_matchable_labels(self, payload, payload_df, result_df);
        self.attr("_check_violations")(payload_df, result_df);
    } else {
        zh::require_result_column(self, result_df);  // no check ran to create it
        // Every row dropped: most likely a column that holds nothing at all.
        if (py::len(payload) > 0) zh::warn_columns_without_values(self, payload, self.attr("columns"));
    }
    py::object id = self.attr("id");
    result_df[id] = result_df[id].attr("astype")("int64");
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
