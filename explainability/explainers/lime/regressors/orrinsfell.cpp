// PositiveCoefficientsRegressor: the local surrogate that the LIME explainer
// hands to the lime library when negative weights dominate a first
// explanation. A ridge regression (intercept not penalised) stated as a convex
// problem: every coefficient is the difference of a non-negative positive part
// and a non-negative negative part, and with `use_constraint` the positive
// parts must sum to at least the negative ones.
//
// Two ways to a fit:
// - Through the hooks (`objective_fn`, `loss_fn`, `regularizer`): a problem
//   built from the data for this fit alone. Used whenever a subclass or the
//   instance replaces one of the hooks, and for data that is not a dense
//   numeric array (sparse matrices, frames).
// - Reduced: with the class's own hooks, the objective
//       ||X c - y + b||^2 + ||c||^2      (X, y already weighted)
//   is a quadratic in z = [c; b] whose (m + 1) x (m + 1) normal matrix and
//   right-hand side are summed natively over the rows; its Cholesky factor R
//   and r (see `reduced_data`) give ||R z - r||^2, the same objective up to a
//   constant, so the same optimum comes from a problem of m + 1 rows instead
//   of n. The problem minimises ||R z - r|| itself, not its square: the same
//   minimiser, and the solver's tolerance on the norm holds the coefficients
//   closer to the optimum than a tolerance on the square does. R and r enter
//   as cvxpy parameters, so one problem per (columns, constraint) is compiled
//   once and re-solved for every later fit of that shape, by any instance
//   (the LIME explainer builds a new regressor per row). The compiled
//   problems live in a short most-recently-used list; a problem is taken out
//   of the list while it is being solved, so nested fits never share one.
//
// Fits on several threads (an explainer per thread) take turns at cvxpy:
// cvxpy keeps module-global state while it analyses and solves a problem (the
// flag of its DPP scope, under which a parameter counts as not constant), so a
// problem with parameters built on one thread while another one solves is
// refused as not DCP or judged wrongly. One lock for the process covers
// cvxpy's own work only: building the kept problems, which hold parameters,
// and every solve. The hooks (`objective_fn`, `loss_fn`, `regularizer`,
// `_rescale_data`) run outside it, so a hook may wait for a fit on another
// thread; the problems they state hold no parameters. A forked child starts
// with a new lock (os.register_at_fork), whichever thread held the parent's.
// At interpreter exit, solves under way on daemon threads run on to their end
// before the interpreter ends those threads (a solver's own frames may end
// the process when the thread is ended inside them); later ones never start,
// and a thread stopped so holds no turn (python/thread_exit.hpp).
#include "orrinsfell_docs.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/thread_exit.hpp"
#include "values/dtypes.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Problems wider than this are built per fit: the parameter-to-data map of a
// compiled problem grows with the square of the columns, and past this size
// compiling it costs more than it saves.
constexpr py::ssize_t kMaxCachedColumns = 64;
// Compiled problems kept: one per (columns, constraint), most recently used
// first. A LIME configuration fits with at most its features count of
// columns, so a few shapes recur; each problem holds O(columns^2) numbers.
constexpr py::ssize_t kMaxCachedProblems = 16;

// Python's a ** b and a >= b on arbitrary objects (the convex-modelling
// library overloads both to build expressions and constraints).
py::object power(const py::object &a, const py::object &b) {
    return zh::steal(PyNumber_Power(a.ptr(), b.ptr(), Py_None));
}
py::object greater_equal(const py::object &a, const py::object &b) {
    return zh::steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GE));
}

std::string type_name(const py::handle &value) { return Py_TYPE(value.ptr())->tp_name; }

// ---------------------------------------------------------------------------
// Argument checks: X, y and sample_weight are read together, so their shapes
// are checked together before anything reads them.
// ---------------------------------------------------------------------------

