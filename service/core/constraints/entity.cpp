// DataConstraintSet: the online constraint set. It holds the columns of one
// training dataset and the constraints learned from it, each in the order of
// its first addition, and converts itself to and from its versioned JSON form.
#include "entity_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "values/values.hpp"

#include <string>

namespace py = pybind11;

namespace {

constexpr const char *kVersion = "0.04";

// The classes and enumerations the set works with, imported with the module.
void load_imports() {
    zh::ImportCache &i = zh::imports();
    i.collections.OrderedDict();
    i.online_mirrowen.CatCatDistributionConstraint();
    i.online_sallowmere.CategoricalDistributionConstraint();
    i.online_pellardine.CategoricalNumericDistributionConstraint();
    i.online_lorvane.CategoricalNumericRangeConstraint();
    i.online_column.DataColumn();
    i.online_constants.ColumnType();
    i.online_constants.ConstraintKind();
    i.online_constants.ConstraintName();
    i.online_tivernon.NumericDistributionConstraint();
    i.online_rostabel.NumericRangeConstraint();
}

void init(py::object self) {
    self.attr("version") = py::str(kVersion);
    py::handle ordered_dict = zh::imports().collections.OrderedDict();
    self.attr("columns") = ordered_dict();
    self.attr("constraints") = ordered_dict();
}

void add_cl(py::object self, py::object cl) {
    self.attr("columns")[cl.attr("name")] = cl;
}

void del_cl(py::object self, py::object name) {
    self.attr("columns").attr("__delitem__")(name);
}

// Only learned constraints enter the set; the id of any other is never read.
void add_ctr(py::object self, py::object ct) {
    py::object learned = ct.attr("constraint_learned");
    if (!zh::check(PyObject_IsTrue(learned.ptr()))) return;
    self.attr("constraints")[ct.attr("id")] = ct;
}

void del_ctr(py::object self, py::object id) {
    self.attr("constraints").attr("__delitem__")(id);
}

// The constraints whose kind is the very member `kind`, in the set's order.
py::list constraints_of_kind(py::object self, const char *member) {
    py::object wanted = zh::imports().online_constants.ConstraintKind().attr(member);
    py::list out;
    for (py::handle ct : self.attr("constraints").attr("values")()) {
        if (py::object(ct.attr("kind")).is(wanted)) out.append(ct);
    }
    return out;
}

py::dict to_json(py::object self) {
    py::dict out;
    out["version"] = self.attr("version");
    py::list columns;
    for (py::handle cl : self.attr("columns").attr("values")()) columns.append(cl.attr("to_json")());
    out["columns"] = columns;
    py::list constraints;
    for (py::handle ct : self.attr("constraints").attr("values")())
        constraints.append(ct.attr("to_json")());
    out["constraints"] = constraints;
    return out;
}

// The class that reads a constraint entry, chosen by its name member, or
// None for a name without a class here.
py::object constraint_class(const py::handle &member) {
    zh::ImportCache &i = zh::imports();
    py::handle names = i.online_constants.ConstraintName();
    const std::pair<const char *, py::handle> table[] = {
        {"TIVERNON", i.online_tivernon.NumericDistributionConstraint()},
        {"ROSTABEL", i.online_rostabel.NumericRangeConstraint()},
        {"SALLOWMERE", i.online_sallowmere.CategoricalDistributionConstraint()},
        {"CAT_CAT_DISTRIBUTION_CONSTRAINT", i.online_mirrowen.CatCatDistributionConstraint()},
        {"CAT_NUM_DISTRIBUTION_CONSTRAINT",
         i.online_pellardine.CategoricalNumericDistributionConstraint()},
        {"CAT_NUM_RANGE_CONSTRAINT", i.online_lorvane.CategoricalNumericRangeConstraint()},
    };
    for (const auto &[name, cls] : table) {
        if (member.is(py::object(names.attr(name)))) return py::reinterpret_borrow<py::object>(cls);
    }
    return py::none();
}

// entry.get of item k of the list under `list`; an entry without it (not a
// dictionary) is an AttributeError naming the list and the item.
py::object entry_get(const py::handle &entry, const char *list, size_t k) {
    PyObject *get = PyObject_GetAttrString(entry.ptr(), "get");
    if (!get) {
        zh::clear_expected(PyExc_AttributeError);
        zh::raise(PyExc_AttributeError, std::string("constraint set: '") + list + "' item " +
                                            std::to_string(k) + " must be a dictionary, not " +
                                            Py_TYPE(entry.ptr())->tp_name);
    }
    return zh::steal(get);
}

// The set's JSON is a tree of dictionaries, not its text: anything without a
// lookup by key is refused naming the argument (the text with how to parse
// it), with the AttributeError callers know from the missing lookup.
void require_json_tree(const py::object &json_obj) {
    if (py::hasattr(json_obj, "get")) return;
    std::string hint = PyUnicode_Check(json_obj.ptr()) || PyBytes_Check(json_obj.ptr())
                           ? " (parse the text first: json.loads)"
                           : "";
    zh::raise(PyExc_AttributeError,
              "json_obj must be the constraint set's JSON as a dictionary; got " +
                                   std::string(Py_TYPE(json_obj.ptr())->tp_name) + hint);
}

// The id a read constraint is kept under: a hashable value, for the kinds
// whose own reading does not refuse another (TypeError "constraint set:
// 'constraints' item 3: its 'id' must be a hashable value (the constraint id
// text), not list"). A constraint that stays out of the set is not asked.
void require_set_key(const py::object &constraint, size_t k) {
    if (!zh::truthy(constraint.attr("constraint_learned"))) return;
    py::object id = constraint.attr("id");
    if (zh::try_hash(id)) return;
    zh::raise(PyExc_TypeError, "constraint set: 'constraints' item " + std::to_string(k) +
                                   ": its 'id' must be " + zh::kStoredIdForm + ", not " +
                                   zh::type_name(id));
}

// Adds to what the set holds; all columns are read before any constraint.
void from_json(py::object self, py::object json_obj) {
    require_json_tree(json_obj);
    zh::ImportCache &i = zh::imports();
    py::handle column_type = i.online_constants.ColumnType();
    py::handle data_column = i.online_column.DataColumn();
    py::handle constraint_name = i.online_constants.ConstraintName();
    py::object get = json_obj.attr("get");
    self.attr("version") = get("version");

    py::object add_cl_bound = self.attr("add_cl");
    size_t k = 0;
    for (py::handle entry : get("columns", py::list())) {
        py::object entry_get = ::entry_get(entry, "columns", k++);
        py::object name = entry_get("name");
        py::object dtype = column_type(entry_get("dtype"));
        py::object column = data_column(name, dtype);
        column.attr("from_json")(entry);
        add_cl_bound(column);
    }

    py::object add_ctr_bound = self.attr("add_ctr");
    k = 0;
    for (py::handle entry : get("constraints", py::list())) {
        py::object member = constraint_name(::entry_get(entry, "constraints", k++)("name"));
        py::object cls = constraint_class(member);
        if (cls.is_none()) continue;
        py::object constraint = cls();
        constraint.attr("from_json")(entry);
        require_set_key(constraint, k - 1);
        add_ctr_bound(constraint);
    }
}

}  // namespace

