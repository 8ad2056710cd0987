// CustomRandomSearch: scikit-learn's randomized search, evaluating the sampled
// settings one at a time so that each is followed by a progress report and a
// chance for the caller to stop the search.
#include "calvesta_docs.hpp"
#include "calvesta.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"

#include <pybind11/eval.h>

namespace calvesta {

namespace {

// Takes every argument of the Python __init__ in kInitSource. The search's own values are stored
// on the instance before the base constructor runs, so run_search can read them from self later.
void search_init(py::object self, py::object estimator, py::object param_distributions,
                 py::object progress_bar, py::object callback, py::object n_iter,
                 py::object scoring, py::object n_jobs, py::object refit, py::object cv,
                 py::object verbose, py::object pre_dispatch, py::object random_state,
                 py::object error_score, py::object return_train_score, py::object model_stage) {
    // Stored as given and read by the search: a text is refused here already.
    zh::refuse_text_flag(progress_bar, "progress_bar");
    // The RandomizedSearchCV class itself: its __init__ is called unbound, with this instance as
    // self.
    py::handle base = zh::imports().sklearn_model_selection.RandomizedSearchCV();
    self.attr("param_distributions") = param_distributions;
    self.attr("n_iter") = n_iter;
    self.attr("random_state") = random_state;
    self.attr("progress_bar") = progress_bar;
    self.attr("callback") = callback;
    self.attr("model_stage") = model_stage;
    // progress_bar, callback and model_stage are not passed on, because the base constructor has
    // no such parameters.
    base.attr("__init__")(self, py::arg("estimator") = estimator,
                          py::arg("param_distributions") = self.attr("param_distributions"),
                          py::arg("n_iter") = self.attr("n_iter"),
                          py::arg("random_state") = self.attr("random_state"),
                          py::arg("scoring") = scoring, py::arg("n_jobs") = n_jobs,
                          py::arg("refit") = refit, py::arg("cv") = cv,
                          py::arg("verbose") = verbose, py::arg("pre_dispatch") = pre_dispatch,
                          py::arg("error_score") = error_score,
                          py::arg("return_train_score") = return_train_score);
}

// Called once by the base's fit with its candidate evaluator.
void run_search(py::object self, py::object evaluate_candidates) {
    py::handle parameter_sampler = zh::imports().sklearn_model_selection.ParameterSampler();
    py::handle now = zh::imports().time.time();
    // Taken into a list so the number of settings is known before any is evaluated. For example,
    // param_distributions of lists with only 4 combinations and n_iter 10 give 4 settings.
    py::list settings(parameter_sampler(self.attr("param_distributions"), self.attr("n_iter"),
                                        py::arg("random_state") = self.attr("random_state")));
    // The bar's total and the callback's progress_total_count both use the sampled count, not
    // n_iter.
    const py::ssize_t total = py::len(settings);
    // The bar writes to sys.stdout; whether it shows depends on progress_truth of the stored
    // progress_bar.
    zh::Progress bar(zh::imports().sys().attr("stdout"), total, "Optimising Drift Detection Model...",
                     "models", progress_truth(self.attr("progress_bar")));
    py::object callback = self.attr("callback");
    py::object stage = self.attr("model_stage");
    py::ssize_t step = 0;
    for (py::handle setting : settings) {
        // Milliseconds since the epoch, taken before this setting runs; time() 1.5 gives 1500.0.
        double start_time = now().cast<double>() * 1000.0;
        py::list one;
        one.append(setting);
        // A one-item list makes the base evaluate a single setting per call, so results build up
        // one setting at a time.
        evaluate_candidates(one);
        ++step;
        bar.update(1);
        // Without a truthy callback, every sampled setting is evaluated.
        if (!truthy(callback)) continue;
        // The callback receives the stored model_stage, the 1-based count of settings done, the
        // total and this setting's start time.
        py::object answer = callback(stage, py::arg("progress_step") = step,
                                     py::arg("progress_total_count") = total,
                                     py::arg("start_time") = start_time);
        // A truthy answer ends the search early; the settings already evaluated stay in the
        // results.
        if (truthy(answer)) break;
    }
    bar.close();
}

// The constructor is a Python function so that scikit-learn can read its
// signature (parameter listing, cloning, the estimator's text form).
constexpr const char *kInitSource = R"(
def __init__(self, estimator, param_distributions, progress_bar=True, callback=None,
             n_iter=10, scoring=None, n_jobs=None, refit=True, cv=None, verbose=0,
             pre_dispatch="2*n_jobs", random_state=None, error_score="raise",
             return_train_score=False, model_stage=None):
    _search_init(self, estimator, param_distributions, progress_bar, callback, n_iter,
                 scoring, n_jobs, refit, cv, verbose, pre_dispatch, random_state,
                 error_score, return_train_score, model_stage)

__init__.__qualname__ = "CustomRandomSearch.__init__"
)";

}  // namespace

// Builds the class once, when the module is set up.
py::object make_custom_random_search(py::module_ &m) {
    py::dict scope;
    scope["__name__"] = m.attr("__name__");
    scope["__builtins__"] = zh::imports().builtins();
    scope["_search_init"] = py::cpp_function(&search_init, py::name("_search_init"));
    // Defines __init__ in scope, where _search_init is a global of that function.
    py::exec(kInitSource, scope);

    zh::ClassBuilder search(
        m, "CustomRandomSearch",
        py::make_tuple(zh::imports().sklearn_model_selection.RandomizedSearchCV()), docs::kSearch);
    // Names the two constructor arguments that have no default.
    search.attr("_required_parameters", py::list(py::make_tuple("estimator", "param_distributions")));
    search.attr("__init__", scope["__init__"]);
    // Replaces the base's _run_search hook, which the base fit calls with its candidate evaluator.
    search.def("_run_search", &run_search, py::arg("self"), py::arg("evaluate_candidates"));
    return search.finish();
}

}  // namespace calvesta