// X.shape as (rows, columns); X is a 2-D array, sparse matrix or frame with at
// least one row and one column.
std::pair<py::ssize_t, py::ssize_t> matrix_shape(const py::handle &X) {
    py::object shape =
        py::reinterpret_steal<py::object>(PyObject_GetAttrString(X.ptr(), "shape"));
    if (!shape) {
        zh::clear_expected(PyExc_AttributeError);
        zh::raise(PyExc_TypeError,
                  "X must be a 2-D array or sparse matrix of shape (n_samples, n_features), "
                  "not " + type_name(X) + ".");
    }
    if (!PyTuple_Check(shape.ptr()) || PyTuple_GET_SIZE(shape.ptr()) != 2)
        zh::raise(PyExc_ValueError,
                  "X must be 2-D, of shape (n_samples, n_features); got shape " +
                      zh::str_of(shape) + ".");
    py::ssize_t dims[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        py::object extent = zh::borrow(PyTuple_GET_ITEM(shape.ptr(), k));
        dims[k] = zh::check_value(PyNumber_AsSsize_t(extent.ptr(), PyExc_OverflowError));
    }
    if (dims[0] < 1 || dims[1] < 1)
        zh::raise(PyExc_ValueError,
                  "X must have at least one row and one column; got shape " +
                      zh::str_of(shape) + ".");
    return {dims[0], dims[1]};
}

py::tuple shape_of(const py::handle &value) {
    py::handle np_shape = zh::imports().numpy.shape();
    return py::tuple(np_shape(value));
}

bool shape_is(const py::tuple &shape, std::initializer_list<py::ssize_t> dims) {
    if (static_cast<size_t>(shape.size()) != dims.size()) return false;
    size_t k = 0;
    for (py::ssize_t d : dims) {
        py::object extent = shape[k++];
        if (zh::check_value(PyNumber_AsSsize_t(extent.ptr(), PyExc_OverflowError)) != d)
            return false;
    }
    return true;
}

// A numpy array of bool, integer or floating-point numbers.
bool is_numeric_array(const py::handle &value) {
    if (!py::isinstance<py::array>(value)) return false;
    char kind = py::reinterpret_borrow<py::array>(value).dtype().kind();
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
}

// The elements of a numeric array as doubles, C order (a copy only when the
// array is not already a C-contiguous float64 array).
py::array_t<double> as_doubles(const py::handle &array) {
    return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
}

std::string position_text(py::ssize_t index, py::ssize_t columns) {
    if (columns <= 1) return "at position " + std::to_string(index);
    return "in row " + std::to_string(index / columns) + ", column " +
           std::to_string(index % columns);
}

// Every element finite (and, for weights, not negative).
void require_finite(const py::array_t<double> &values, const char *name, bool non_negative,
                    py::ssize_t columns) {
    const double *v = values.data();
    py::ssize_t size = values.size();
    for (py::ssize_t i = 0; i < size; ++i) {
        if (!std::isfinite(v[i]))
            zh::raise(PyExc_ValueError, std::string(name) + " must hold finite numbers; found " +
                                            zh::float_repr(v[i]) + " " +
                                            position_text(i, columns) + ".");
        if (non_negative && v[i] < 0)
            zh::raise(PyExc_ValueError,
                      std::string(name) + " must hold non-negative numbers; found " +
                          zh::float_repr(v[i]) + " " + position_text(i, columns) + ".");
    }
}

void check_values(const py::handle &value, const char *name, bool non_negative,
                  py::ssize_t columns) {
    if (is_numeric_array(value)) require_finite(as_doubles(value), name, non_negative, columns);
}

// X of n rows and m columns, y of n values, sample_weight None, a number or n
// numbers: anything else is refused with an error naming the argument.
std::pair<py::ssize_t, py::ssize_t> check_arguments(const py::handle &X, const py::handle &y,
                                                    const py::handle &sample_weight) {
    auto [n, m] = matrix_shape(X);
    py::tuple y_shape = shape_of(y);
    if (!shape_is(y_shape, {n}))
        zh::raise(PyExc_ValueError, "y must be a vector of " + std::to_string(n) +
                                        " values, one per row of X; got shape " +
                                        zh::str_of(y_shape) + ".");
    if (py::isinstance<py::array>(X)) check_values(X, "X", false, m);
    check_values(zh::imports().numpy().attr("asarray")(y), "y", false, 1);
    if (sample_weight.is_none()) return {n, m};
    py::tuple w_shape = shape_of(sample_weight);
    if (!shape_is(w_shape, {}) && !shape_is(w_shape, {n}))
        zh::raise(PyExc_ValueError, "sample_weight must be a number or a vector of " +
                                        std::to_string(n) +
                                        " values, one per row of X; got shape " +
                                        zh::str_of(w_shape) + ".");
    py::object weights = zh::imports().numpy().attr("asarray")(sample_weight);
    if (!is_numeric_array(weights))
        zh::raise(PyExc_TypeError, "sample_weight must hold numbers; got values of dtype " +
                                       zh::str_of(weights.attr("dtype")) + ".");
    check_values(weights, "sample_weight", true, 1);
    return {n, m};
}

