// Explainer: the single entry point of an explanation request. It builds, once,
// the explainers that the configuration supports and runs each of them on
// every request, returning their record lists side by side.
#include "python/class_builder.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kClass = "Explainer";

constexpr const char *kExplainDoc =
    "Runs every kept explainer on the rows; returns one list per kept explainer (the LIME "
    "explainer's first), each with one record per row, in row order (an error record for a "
    "row that failed).\n\n"
    "data_rows: a pandas DataFrame of the rows to explain, with the configured feature "
    "columns (explain_config.feature_columns) and the model's output for each row: the "
    "prediction column (explain_config.prediction_column, \"prediction\" by default) and, "
    "unless the problem is a regression, the probability column "
    "(explain_config.probability_column, \"probability\" by default: the row's list of class "
    "probabilities). The contrastive explainer also reads the columns of the configured "
    "meta_fields and, when the frame has one, a \"controllable_features\" column.\n"
    "scoring_response: for the LIME explainer, a mapping of the scores the caller obtained "
    "for the perturbations of the row: \"predictions\" (a list, one predicted value per "
    "perturbation; for classification it may be left empty) and, for classification, "
    "\"probabilities\" (a list, one list of class probabilities per perturbation), for the "
    "perturbations lime's sampler draws with random state 10, perturbations_count rows and "
    "the configured training statistics, in that order (see "
    "LimeTabularExplainer.explain_data). For the contrastive explainer, the scoring function: "
    "called with a pandas DataFrame of rows (the feature columns, then the meta fields), it "
    "returns a mapping holding under the probability column the class probabilities, of "
    "shape (rows, classes), and under the prediction column the predictions, of shape "
    "(rows,), in the frame's row order. When both explainers are kept, one object serves "
    "both: a mapping that can be called.\n"
    "lime_explanation: the caller's stored LIME explanation documents, one per row, or None; "
    "only the contrastive explainer reads them (each row's controllable features).";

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
    zh::bind_own_module(m);
    m.attr("ExplainConfig") = zh::imports().explain_config.ExplainConfig();
    m.attr("LimeTabularExplainer") = zh::imports().fenmarsh.LimeTabularExplainer();
    m.attr("ContrastiveTabularExplainer") = zh::imports().dornwick.ContrastiveTabularExplainer();

    zh::ClassBuilder c(m, kClass, py::tuple(),
                       "Runs every explainer that the explanation configuration supports.");
    c.def("__init__", &init, py::arg("self"), py::arg("explain_config"));
    c.def("explain", &explain, py::arg("self"), py::arg("data_rows"), py::arg("scoring_response"),
          py::arg("lime_explanation") = py::none(), py::doc(kExplainDoc));
    c.def(zh::mangled(kClass, "__get_explainers"), &get_explainers, py::arg("self"));
    c.finish();
}
