// Explainer: the single entry point of an explanation request. It builds, once,
// the explainers that the configuration supports and runs each of them on
// every request, returning their record lists side by side.
#include "explainer_docs.hpp"
#include "python/class_builder.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kClass = "Explainer";

void init(py::object self, py::object explain_config) {
    const char *get_explainers = zh::mangled(kClass, "__get_explainers");
    self.attr("explain_config") = explain_config;
    self.attr("explainers") = self.attr(get_explainers)();
}

// Both explainers are always built; those whose is_valid() is true are kept,
// LIME first.
py::list get_explainers(py::object self) {
    py::object config = self.attr("explain_config");
    py::object built[] = {zh::own_global("LimeTabularExplainer")(config),
                          zh::own_global("ContrastiveTabularExplainer")(config)};
    py::list kept;
    for (auto &explainer : built) {
        if (zh::truthy(explainer.attr("is_valid")())) kept.append(explainer);
    }
    return kept;
}

// One element per kept explainer: that explainer's list of row records.
py::list explain(py::object self, py::object data_rows, py::object scoring_response,
                 py::object lime_explanation) {
    py::list result;
    for (py::handle explainer : self.attr("explainers"))
        result.append(explainer.attr("explain")(data_rows, scoring_response,
                                                py::arg("lime_explanation") = lime_explanation));
    return result;
}

}  // namespace

PYBIND11_MODULE(explainer, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    m.attr("ExplainConfig") = zh::imports().explain_config.ExplainConfig();
    m.attr("LimeTabularExplainer") = zh::imports().fenmarsh.LimeTabularExplainer();
    m.attr("ContrastiveTabularExplainer") = zh::imports().dornwick.ContrastiveTabularExplainer();

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kExplainer);
    c.def("__init__", &init, py::arg("self"), py::arg("explain_config"));
    c.def("explain", &explain, py::arg("self"), py::arg("data_rows"), py::arg("scoring_response"),
          py::arg("lime_explanation") = py::none(), docs::kExplain);
    c.def(zh::mangled(kClass, "__get_explainers"), &get_explainers, py::arg("self"));
    c.finish();
}