// ---------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------

void init(py::object self, py::object use_constraint) {
    zh::flag_truth(use_constraint, "use_constraint");  // a text is refused; kept as given
    self.attr("coef_") = py::list();
    self.attr("intercept_") = py::none();
    self.attr("score_") = py::none();
    self.attr("use_constraint") = use_constraint;
}

// Scales row i of X and element i of y by the square root of weight i, with
// the weights on the diagonal of a sparse matrix (never an n x n dense one).
py::tuple rescale_data(py::object self, py::object X, py::object y, py::object sample_weight) {
    py::handle dia_matrix = zh::imports().scipy_sparse.dia_matrix();
    py::handle safe_sparse_dot = zh::imports().sklearn_extmath.safe_sparse_dot();
    if (sample_weight.is_none())
        zh::raise(PyExc_TypeError, "sample_weight must be a number or a vector of numbers, "
                                   "not None.");
    py::ssize_t n = check_arguments(X, y, sample_weight).first;
    py::object n_samples = py::int_(n);
    py::object weights = zh::imports().numpy().attr("asarray")(sample_weight);
    if (zh::rich_compare(weights.attr("ndim"), py::int_(0), Py_EQ))
        weights = zh::imports().numpy().attr("full")(n_samples, weights, py::arg("dtype") = weights.attr("dtype"));
    weights = zh::imports().numpy().attr("sqrt")(weights);
    py::object sw_matrix = dia_matrix(py::make_tuple(weights, 0),
                                      py::arg("shape") = py::make_tuple(n_samples, n_samples));
    X = safe_sparse_dot(sw_matrix, X);
    y = safe_sparse_dot(sw_matrix, y);
    return py::make_tuple(X, y);
}

py::object squared_norm(const py::object &v) {
    return power(zh::imports().cvxpy().attr("pnorm")(v, py::arg("p") = 2), py::int_(2));
}

py::object numpy_columns(const py::object &value, const char *name);

// ||X (p - q) - y + b||^2: the intercept is added after the weighting. X and
// y are read as the fit reads them (a pandas nullable column's missing value
// as NaN), whoever calls the hook.
py::object loss_fn(py::object self, py::object X, py::object y, py::object positive_coeff,
                   py::object negative_coeff, py::object intercept) {
    X = numpy_columns(X, "X");
    y = numpy_columns(y, "y");
    py::object fitted = zh::imports().cvxpy().attr("matmul")(X, positive_coeff - negative_coeff);
    return squared_norm(fitted - y + intercept);
}

py::object regularizer(py::object self, py::object positive_coeff, py::object negative_coeff) {
    return squared_norm(positive_coeff - negative_coeff);
}

// One of the instance's hooks, caller code when a subclass or the instance
// replaces it: it may wait long (for a fit on another thread, say).
py::object call_hook(const py::object &self, const char *name, const py::tuple &args) {
    return self.attr(name)(*args);
}

py::object objective_fn(py::object self, py::object X, py::object y, py::object positive_coeff,
                        py::object negative_coeff, py::object intercept, py::object alpha) {
    py::object loss = call_hook(self, "loss_fn",
                                py::make_tuple(X, y, positive_coeff, negative_coeff, intercept));
    py::object penalty =
        call_hook(self, "regularizer", py::make_tuple(positive_coeff, negative_coeff));
    return loss + alpha * penalty;
}

// The functions behind the class's own hooks are kept with the module's own
// objects under the hook's name when the class is built; `uses_own(self,
// name)` tells whether `self.name` is still the class's own (not replaced by
// a subclass or on the instance).
constexpr const char *kOwnHooks[] = {"_rescale_data", "loss_fn", "regularizer", "objective_fn"};

bool uses_own(const py::object &self, const char *name) {
    py::handle function = zh::own(name);
    py::object bound = self.attr(name);
    return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == function.ptr() &&
           PyMethod_GET_SELF(bound.ptr()) == self.ptr();
}

bool own_objective(const py::object &self) {
    return uses_own(self, "objective_fn") && uses_own(self, "loss_fn") &&
           uses_own(self, "regularizer");
}

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

// The turn of one thread at cvxpy, held for its scope. The lock is a Python
// lock, waited for with the GIL released (an interrupt of the main thread ends
// the wait); it is released on every way out.
constexpr const char *kCvxpyLock = "cvxpy lock";

