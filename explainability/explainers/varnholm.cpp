// BaseExplainer: the interface every explainer offers and the fixed order of
// one explanation request (initialize, then explain_data).
#include "python/class_builder.hpp"
#include "varnholm_docs.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"

#include <pybind11/eval.h>

#include <utility>

namespace py = pybind11;

namespace {

void init(py::object self, py::object explain_config) {
    self.attr("config") = explain_config;
}

// The template: prepare, then explain the rows. Both calls go through the
// instance so that the derived explainers' overrides run; nothing is caught.
py::object explain(py::object self, py::object data_rows, py::object scoring_response,
                   py::object lime_explanation) {
    self.attr("initialize")();
    return self.attr("explain_data")(py::arg("data_rows") = data_rows,
                                     py::arg("scoring_response") = scoring_response,
                                     py::arg("lime_explanation") = lime_explanation);
}

// The four hooks carry abc's abstract mark (not enforced: the class has no
// abstract metaclass, so it and subclasses that skip hooks can be built).
// The mark is an attribute of the function object, which builtin functions
// cannot hold, so the empty hooks are tiny Python functions.
py::dict make_hooks() {
    py::dict ns;
    ns["abstractmethod"] = zh::imports().abc.abstractmethod();
    py::exec(R"(
@abstractmethod
def is_supported(self):
    pass

@abstractmethod
def validate(self):
    pass

@abstractmethod
def initialize(self):
    pass

@abstractmethod
def explain_data(self, data_rows, scoring_response, lime_explanation=None):
    pass
)",
             ns);
    return ns;
}

}  // namespace

PYBIND11_MODULE(varnholm, m) {
    m.doc() = docs::kModule;
    // The configuration type the explainers are built from.
    m.attr("ExplainConfig") =
        zh::imports().explain_config.ExplainConfig();
    m.attr("abstractmethod") = zh::imports().abc.abstractmethod();

    py::dict hooks = make_hooks();
    zh::ClassBuilder c(m, "BaseExplainer", py::tuple(), docs::kBaseExplainer);
    c.def("__init__", &init, py::arg("self"), py::arg("explain_config"));
    const std::pair<const char *, const char *> hook_docs[] = {
        {"is_supported", docs::kIsSupported},
        {"validate", docs::kValidate},
        {"initialize", docs::kInitialize},
        {"explain_data", docs::kExplainData}};
    for (auto [name, doc] : hook_docs) {
        py::object fn = hooks[name];
        fn.attr("__doc__") = py::str(doc);
        fn.attr("__module__") = m.attr("__name__");
        fn.attr("__qualname__") = py::str("BaseExplainer.") + py::str(name);
        c.attr(name, fn);
    }
    c.def("explain", &explain, py::arg("self"), py::arg("data_rows"),
          py::arg("scoring_response"), py::arg("lime_explanation") = py::none(), docs::kExplain);
    c.finish();
}
