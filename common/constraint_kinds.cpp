#include "constraint_kinds.hpp"

namespace zh {

namespace {
constexpr const char *kConstants = "zerin_halvo_utils.drift.batch.util.constants";
}

py::handle data_constraint_class() {
    static py::handle cls =
        kept("zerin_halvo_utils.drift.batch.constraints.umberlade", "DataConstraint");
    return cls;
}

void init_data_constraint(const py::object &self, const char *name_member,
                          const char *kind_member) {
    static py::handle names = kept(kConstants, "ConstraintName");
    static py::handle kinds = kept(kConstants, "ConstraintKind");
    data_constraint_class().attr("__init__")(self, names.attr(name_member),
                                             kinds.attr(kind_member));
}

void base_from_json(const py::object &self, const py::handle &json_obj) {
    data_constraint_class().attr("from_json")(self, json_obj);
}

py::dict constraint_json(const py::object &self, const py::object &columns) {
    py::dict out;
    out["name"] = self.attr("name").attr("value");
    out["id"] = self.attr("id");
    out["kind"] = self.attr("kind").attr("value");
    out["columns"] = columns;
    out["content"] = self.attr("content");
    return out;
}

py::object spark_col(const py::handle &name) {
    static py::handle col = kept("pyspark.sql.functions", "col");
    std::string text = py::str(name).cast<std::string>();
    std::string quoted = "`";
    for (char ch : text) {
        if (ch == '`') quoted += '`';
        quoted += ch;
    }
    quoted += '`';
    return col(quoted);
}

}  // namespace zh