class CvxpyTurn {
public:
    CvxpyTurn() : lock_(py::reinterpret_borrow<py::object>(zh::own(kCvxpyLock))) {
        lock_.attr("acquire")();
    }
    ~CvxpyTurn() {
        zh::run_cleanup("releasing the turn of a PositiveCoefficientsRegressor at cvxpy",
                        [this] { lock_.attr("release")(); });
    }
    CvxpyTurn(const CvxpyTurn &) = delete;
    CvxpyTurn &operator=(const CvxpyTurn &) = delete;

private:
    py::object lock_;  // its own reference: a forked child replaces the kept lock
};

// A forked child starts with a new lock, free: a thread of the parent may
// have held the old one at the fork, and that thread does not exist in the
// child. Nor is any thread of the child inside a cvxpy solve, whose DPP scope
// flag a parent thread may have left set at the fork: it is cleared too, or
// every problem with parameters the child builds would be refused as not DCP.
void after_fork_in_child() {
    zh::reset_sections_after_fork();
    zh::keep_own(kCvxpyLock, zh::imports().threading.RLock()());
    py::handle scopes = zh::imports().cvxpy_scopes.if_present();
    if (scopes && zh::optional_attr(scopes, "_dpp_scope_active"))
        scopes.attr("_dpp_scope_active") = py::bool_(false);
}

// At interpreter exit, before daemon threads are ended: solves under way run
// on to their end; later ones stop before they start.
void close_solves_at_exit() { zh::close_sections(std::chrono::seconds(5)); }

// The variables of one problem and the problem itself.
struct Problem {
    py::object problem, positive_coeff, negative_coeff, intercept;
};

// Minimize `objective`, under the coefficient constraint when asked.
py::object make_problem(const py::object &objective, const py::object &positive_coeff,
                        const py::object &negative_coeff, bool constrained) {
    py::handle cvx = zh::imports().cvxpy();
    py::object goal = cvx.attr("Minimize")(objective);
    if (!constrained) return cvx.attr("Problem")(goal);
    py::list constraints;
    constraints.append(
        greater_equal(cvx.attr("sum")(positive_coeff), cvx.attr("sum")(negative_coeff)));
    return cvx.attr("Problem")(goal, constraints);
}

Problem new_variables(py::ssize_t m) {
    py::handle cvx = zh::imports().cvxpy();
    Problem out;
    out.positive_coeff = cvx.attr("Variable")(m, py::arg("nonneg") = true);
    out.negative_coeff = cvx.attr("Variable")(m, py::arg("nonneg") = true);
    out.intercept = cvx.attr("Variable")(1);
    return out;
}

// Solves and stores the result: coef_ and intercept_ change only after a
// solve that produced values.
void solve_into(py::object self, const Problem &prob) {
    // A problem solved before still holds that solve's values: clear them so
    // that a solve that produces nothing is seen as such.
    prob.positive_coeff.attr("value") = py::none();
    prob.negative_coeff.attr("value") = py::none();
    prob.intercept.attr("value") = py::none();
    {
        // The section before the turn: a thread stopped at its entry at exit
        // holds no turn that a later fit (an atexit function's) would wait for.
        zh::ExitSection solving;
        CvxpyTurn turn;
        prob.problem.attr("solve")();
    }
    py::object p = prob.positive_coeff.attr("value");
    py::object q = prob.negative_coeff.attr("value");
    py::object b = prob.intercept.attr("value");
    if (prob.problem.attr("value").is_none() || p.is_none() || q.is_none() || b.is_none())
        zh::raise(PyExc_Exception,
                  "Unable to find an optimal solution for local ridge model using CVXPY.");
    py::object coef = p - q;
    py::object intercept = zh::item(b, 0L);
    self.attr("coef_") = coef;
    self.attr("intercept_") = intercept;
}

// The problem stated through the instance's hooks, for this fit only.
void fit_by_hooks(py::object self, py::object X, py::object y, bool constrained) {
    py::ssize_t m = matrix_shape(X).second;
    Problem prob = new_variables(m);
    py::object objective =
        call_hook(self, "objective_fn",
                  py::make_tuple(X, y, prob.positive_coeff, prob.negative_coeff, prob.intercept));
    prob.problem = make_problem(objective, prob.positive_coeff, prob.negative_coeff, constrained);
    solve_into(self, prob);
}