PYBIND11_MODULE(entity, m) {
    m.doc() = docs::kModule;
    load_imports();
    zh::ClassBuilder c(m, "DataConstraintSet", py::tuple(), docs::kClass);
    c.def("__init__", &init, py::arg("self"));
    c.def("add_cl", &add_cl, py::arg("self"), py::arg("cl"), docs::kAddCl);
    c.def("del_cl", &del_cl, py::arg("self"), py::arg("name"), docs::kDelCl);
    c.def("add_ctr", &add_ctr, py::arg("self"), py::arg("ct"), docs::kAddCtr);
    c.def("del_ctr", &del_ctr, py::arg("self"), py::arg("id"), docs::kDelCtr);
    c.def("single_column_constraints",
          [](py::object self) { return constraints_of_kind(self, "SINGLE_COLUMN"); },
          py::arg("self"), docs::kSingle);
    c.def("two_column_constraints",
          [](py::object self) { return constraints_of_kind(self, "TWO_COLUMN"); },
          py::arg("self"), docs::kTwo);
    c.def("to_json", &to_json, py::arg("self"), docs::kToJson);
    c.def("from_json", &from_json, py::arg("self"), py::arg("json_obj"), docs::kFromJson);
    c.finish();
    // The one rule of the keys learned constraints store, for the kinds
    // learned outside the library too.
    zh::def_function(m, "stored_key", [](py::object value) { return zh::stored_key(value); },
                     py::arg("value"), docs::kStoredKey);
}
