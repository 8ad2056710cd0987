// DataConstraintSet: the online constraint set. It holds the columns of one
// training dataset and the constraints learned from it, each in the order of
// its first addition, and converts itself to and from its versioned JSON form.
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/imports.hpp"

#include <string>

namespace py = pybind11;

namespace {

constexpr const char *kVersion = "0.04";

// The classes and enumerations the set works with, imported with the module.
struct Imports {
    py::handle ordered_dict;
    py::handle cat_cat_distribution;
    py::handle categorical_distribution;
    py::handle cat_num_distribution;
    py::handle cat_num_range;
    py::handle data_column;
    py::handle column_type;
    py::handle constraint_kind;
    py::handle constraint_name;
    py::handle numeric_distribution;
    py::handle numeric_range;
};

Imports &imports() {
    static Imports *kept = new Imports();
    return *kept;
}

void load_imports() {
    Imports &i = imports();
    i.ordered_dict = zh::kept("collections", "OrderedDict");
    i.cat_cat_distribution = zh::kept("service.core.constraints.mirrowen", "CatCatDistributionConstraint");
    i.categorical_distribution =
        zh::kept("service.core.constraints.sallowmere", "CategoricalDistributionConstraint");
    i.cat_num_distribution = zh::kept("service.core.constraints.pellardine",
                                      "CategoricalNumericDistributionConstraint");
    i.cat_num_range =
        zh::kept("service.core.constraints.lorvane", "CategoricalNumericRangeConstraint");
    i.data_column = zh::kept("service.core.constraints.column", "DataColumn");
    i.column_type = zh::kept("service.core.constraints.constants", "ColumnType");
    i.constraint_kind = zh::kept("service.core.constraints.constants", "ConstraintKind");
    i.constraint_name = zh::kept("service.core.constraints.constants", "ConstraintName");
    i.numeric_distribution =
        zh::kept("service.core.constraints.tivernon", "NumericDistributionConstraint");
    i.numeric_range = zh::kept("service.core.constraints.rostabel", "NumericRangeConstraint");
}

void init(py::object self) {
    self.attr("version") = py::str(kVersion);
    self.attr("columns") = imports().ordered_dict();
    self.attr("constraints") = imports().ordered_dict();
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
    py::object wanted = imports().constraint_kind.attr(member);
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
    const Imports &i = imports();
    py::handle names = i.constraint_name;
    const std::pair<const char *, py::handle> table[] = {
        {"TIVERNON", i.numeric_distribution},
        {"ROSTABEL", i.numeric_range},
        {"SALLOWMERE", i.categorical_distribution},
        {"CAT_CAT_DISTRIBUTION_CONSTRAINT", i.cat_cat_distribution},
        {"CAT_NUM_DISTRIBUTION_CONSTRAINT", i.cat_num_distribution},
        {"CAT_NUM_RANGE_CONSTRAINT", i.cat_num_range},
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

// Adds to what the set holds; all columns are read before any constraint.
void from_json(py::object self, py::object json_obj) {
    const Imports &i = imports();
    py::object get = json_obj.attr("get");
    self.attr("version") = get("version");

    py::object add_cl_bound = self.attr("add_cl");
    size_t k = 0;
    for (py::handle entry : get("columns", py::list())) {
        py::object entry_get = ::entry_get(entry, "columns", k++);
        py::object name = entry_get("name");
        py::object dtype = i.column_type(entry_get("dtype"));
        py::object column = i.data_column(name, dtype);
        column.attr("from_json")(entry);
        add_cl_bound(column);
    }

    py::object add_ctr_bound = self.attr("add_ctr");
    k = 0;
    for (py::handle entry : get("constraints", py::list())) {
        py::object member = i.constraint_name(::entry_get(entry, "constraints", k++)("name"));
        py::object cls = constraint_class(member);
        if (cls.is_none()) continue;
        py::object constraint = cls();
        constraint.attr("from_json")(entry);
        add_ctr_bound(constraint);
    }
}

}  // namespace

PYBIND11_MODULE(entity, m) {
    load_imports();
    zh::ClassBuilder c(m, "DataConstraintSet", py::tuple(),
                       "This holds all statistical data constraints of a structured dataset.\n"
                       "The constraints are instances of DataConstraint.\n"
                       "It also holds information of all the columns in the dataset.");
    c.def("__init__", &init, py::arg("self"));
    c.def("add_cl", &add_cl, py::arg("self"), py::arg("cl"));
    c.def("del_cl", &del_cl, py::arg("self"), py::arg("name"));
    c.def("add_ctr", &add_ctr, py::arg("self"), py::arg("ct"));
    c.def("del_ctr", &del_ctr, py::arg("self"), py::arg("id"));
    c.def("single_column_constraints",
          [](py::object self) { return constraints_of_kind(self, "SINGLE_COLUMN"); },
          py::arg("self"));
    c.def("two_column_constraints",
          [](py::object self) { return constraints_of_kind(self, "TWO_COLUMN"); },
          py::arg("self"));
    c.def("to_json", &to_json, py::arg("self"));
    c.def("from_json", &from_json, py::arg("self"), py::arg("json_obj"));
    c.finish();
}