// The data of the reduced problem, read natively (the neighbourhood has a row
// per sample): with a_i = [sqrt(w_i) x_i, 1] and t_i = sqrt(w_i) y_i,
//     M = sum a_i a_i' + diag(1, ..., 1, 0),   g = sum a_i t_i,
// L L' = M (Cholesky), R = L' and r = L^-1 g, so that for z = [c; b]
//     ||R z - r||^2 = z' M z - 2 g' z + const = ||X c - y + b||^2 + ||c||^2 + const.
// M is positive definite for any data of at least one row (the penalty
// covers c, and the intercept column is all ones).
struct ReducedData {
    py::array_t<double> Rc, rb, r;  // R[:, :m], R[:, m], r
    bool factored = false;           // false: rounding broke the factorisation
};

ReducedData reduced_data(const py::handle &X, const py::handle &y, const py::handle &weights) {
    py::array_t<double> x = as_doubles(X);
    py::array_t<double> t = as_doubles(zh::imports().numpy().attr("asarray")(y));
    if (x.ndim() != 2 || x.shape(1) < 1)
        zh::raise(PyExc_ValueError, "X must be 2-D, of shape (n_samples, n_features).");
    py::ssize_t n = x.shape(0), m = x.shape(1);
    if (t.ndim() != 1 || t.shape(0) != n)
        zh::raise(PyExc_ValueError, "y must be a vector of " + std::to_string(n) +
                                        " values, one per row of X.");
    require_finite(x, "X", false, m);
    require_finite(t, "y", false, 1);
    std::vector<double> root(static_cast<size_t>(n), 1.0);
    if (!weights.is_none()) {
        py::array_t<double> w = as_doubles(zh::imports().numpy().attr("asarray")(weights));
        if (w.ndim() != 0 && !(w.ndim() == 1 && w.shape(0) == n))
            zh::raise(PyExc_ValueError, "sample_weight must be a number or a vector of " +
                                            std::to_string(n) + " values, one per row of X.");
        require_finite(w, "sample_weight", true, 1);
        const double *wv = w.data();
        for (py::ssize_t i = 0; i < n; ++i) root[i] = std::sqrt(w.ndim() == 0 ? wv[0] : wv[i]);
    }
    const size_t d = static_cast<size_t>(m) + 1;
    std::vector<double> M(d * d, 0.0), g(d, 0.0), a(d);
    const double *xv = x.data();
    const double *tv = t.data();
    for (py::ssize_t i = 0; i < n; ++i) {
        const double *src = xv + i * m;
        for (py::ssize_t j = 0; j < m; ++j) a[j] = root[i] * src[j];
        a[d - 1] = 1.0;
        double ti = root[i] * tv[i];
        for (size_t j = 0; j < d; ++j) {
            double aj = a[j];
            double *Mj = &M[j * d];
            for (size_t k = j; k < d; ++k) Mj[k] += aj * a[k];
            g[j] += aj * ti;
        }
    }
    for (size_t j = 0; j + 1 < d; ++j) M[j * d + j] += 1.0;
    // Cholesky, upper triangle: M = R' R, R stored row by row.
    std::vector<double> R(d * d, 0.0);
    ReducedData out;
    for (size_t j = 0; j < d; ++j) {
        double pivot = M[j * d + j];
        for (size_t k = 0; k < j; ++k) pivot -= R[k * d + j] * R[k * d + j];
        if (!(pivot > 0.0) || !std::isfinite(pivot)) return out;
        double rjj = std::sqrt(pivot);
        R[j * d + j] = rjj;
        for (size_t c = j + 1; c < d; ++c) {
            double v = M[j * d + c];
            for (size_t k = 0; k < j; ++k) v -= R[k * d + j] * R[k * d + c];
            R[j * d + c] = v / rjj;
        }
    }
    // r = R'^-1 g (forward substitution: R' is lower triangular).
    std::vector<double> r(d);
    for (size_t j = 0; j < d; ++j) {
        double v = g[j];
        for (size_t k = 0; k < j; ++k) v -= R[k * d + j] * r[k];
        r[j] = v / R[j * d + j];
    }
    out.Rc = py::array_t<double>({static_cast<py::ssize_t>(d), m});
    out.rb = py::array_t<double>(static_cast<py::ssize_t>(d));
    out.r = py::array_t<double>(static_cast<py::ssize_t>(d));
    double *rc = out.Rc.mutable_data();
    double *rb = out.rb.mutable_data();
    double *rr = out.r.mutable_data();
    for (size_t j = 0; j < d; ++j) {
        for (size_t c = 0; c + 1 < d; ++c) rc[j * (d - 1) + c] = R[j * d + c];
        rb[j] = R[j * d + d - 1];
        rr[j] = r[j];
    }
    out.factored = true;
    return out;
}

