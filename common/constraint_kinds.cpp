#include "constraint_kinds.hpp"

namespace zh {

namespace {
constexpr const char *kConstants = "zerin_halvo_utils.drift.batch.util.constants";
constexpr const char *kOnlineConstants = "service.core.constraints.constants";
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

py::handle online_constraint_class() {
    static py::handle cls = kept("service.core.constraints.umberlade", "DataConstraint");
    return cls;
}

py::object online_constraint_name(const char *member) {
    static py::handle names = kept(kOnlineConstants, "ConstraintName");
    return names.attr(member);
}

py::object online_constraint_kind(const char *member) {
    static py::handle kinds = kept(kOnlineConstants, "ConstraintKind");
    return kinds.attr(member);
}

void init_online_constraint(const py::object &self, const char *name_member,
                            const char *kind_member) {
    online_constraint_class().attr("__init__")(self, online_constraint_name(name_member),
                                               online_constraint_kind(kind_member));
}

void online_from_json(const py::object &self, const py::handle &json_obj) {
    online_constraint_class().attr("from_json")(self, json_obj);
}

py::dict constraint_json(const py::object &self, const py::object &columns) {
    return constraint_json(self, self.attr("name"), self.attr("kind"), columns);
}

py::dict constraint_json(const py::object &self, const py::handle &name, const py::handle &kind,
                         const py::object &columns) {
    py::dict out;
    out["name"] = name.attr("value");
    out["id"] = self.attr("id");
    out["kind"] = kind.attr("value");
    out["columns"] = columns;
    out["content"] = self.attr("content");
    return out;
}

py::object learn_single_column(const py::object &self, const py::handle &column,
                               const py::handle &training_data) {
    py::object name = column.attr("name");
    py::list columns;
    columns.append(name);
    self.attr("columns") = columns;
    return training_data[name].attr("dropna")();
}

py::object set_two_columns(const py::object &self, const py::object &source,
                           const py::object &target) {
    self.attr("source_column") = source;
    self.attr("target_column") = target;
    py::list columns;
    columns.append(source);
    columns.append(target);
    self.attr("columns") = columns;
    py::object content = self.attr("content");
    content["source_column"] = source;
    content["target_column"] = target;
    return content;
}

void read_two_columns(const py::object &self) {
    py::object get = self.attr("content").attr("get");
    self.attr("source_column") = get("source_column");
    self.attr("target_column") = get("target_column");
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
