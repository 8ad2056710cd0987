// PositiveCoefficientsRegressor: the local surrogate that the LIME explainer
// hands to the lime library when negative weights dominate a first
// explanation. A ridge regression (intercept not penalised) stated as a convex
// problem: every coefficient is the difference of a non-negative positive part
// and a non-negative negative part, and with `use_constraint` the positive
// parts must sum to at least the negative ones.
#include "pyclass.hpp"
#include "pyops.hpp"

namespace py = pybind11;

namespace {

// Python's a ** b and a >= b on arbitrary objects (the convex-modelling
// library overloads both to build expressions and constraints).
py::object power(const py::object &a, const py::object &b) {
    return zh::steal(PyNumber_Power(a.ptr(), b.ptr(), Py_None));
}
py::object greater_equal(const py::object &a, const py::object &b) {
    return zh::steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GE));
}

py::module_ cp() { return zh::import("cvxpy"); }

void init(py::object self, py::object use_constraint) {
    self.attr("coef_") = py::list();
    self.attr("intercept_") = py::none();
    self.attr("score_") = py::none();
    self.attr("use_constraint") = use_constraint;
}

// Scales row i of X and element i of y by the square root of weight i, with
// the weights on the diagonal of a sparse matrix (never an n x n dense one).
py::tuple rescale_data(py::object self, py::object X, py::object y, py::object sample_weight) {
    static py::handle np = zh::import("numpy").release();
    static py::handle dia_matrix = zh::kept("scipy.sparse", "dia_matrix");
    static py::handle safe_sparse_dot = zh::kept("sklearn.utils.extmath", "safe_sparse_dot");
    py::object n_samples = X.attr("shape")[py::int_(0)];
    py::object weights = np.attr("asarray")(sample_weight);
    if (weights.attr("ndim").cast<long>() == 0)
        weights = np.attr("full")(n_samples, weights, py::arg("dtype") = weights.attr("dtype"));
    weights = np.attr("sqrt")(weights);
    py::object sw_matrix = dia_matrix(py::make_tuple(weights, 0),
                                      py::arg("shape") = py::make_tuple(n_samples, n_samples));
    X = safe_sparse_dot(sw_matrix, X);
    y = safe_sparse_dot(sw_matrix, y);
    return py::make_tuple(X, y);
}

py::object squared_norm(const py::object &v) {
    return power(cp().attr("pnorm")(v, py::arg("p") = 2), py::int_(2));
}

// ||X (p - q) - y + b||^2: the intercept is added after the weighting.
py::object loss_fn(py::object self, py::object X, py::object y, py::object positive_coeff,
                   py::object negative_coeff, py::object intercept) {
    py::object fitted = cp().attr("matmul")(X, positive_coeff - negative_coeff);
    return squared_norm(fitted - y + intercept);
}

py::object regularizer(py::object self, py::object positive_coeff, py::object negative_coeff) {
    return squared_norm(positive_coeff - negative_coeff);
}

py::object objective_fn(py::object self, py::object X, py::object y, py::object positive_coeff,
                        py::object negative_coeff, py::object intercept, py::object alpha) {
    py::object loss = self.attr("loss_fn")(X, y, positive_coeff, negative_coeff, intercept);
    return loss + alpha * self.attr("regularizer")(positive_coeff, negative_coeff);
}

void fit(py::object self, py::object X, py::object y, py::object sample_weight) {
    static py::handle np_random_seed = zh::kept("numpy.random", "seed");
    if (!sample_weight.is_none()) {
        py::tuple scaled = self.attr("_rescale_data")(X, y, sample_weight);
        X = scaled[0];
        y = scaled[1];
    }
    np_random_seed(10);
    py::module_ cvx = cp();
    py::object m = X.attr("shape")[py::int_(1)];
    py::object positive_coeff = cvx.attr("Variable")(m, py::arg("nonneg") = true);
    py::object negative_coeff = cvx.attr("Variable")(m, py::arg("nonneg") = true);
    py::object intercept = cvx.attr("Variable")(1);
    py::object objective = cvx.attr("Minimize")(
        self.attr("objective_fn")(X, y, positive_coeff, negative_coeff, intercept));
    py::object prob;
    if (py::bool_(self.attr("use_constraint"))) {
        py::list constraints;
        constraints.append(greater_equal(cvx.attr("sum")(positive_coeff),
                                         cvx.attr("sum")(negative_coeff)));
        prob = cvx.attr("Problem")(objective, constraints);
    } else {
        prob = cvx.attr("Problem")(objective);
    }
    prob.attr("solve")();
    if (prob.attr("value").is_none())
        zh::raise(PyExc_Exception,
                  "Unable to find an optimal solution for local ridge model using CVXPY.");
    self.attr("coef_") = positive_coeff.attr("value") - negative_coeff.attr("value");
    self.attr("intercept_") = intercept.attr("value")[py::int_(0)];
}

}  // namespace

PYBIND11_MODULE(orrinsfell, m) {
    m.attr("np") = zh::import("numpy");
    m.attr("sparse") = zh::import("scipy.sparse");
    m.attr("safe_sparse_dot") = zh::import_attr("sklearn.utils.extmath", "safe_sparse_dot");
    m.attr("cp") = zh::import("cvxpy");

    zh::ClassBuilder c(m, "PositiveCoefficientsRegressor", py::tuple(),
                       "Ridge regression solved with CVXPY whose coefficients are the "
                       "difference of two non-negative parts; with use_constraint the "
                       "positive parts sum to at least the negative ones.");
    c.def("__init__", &init, py::arg("self"), py::arg("use_constraint") = true);
    c.def("_rescale_data", &rescale_data, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("sample_weight"));
    c.def("loss_fn", &loss_fn, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("positive_coeff"), py::arg("negative_coeff"), py::arg("intercept"));
    c.def("regularizer", &regularizer, py::arg("self"), py::arg("positive_coeff"),
          py::arg("negative_coeff"));
    c.def("objective_fn", &objective_fn, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("positive_coeff"), py::arg("negative_coeff"), py::arg("intercept"),
          py::arg("alpha") = 1);
    c.def("fit", &fit, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("sample_weight") = py::none());
    // lime calls score and predict after fitting; they have nothing to do.
    c.def("score", [](py::object, py::object, py::object, py::object) {}, py::arg("self"),
          py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none());
    c.def("predict", [](py::object, py::object) {}, py::arg("self"), py::arg("X"));
    c.finish();
}