// The reduced problem: minimise ||Rc (p - q) + rb b - r|| over m + 1 rows,
// with Rc, rb and r either parameters (kept and re-solved) or the numbers of
// one fit.
struct Reduced : Problem {
    py::ssize_t columns = 0;
    bool constrained = false;
    py::object Rc, rb, r;
};

Reduced build_reduced(py::ssize_t m, bool constrained, py::object Rc, py::object rb,
                      py::object r) {
    Reduced out;
    static_cast<Problem &>(out) = new_variables(m);
    out.columns = m;
    out.constrained = constrained;
    out.Rc = Rc;
    out.rb = rb;
    out.r = r;
    py::handle cvx = zh::imports().cvxpy();
    py::object fitted = cvx.attr("matmul")(Rc, out.positive_coeff - out.negative_coeff) +
                        cvx.attr("multiply")(rb, out.intercept);
    py::object norm = cvx.attr("pnorm")(fitted - r, py::arg("p") = 2);
    out.problem = make_problem(norm, out.positive_coeff, out.negative_coeff, constrained);
    return out;
}

Reduced parametrized(py::ssize_t m, bool constrained) {
    py::object Parameter = zh::imports().cvxpy().attr("Parameter");
    return build_reduced(m, constrained, Parameter(py::make_tuple(m + 1, m)), Parameter(m + 1),
                         Parameter(m + 1));
}

// Compiled problems, most recently used first: a list kept with the module's
// own objects, one tuple (columns, constrained, problem, positive part,
// negative part, intercept, Rc, rb, r) per problem. It is read and changed
// only by code that runs no Python code meanwhile, so threads share it safely.
constexpr const char *kKeptProblems = "kept problems";

py::tuple kept_entry(const Reduced &prob) {
    return py::make_tuple(prob.columns, prob.constrained, prob.problem, prob.positive_coeff,
                          prob.negative_coeff, prob.intercept, prob.Rc, prob.rb, prob.r);
}

Reduced from_entry(PyObject *entry) {
    auto item = [entry](py::ssize_t k) { return zh::borrow(PyTuple_GET_ITEM(entry, k)); };
    Reduced prob;
    prob.columns = zh::check_value(PyLong_AsSsize_t(PyTuple_GET_ITEM(entry, 0)));
    prob.constrained = PyTuple_GET_ITEM(entry, 1) == Py_True;
    prob.problem = item(2);
    prob.positive_coeff = item(3);
    prob.negative_coeff = item(4);
    prob.intercept = item(5);
    prob.Rc = item(6);
    prob.rb = item(7);
    prob.r = item(8);
    return prob;
}

// The position of the kept problem of this shape, or -1.
py::ssize_t kept_position(const py::handle &kept, py::ssize_t m, bool constrained) {
    for (py::ssize_t i = 0, n = PyList_GET_SIZE(kept.ptr()); i < n; ++i) {
        PyObject *entry = PyList_GET_ITEM(kept.ptr(), i);
        if (zh::check_value(PyLong_AsSsize_t(PyTuple_GET_ITEM(entry, 0))) == m &&
            (PyTuple_GET_ITEM(entry, 1) == Py_True) == constrained)
            return i;
    }
    return -1;
}

// Takes the problem of this shape out of the kept ones (or builds it); the
// caller owns it until it hands it back with `keep`.
Reduced checkout(py::ssize_t m, bool constrained) {
    py::handle kept = zh::own(kKeptProblems);
    py::ssize_t at = kept_position(kept, m, constrained);
    if (at >= 0) {
        Reduced found = from_entry(PyList_GET_ITEM(kept.ptr(), at));  // holds its references
        zh::check(PySequence_DelItem(kept.ptr(), at));
        return found;
    }
    CvxpyTurn turn;  // a problem with parameters: built and analysed in turn
    Reduced built = parametrized(m, constrained);
    if (!zh::truthy(built.problem.attr("is_dpp")()))
        built.problem = py::object();  // cvxpy would recompile it anyway: not kept
    return built;
}

