// Explainer: the single entry point of an explanation request. It builds, once,
// the explainers that the configuration supports and runs each of them on
// every request, returning their record lists side by side.
#include "python/class_builder.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kClass = "Explainer";

py::handle g_module;

void init(py::object self, py::object explain_config) {
    static const std::string get_explainers = zh::mangled(kClass, "__get_explainers");
    self.attr("explain_config") = explain_config;
    self.attr("explainers") = self.attr(get_explainers.c_str())();
}

// Both explainers are always built; those whose is_valid() is true are kept,
// LIME first.
py::list get_explainers(py::object self) {
    py::object config = self.attr("explain_config");
    py::object built[] = {zh::module_global(g_module, "LimeTabularExplainer")(config),
                          zh::module_global(g_module, "ContrastiveTabularExplainer")(config)};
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
    g_module = m;
    m.attr("ExplainConfig") = zh::import_attr(
        "zerin_halvo_utils.explainability.entity.explain_config", "ExplainConfig");
    m.attr("LimeTabularExplainer") = zh::import_attr(
        "zerin_halvo_utils.explainability.explainers.lime.fenmarsh", "LimeTabularExplainer");
    m.attr("ContrastiveTabularExplainer") = zh::import_attr(
        "zerin_halvo_utils.explainability.explainers.contrastive.dornwick",
        "ContrastiveTabularExplainer");

    zh::ClassBuilder c(m, kClass, py::tuple(),
                       "Runs every explainer that the explanation configuration supports.");
    c.def("__init__", &init, py::arg("self"), py::arg("explain_config"));
    c.def("explain", &explain, py::arg("self"), py::arg("data_rows"), py::arg("scoring_response"),
          py::arg("lime_explanation") = py::none());
    c.def(zh::mangled(kClass, "__get_explainers").c_str(), &get_explainers, py::arg("self"));
    c.finish();
}