void keep(const Reduced &prob) {
    if (!prob.problem) return;
    py::handle kept = zh::own(kKeptProblems);
    if (kept_position(kept, prob.columns, prob.constrained) >= 0)
        return;  // a fit running alongside kept its own copy first
    py::tuple entry = kept_entry(prob);
    zh::check(PyList_Insert(kept.ptr(), 0, entry.ptr()));
    py::ssize_t n = PyList_GET_SIZE(kept.ptr());
    if (n > kMaxCachedProblems) zh::check(PyList_SetSlice(kept.ptr(), kMaxCachedProblems, n, nullptr));
}

// Returns false when the data could not be reduced (the fit is then left to
// the hooks).
bool fit_reduced(py::object self, py::object X, py::object y, py::object weights,
                 bool constrained) {
    ReducedData data = reduced_data(X, y, weights);
    if (!data.factored) return false;
    py::ssize_t m = data.Rc.shape(1);
    if (m > kMaxCachedColumns) {
        solve_into(self, build_reduced(m, constrained, data.Rc, data.rb, data.r));
        return true;
    }
    Reduced prob = checkout(m, constrained);
    if (!prob.problem) {  // not re-solvable: this fit's numbers as constants
        solve_into(self, build_reduced(m, constrained, data.Rc, data.rb, data.r));
        return true;
    }
    prob.Rc.attr("value") = data.Rc;
    prob.rb.attr("value") = data.rb;
    prob.r.attr("value") = data.r;
    solve_into(self, prob);
    keep(prob);
    return true;
}

// Data the reduced fit reads natively: a dense numeric X and a numeric y.
bool dense_numeric(const py::handle &X, const py::handle &y) {
    if (!is_numeric_array(X)) return false;
    if (py::isinstance<py::array>(y)) return is_numeric_array(y);
    return is_numeric_array(zh::imports().numpy().attr("asarray")(y));
}

// The pair (X, y) returned by `_rescale_data`.
std::pair<py::object, py::object> unpack_pair(const py::object &pair) {
    if (!(PyTuple_Check(pair.ptr()) || PyList_Check(pair.ptr())) || py::len(pair) != 2)
        zh::raise(PyExc_TypeError, "_rescale_data must return a pair (X, y), not " +
                                       type_name(pair) + ".");
    py::sequence seq = py::reinterpret_borrow<py::sequence>(pair);
    return {seq[0], seq[1]};
}

// One pandas column of X, y or sample_weight as the fit reads it, by the
// one reading of a column's dtype: numpy's numbers as they stand; numbers of
// any other form (pandas' nullable Int64 and Float64, unsigned,
// pyarrow-backed, held as a category or as objects) as the int64 or float64
// column of the same values (a missing value as NaN); booleans (numpy's,
// pandas' nullable ones, a category of them) as float64 0 and 1. A column of
// anything else that is not a numpy one (string, category of texts, dates
// with a time zone) is refused naming it and the cast; a numpy column of
// objects holding no numbers, or of dates, is left to the fit.
py::object read_column(const py::object &column, const char *name, const py::handle &label) {
    const zh::ColumnDtype read = zh::column_dtype(column);
    // Booleans as the numbers 0 and 1 (NaN where one is missing): a frame
    // mixing bool and float columns has no numeric array of its own.
    if (read.held == zh::Held::Bool && read.holder != zh::Holder::Objects)
        return column.attr("astype")("float64");
    if (read.holder == zh::Holder::Numpy) return column;
    if (read.numbers()) return zh::as_numbers(column, true);
    if (read.holder == zh::Holder::Objects) return column;
    const bool frame = !label.is_none();
    const std::string what = std::string("holds ") + zh::held_words(read.held) +
                             ", which the fit cannot read as numbers";
    if (frame)
        zh::refuse_column(PyExc_TypeError, name, label, column, what,
                          zh::cast_fix(name, label, column, zh::CastTo::Numbers));
    zh::raise(PyExc_TypeError, std::string(name) + " (" + zh::str_of(column.attr("dtype")) +
                                   ") " + what + ": pass " + name + ".astype(\"float64\")");
}

// A pandas frame or Series given as X, y or sample_weight, with each
// column read as read_column reads it (a new frame or Series only where a
// column changes); anything else as given.
py::object numpy_columns(const py::object &value, const char *name) {
    if (zh::is_instance(value, zh::imports().pandas.Series()))
        return read_column(value, name, py::none());
    if (!zh::is_instance(value, zh::imports().pandas.DataFrame())) return value;
    py::object iloc = value.attr("iloc");
    py::list columns;
    bool changed = false;
    const py::ssize_t n = py::len(value.attr("columns"));
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object column =
            zh::item(iloc, py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                          py::int_(i)));
        py::object label = zh::item(value.attr("columns"), py::int_(i));
        py::object read = read_column(column, name, label);
        changed = changed || !read.is(column);
        columns.append(read);
    }
    if (!changed) return value;
    py::object out = zh::imports().pandas.concat()(columns, py::arg("axis") = 1);
    out.attr("columns") = value.attr("columns");
    return out;
}

void fit(py::object self, py::object X, py::object y, py::object sample_weight) {
    py::handle np_random_seed = zh::imports().numpy_random.seed();
    X = numpy_columns(X, "X");
    y = numpy_columns(y, "y");
    if (!sample_weight.is_none()) sample_weight = numpy_columns(sample_weight, "sample_weight");
    check_arguments(X, y, sample_weight);
    // Read before any work: a text is refused.
    bool constrained = zh::flag_truth(self.attr("use_constraint"), "use_constraint");
    bool reduced = own_objective(self) && dense_numeric(X, y);
    py::object native_weights = py::none();
    if (!sample_weight.is_none()) {
        if (reduced && uses_own(self, "_rescale_data")) {
            native_weights = sample_weight;  // the same scaling, done while stacking
        } else {
            auto [scaled_X, scaled_y] =
                unpack_pair(call_hook(self, "_rescale_data", py::make_tuple(X, y, sample_weight)));
            X = scaled_X;
            y = scaled_y;
            check_arguments(X, y, py::none());
            reduced = reduced && dense_numeric(X, y);
        }
    }
    np_random_seed(10);
    if (reduced && fit_reduced(self, X, y, native_weights, constrained)) return;
    if (!native_weights.is_none()) {
        auto [scaled_X, scaled_y] =
            unpack_pair(call_hook(self, "_rescale_data", py::make_tuple(X, y, native_weights)));
        X = scaled_X;
        y = scaled_y;
    }
    fit_by_hooks(self, X, y, constrained);
}

py::object class_function(const py::object &cls, const char *name) {
    py::object function = cls.attr("__dict__")[name];
    if (!zh::is_native_function(function))
        zh::raise(PyExc_TypeError, std::string("method ") + name + " is not a native function");
    return function;
}

}  // namespace

PYBIND11_MODULE(orrinsfell, m) {
    m.doc() = docs::kModule;
    m.attr("np") = zh::imports().numpy();
    m.attr("sparse") = zh::imports().scipy_sparse();
    m.attr("safe_sparse_dot") = zh::imports().sklearn_extmath.safe_sparse_dot();
    m.attr("cp") = zh::imports().cvxpy();
    zh::keep_own(kCvxpyLock, zh::imports().threading.RLock()());
    zh::imports().os.register_at_fork()(
        py::arg("after_in_child") = py::cpp_function(&after_fork_in_child));
    zh::imports().atexit.register_()(py::cpp_function(&close_solves_at_exit));

    zh::ClassBuilder c(m, "PositiveCoefficientsRegressor", py::tuple(),
                       docs::kPositiveCoefficientsRegressor);
    c.def("__init__", &init, py::arg("self"), py::arg("use_constraint") = true);
    c.def("_rescale_data", &rescale_data, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("sample_weight"));
    c.def("loss_fn", &loss_fn, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("positive_coeff"), py::arg("negative_coeff"), py::arg("intercept"),
          docs::kLossFn);
    c.def("regularizer", &regularizer, py::arg("self"), py::arg("positive_coeff"),
          py::arg("negative_coeff"), docs::kRegularizer);
    c.def("objective_fn", &objective_fn, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("positive_coeff"), py::arg("negative_coeff"), py::arg("intercept"),
          py::arg("alpha") = 1, docs::kObjectiveFn);
    c.def("fit", &fit, py::arg("self"), py::arg("X"), py::arg("y"),
          py::arg("sample_weight") = py::none(), docs::kFit);
    // lime calls score and predict after fitting; they have nothing to do.
    c.def("score", [](py::object, py::object, py::object, py::object) {}, py::arg("self"),
          py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(), docs::kScore);
    c.def("predict", [](py::object, py::object) {}, py::arg("self"), py::arg("X"), docs::kPredict);
    py::object cls = c.finish();

    // Kept for the whole process, like the class itself.
    for (const char *hook : kOwnHooks) zh::keep_own(hook, class_function(cls, hook));
    zh::keep_own(kKeptProblems, py::list());
}
