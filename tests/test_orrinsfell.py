"""The positive-coefficients regressor: rescaling, the convex problem and its constraint."""
import gc
import json
import sys
import textwrap
import threading

import numpy as np
import pandas as pd
import pytest
from scipy import sparse

from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
    PositiveCoefficientsRegressor)
from helpers import run_child


def ridge_reference(X, y, w=None):
    """Closed form of min ||sqrt(w)(Xc - y) + b||^2 + ||c||^2 (b unweighted, unpenalised)."""
    X = np.asarray(X, float)
    y = np.asarray(y, float)
    if w is not None:
        s = np.sqrt(np.broadcast_to(np.asarray(w, float), y.shape))
        X, y = X * s[:, None], y * s
    A = np.hstack([X, np.ones((len(y), 1))])
    P = np.eye(A.shape[1])
    P[-1, -1] = 0.0
    sol = np.linalg.solve(A.T @ A + P, A.T @ y)
    return sol[:-1], sol[-1]


def exact_fit(X, y, w=None, constrained=True):
    """The optimum in closed form: the weighted ridge, or, when its coefficients sum
    below zero and the constraint is on, the ridge restricted to sum(c) = 0."""
    X = np.asarray(X, float)
    y = np.asarray(y, float)
    m = X.shape[1]
    s = np.ones(len(y)) if w is None else np.sqrt(np.broadcast_to(np.asarray(w, float), y.shape))
    A = np.hstack([X * s[:, None], np.ones((len(y), 1))])
    M = A.T @ A
    M[:m, :m] += np.eye(m)
    g = A.T @ (y * s)
    z = np.linalg.solve(M, g)
    if constrained and z[:m].sum() < 0:
        e = np.r_[np.ones(m), 0.0]
        K = np.block([[M, e[:, None]], [e[None, :], np.zeros((1, 1))]])
        z = np.linalg.solve(K, np.r_[g, 0.0])[:-1]
    return z[:m], z[m]


class ThroughHooks(PositiveCoefficientsRegressor):
    """Same objective, stated through an overriding hook (so built per fit)."""

    def objective_fn(self, X, y, positive_coeff, negative_coeff, intercept, alpha=1):
        return super().objective_fn(X, y, positive_coeff, negative_coeff, intercept, alpha)


@pytest.fixture
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(40, 3))
    # a target whose unrestricted fit has a clearly negative coefficient sum
    y = X @ np.array([0.5, -2.0, -1.0]) + 0.3 + rng.normal(scale=0.05, size=40)
    w = rng.uniform(0.1, 1.0, size=40)
    return X, y, w


def test_new_instance_state():
    r = PositiveCoefficientsRegressor()
    assert (r.coef_, r.intercept_, r.score_, r.use_constraint) == ([], None, None, True)
    assert PositiveCoefficientsRegressor(use_constraint=0).use_constraint == 0
    assert r.score(1, 2) is None and r.predict(1) is None
    assert (r.coef_, r.intercept_) == ([], None)


@pytest.mark.parametrize("weights", [None, "vector", "scalar"])
def test_unconstrained_fit_is_the_weighted_ridge(data, weights):
    X, y, w = data
    sw = {None: None, "vector": w, "scalar": 0.25}[weights]
    r = PositiveCoefficientsRegressor(use_constraint=False)
    assert r.fit(X, y, sample_weight=sw) is None
    coef, b = ridge_reference(X, y, sw)
    np.testing.assert_allclose(r.coef_, coef, atol=1e-3)
    assert r.intercept_ == pytest.approx(b, abs=1e-3)
    assert coef.sum() < 0 and (r.coef_ < 0).any()


def test_constraint_keeps_the_positive_parts_at_least_the_negative_ones(data):
    X, y, w = data
    r = PositiveCoefficientsRegressor()
    r.fit(X, y, w)
    assert r.coef_.shape == (3,)
    assert r.coef_.sum() >= -1e-5
    assert (r.coef_ < 0).any()  # single coefficients may still be negative
    free = PositiveCoefficientsRegressor(use_constraint=False)
    free.fit(X, y, w)
    assert free.coef_.sum() < -1.0
    # the restricted optimum cannot undercut the unrestricted one
    assert not np.allclose(r.coef_, free.coef_, atol=1e-2)


def test_rescaling_scalar_vector_and_sparse():
    X = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    y = np.array([1.0, 2.0, 3.0])
    r = PositiveCoefficientsRegressor()
    Xs, ys = r._rescale_data(X, y, np.array([4.0, 1.0, 0.0]))
    np.testing.assert_allclose(Xs, [[2, 4], [3, 4], [0, 0]])
    np.testing.assert_allclose(ys, [2, 2, 0])
    Xa, ya = r._rescale_data(X, y, 4.0)
    Xb, yb = r._rescale_data(X, y, np.full(3, 4.0))
    np.testing.assert_allclose(Xa, Xb)
    np.testing.assert_allclose(ya, yb)
    Xsp, _ = r._rescale_data(sparse.csr_matrix(X), y, np.array([4.0, 1.0, 0.0]))
    assert sparse.issparse(Xsp)
    np.testing.assert_allclose(Xsp.toarray(), Xs)
    np.testing.assert_allclose(X[0], [1.0, 2.0])  # arguments untouched


def test_zero_weight_row_still_pulls_the_intercept():
    # row 3 has weight 0: its residual is the bare intercept, so the intercept
    # is shrunk towards 0 compared with dropping that row
    X = np.array([[0.0], [0.0], [0.0], [0.0]])
    y = np.array([3.0, 3.0, 3.0, 100.0])
    r = PositiveCoefficientsRegressor(use_constraint=False)
    r.fit(X, y, sample_weight=np.array([1.0, 1.0, 1.0, 0.0]))
    # minimises 3 (b - 3)^2 + b^2: b = 9/4, not 3
    assert r.intercept_ == pytest.approx(2.25, abs=1e-3)


def test_objective_default_alpha_and_subclass_hooks(data):
    import cvxpy as cp
    X, y, _ = data
    r = PositiveCoefficientsRegressor()
    p, q, b = cp.Variable(3, nonneg=True), cp.Variable(3, nonneg=True), cp.Variable(1)
    p.value, q.value, b.value = np.array([1.0, 0, 0]), np.array([0, 0.5, 0]), np.array([0.1])
    loss = r.loss_fn(X, y, p, q, b).value
    reg = r.regularizer(p, q).value
    assert reg == pytest.approx(1.25)
    assert r.objective_fn(X, y, p, q, b).value == pytest.approx(loss + reg)
    assert r.objective_fn(X, y, p, q, b, alpha=3).value == pytest.approx(loss + 3 * reg)

    class NoPenalty(PositiveCoefficientsRegressor):
        def regularizer(self, positive_coeff, negative_coeff):
            return 0

    plain = NoPenalty(use_constraint=False)
    plain.fit(X, y)
    ols = np.linalg.lstsq(np.hstack([X, np.ones((40, 1))]), y, rcond=None)[0]
    np.testing.assert_allclose(plain.coef_, ols[:3], atol=1e-3)


def test_fit_reseeds_numpy_and_reports_unsolvable_problems(monkeypatch, data):
    import cvxpy as cp
    X, y, _ = data
    np.random.seed(123)
    PositiveCoefficientsRegressor().fit(X, y)
    expected = np.random.RandomState(10).rand()
    assert np.random.rand() == expected

    r = PositiveCoefficientsRegressor()
    monkeypatch.setattr(cp.Problem, "solve", lambda self, *a, **k: None)
    with pytest.raises(Exception) as err:
        r.fit(X, y)
    assert str(err.value) == "Unable to find an optimal solution for local ridge model using CVXPY."
    assert (r.coef_, r.intercept_) == ([], None)


def neighbourhood(seed, n, m, binary=True):
    """A lime-like neighbourhood whose plain fit leans on negative coefficients."""
    rng = np.random.RandomState(seed)
    X = rng.randint(0, 2, size=(n, m)).astype(float) if binary else rng.normal(size=(n, m))
    y = rng.uniform(size=n) - (0.2 + rng.uniform()) * X[:, :2].sum(axis=1)
    return X, y, rng.uniform(0.05, 1.0, size=n)


@pytest.mark.parametrize("cls", [PositiveCoefficientsRegressor, ThroughHooks])
@pytest.mark.parametrize("constrained", [True, False])
def test_fits_reach_the_exact_optimum(cls, constrained):
    # Shapes come back and alternate, so a problem kept from an earlier fit is
    # re-solved with new data, by a new instance and by the same one.
    cases = [(0, 300, 4, "vector"), (1, 300, 4, None), (2, 5000, 8, "vector"),
             (3, 40, 4, "scalar"), (4, 1, 4, "vector"), (5, 300, 8, "int"),
             (6, 60, 1, "vector"), (7, 300, 4, "vector")]
    same = cls(use_constraint=constrained)
    for seed, n, m, weights in cases:
        X, y, w = neighbourhood(seed, n, m, binary=seed % 2 == 0)
        sw = {None: None, "vector": w, "scalar": 0.5, "int": np.arange(n) % 3}[weights]
        coef, b = exact_fit(X, y, sw, constrained)
        for r in (cls(use_constraint=constrained), same):
            assert r.fit(X, y, sample_weight=sw) is None
            assert r.coef_.shape == (m,)
            np.testing.assert_allclose(r.coef_, coef, atol=1e-4, err_msg=str((seed, n, m)))
            assert r.intercept_ == pytest.approx(b, abs=1e-4)
            if constrained:
                assert r.coef_.sum() >= -1e-6


@pytest.mark.parametrize("cls", [PositiveCoefficientsRegressor, ThroughHooks])
def test_fits_on_eight_threads_give_what_one_thread_gives(cls, on_threads):
    cases = [neighbourhood(seed, 300, 2 + seed % 4, binary=seed % 2 == 0) for seed in range(24)]

    def fit_all(order):
        out = {}
        for k in order:
            X, y, w = cases[k]
            r = cls()
            r.fit(X, y, sample_weight=w)
            out[k] = (r.coef_.tolist(), r.intercept_)
        return out

    alone = fit_all(range(len(cases)))
    # each thread starts elsewhere in the list, so that different shapes and
    # kept problems are in use at once
    for got in on_threads(8, lambda t: fit_all([(k + 3 * t) % len(cases) for k in range(len(cases))])):
        assert got == alone


def test_a_failed_fit_gives_its_turn_back(monkeypatch, data, on_threads):
    import cvxpy as cp
    X, y, _ = data

    def crash(self, *args, **kwargs):
        raise RuntimeError("the solver crashed")

    monkeypatch.setattr(cp.Problem, "solve", crash)
    with pytest.raises(RuntimeError, match="the solver crashed"):
        PositiveCoefficientsRegressor().fit(X, y)
    monkeypatch.undo()

    def fit(t):  # on another thread, which would wait for ever for a turn kept
        r = PositiveCoefficientsRegressor()
        r.fit(X, y)
        return r.coef_

    (coef,) = on_threads(1, fit)
    np.testing.assert_allclose(coef, exact_fit(X, y)[0], atol=1e-4)


def test_a_fit_inside_a_fit_does_not_wait_for_itself(data, on_threads):
    X, y, _ = data

    class Nested(PositiveCoefficientsRegressor):
        def objective_fn(self, X, y, positive_coeff, negative_coeff, intercept, alpha=1):
            inner = PositiveCoefficientsRegressor()
            inner.fit(X, y)
            self.inner = inner.coef_
            return super().objective_fn(X, y, positive_coeff, negative_coeff, intercept, alpha)

    (r,) = on_threads(1, lambda t: Nested())
    on_threads(1, lambda t: r.fit(X, y))
    np.testing.assert_allclose(r.coef_, r.inner, atol=1e-4)


def fit_on_another_thread(X, y, w=None):
    """A fit made on a new thread and waited for (30 s at most): the
    coefficients and intercept, or an assertion error when it never ended."""
    done = {}

    def work():
        r = PositiveCoefficientsRegressor()
        r.fit(X, y, sample_weight=w)
        done["fit"] = (r.coef_.tolist(), r.intercept_)

    worker = threading.Thread(target=work, daemon=True)
    worker.start()
    worker.join(timeout=30)
    assert not worker.is_alive(), "the fit on the other thread never got its turn"
    return done["fit"]


@pytest.mark.parametrize("hook", ["objective_fn", "loss_fn", "regularizer", "_rescale_data"])
def test_a_hook_may_wait_for_a_fit_on_another_thread(data, hook):
    X, y, w = data
    alone = fit_on_another_thread(X[:, :2], y, w)
    seen = []

    def waiting(self, *args, **kwargs):
        seen.append(fit_on_another_thread(X[:, :2], y, w))  # a worker pool, say
        return getattr(PositiveCoefficientsRegressor, hook)(self, *args, **kwargs)

    Waiting = type("Waiting", (PositiveCoefficientsRegressor,), {hook: waiting})
    r = Waiting()
    r.fit(X, y, sample_weight=w)
    assert seen and all(got == alone for got in seen)
    ref = exact_fit(X, y, w)
    np.testing.assert_allclose(r.coef_, ref[0], atol=1e-4)


# Scripts run by a fresh interpreter (tests of what happens to a process, not
# to this one): the data and the plain fit they share.
SCRIPT_HEAD = """
import json, os, sys, threading, time
import numpy as np
from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
    PositiveCoefficientsRegressor)

rng = np.random.RandomState(3)
X = rng.normal(size=(200, 5))
y = X @ np.array([1.0, -2.0, 0.5, 0.0, 1.0]) + rng.normal(size=200)
w = rng.uniform(0.1, 1.0, size=200)

def fit(cls=PositiveCoefficientsRegressor, X=X):
    r = cls()
    r.fit(X, y, sample_weight=w)
    return [r.coef_.tolist(), r.intercept_]

def wait_for(pid, seconds):
    # the child's wait status, or None (and the child killed) after `seconds`
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None
"""


def run_script(body, timeout=300):
    done = run_child([sys.executable, "-c", SCRIPT_HEAD + textwrap.dedent(body)], timeout,
                     check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_a_child_forked_while_a_thread_solves_fits_at_once():
    # A thread of the parent is inside a solve (its turn at cvxpy taken, the
    # DPP scope of cvxpy's analysis entered) at the moment of the fork; the
    # child fits a shape compiled nowhere yet, with the plain objective and
    # through a hook.
    result = run_script("""
        import cvxpy
        from cvxpy.utilities import scopes

        class ThroughHooks(PositiveCoefficientsRegressor):
            def loss_fn(self, *args):
                return super().loss_fn(*args)

        solve = cvxpy.Problem.solve
        inside, go_on = threading.Event(), threading.Event()

        def held_solve(self, *args, **kwargs):
            if threading.current_thread() is holder:
                with scopes.dpp_scope():
                    inside.set()
                    go_on.wait()
            return solve(self, *args, **kwargs)

        cvxpy.Problem.solve = held_solve
        holder = threading.Thread(target=fit, kwargs={"X": X[:, :2]}, daemon=True)
        holder.start()
        assert inside.wait(60)
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            cvxpy.Problem.solve = solve
            got = [fit(), fit(ThroughHooks)]
            os.write(write, json.dumps(got).encode())
            os._exit(0)
        status = wait_for(pid, 60)
        os.close(write)
        child = json.loads(os.read(read, 1 << 16) or b"null")
        go_on.set()
        holder.join()
        cvxpy.Problem.solve = solve
        print(json.dumps({"status": status, "child": child,
                          "parent": [fit(), fit(ThroughHooks)]}))
    """)
    assert result["status"] == 0, "the child did not finish its fits"
    assert result["child"] == result["parent"]


def test_daemon_threads_fitting_at_interpreter_exit_end_cleanly():
    # Children forked from one interpreter, each leaving while eight daemon
    # threads fit (waiting for their turn, solving, in a hook); every child
    # must exit with status 0, none killed by a signal.
    statuses = run_script("""
        class ThroughHooks(PositiveCoefficientsRegressor):
            def loss_fn(self, *args):
                return super().loss_fn(*args)

        def child():
            def loop(cls, cols):
                while True:
                    fit(cls, X[:, :cols])
            for t in range(8):
                cls = ThroughHooks if t % 4 == 3 else PositiveCoefficientsRegressor
                threading.Thread(target=loop, args=(cls, 2 + t % 4), daemon=True).start()
            time.sleep(0.15)

        statuses = []
        for _ in range(30):
            pid = os.fork()
            if pid == 0:
                child()
                break
            statuses.append(wait_for(pid, 60))
        else:
            print(json.dumps(statuses))
    """)
    assert len(statuses) == 30
    assert statuses == [0] * len(statuses), [s for s in statuses if s]


@pytest.mark.parametrize("convert", [
    lambda X, y, w: (X.astype(int), y.tolist(), w.tolist()),
    lambda X, y, w: (sparse.csr_matrix(X), y, w),
    lambda X, y, w: (pd.DataFrame(X), pd.Series(y), pd.Series(w)),
])
def test_other_containers_fit_as_their_numbers(convert):
    X, y, w = neighbourhood(9, 200, 3)
    r = PositiveCoefficientsRegressor()
    r.fit(*convert(X, y, w))
    coef, b = exact_fit(X, y, w)
    np.testing.assert_allclose(r.coef_, coef, atol=1e-4)
    assert r.intercept_ == pytest.approx(b, abs=1e-4)


def test_overriding_hooks_are_honoured_fit_by_fit():
    X, y, _ = neighbourhood(3, 200, 3, binary=False)

    class DataDependentPenalty(PositiveCoefficientsRegressor):
        """A penalty weight read from the data: no fixed problem can stand for it."""

        def objective_fn(self, X, y, p, q, b, alpha=1):
            return super().objective_fn(X, y, p, q, b, alpha=float(np.std(y)) * 40)

    unpenalised = PositiveCoefficientsRegressor(use_constraint=False)
    unpenalised.regularizer = lambda p, q: 0  # on the instance only
    unpenalised.fit(X, y)
    ols = np.linalg.lstsq(np.hstack([X, np.ones((200, 1))]), y, rcond=None)[0]
    np.testing.assert_allclose(unpenalised.coef_, ols[:3], atol=1e-4)

    for scale in (1.0, 3.0):  # same shape, another penalty each fit
        r = DataDependentPenalty(use_constraint=False)
        r.fit(X, y * scale)
        alpha = np.std(y * scale) * 40
        A = np.hstack([X, np.ones((200, 1))])
        P = alpha * np.eye(4)
        P[-1, -1] = 0.0
        np.testing.assert_allclose(r.coef_, np.linalg.solve(A.T @ A + P, A.T @ (y * scale))[:3],
                                   atol=1e-4)
    # the class itself still fits the plain objective
    plain = PositiveCoefficientsRegressor(use_constraint=False)
    plain.fit(X, y)
    np.testing.assert_allclose(plain.coef_, exact_fit(X, y, constrained=False)[0], atol=1e-4)


def test_overriding_rescale_feeds_the_fit():
    X, y, w = neighbourhood(4, 300, 3)

    class Unweighted(PositiveCoefficientsRegressor):
        def _rescale_data(self, X, y, sample_weight):
            return X, y

    class Broken(PositiveCoefficientsRegressor):
        def _rescale_data(self, X, y, sample_weight):
            return X

    r = Unweighted()
    r.fit(X, y, w)
    np.testing.assert_allclose(r.coef_, exact_fit(X, y)[0], atol=1e-4)
    with pytest.raises(TypeError, match=r"_rescale_data must return a pair \(X, y\)"):
        Broken().fit(X, y, w)


def test_kept_problems_are_bounded():
    import cvxpy as cp

    rng = np.random.RandomState(5)
    for m in range(1, 21):
        for constrained in (True, False):
            PositiveCoefficientsRegressor(use_constraint=constrained).fit(
                rng.normal(size=(30, m)), rng.normal(size=30), rng.uniform(size=30))
    gc.collect()
    assert sum(isinstance(o, cp.Problem) for o in gc.get_objects()) <= 16


def put(values, index, value):
    out = np.array(values, float)
    out[index] = value
    return out


@pytest.mark.parametrize("change, error, text", [
    (lambda X, y, w: (X.tolist(), y, w), TypeError, "X must be a 2-D array or sparse matrix"),
    (lambda X, y, w: (X[:, 0], y, w), ValueError, r"X must be 2-D.*got shape \(40,\)"),
    (lambda X, y, w: (X[:, :, None], y, w), ValueError, r"X must be 2-D.*got shape \(40, 3, 1\)"),
    (lambda X, y, w: (X[:, :0], y, w), ValueError,
     r"at least one row and one column; got shape \(40, 0\)"),
    (lambda X, y, w: (X[:0], y[:0], w[:0]), ValueError,
     r"at least one row and one column; got shape \(0, 3\)"),
    (lambda X, y, w: (X, y[:5], w), ValueError, r"y must be a vector of 40 values.*shape \(5,\)"),
    # a column of targets: cvxpy broadcasts it and its compiler crashes the process
    (lambda X, y, w: (X, y[:, None], w), ValueError,
     r"y must be a vector of 40 values, one per row of X; got shape \(40, 1\)"),
    (lambda X, y, w: (X, y, w[:5]), ValueError,
     r"sample_weight must be a number or a vector of 40 values.*shape \(5,\)"),
    (lambda X, y, w: (X, y, w[:, None]), ValueError, r"sample_weight .*got shape \(40, 1\)"),
    (lambda X, y, w: (X, y, "heavy"), TypeError, "sample_weight must hold numbers"),
    (lambda X, y, w: (X, y, put(w, 7, -1)), ValueError,
     "sample_weight must hold non-negative numbers; found -1.0 at position 7"),
    (lambda X, y, w: (X, y, put(w, 0, np.nan)), ValueError,
     "sample_weight must hold finite numbers; found nan at position 0"),
    (lambda X, y, w: (put(X, (2, 1), np.nan), y, w), ValueError,
     "X must hold finite numbers; found nan in row 2, column 1"),
    (lambda X, y, w: (X, put(y, 3, np.inf), w), ValueError,
     "y must hold finite numbers; found inf at position 3"),
])
def test_refused_inputs_name_the_argument(data, change, error, text):
    X, y, w = change(*data)
    for cls in (PositiveCoefficientsRegressor, ThroughHooks):
        r = cls()
        with pytest.raises(error, match=text):
            r.fit(X, y, w)
        assert (r.coef_, r.intercept_) == ([], None)
    with pytest.raises(error, match=text):
        PositiveCoefficientsRegressor()._rescale_data(X, y, w)


@pytest.mark.parametrize("dtype", ["Float64", "Int64", "boolean", "category"])
@pytest.mark.parametrize("argument", ["X", "y", "sample_weight"])
def test_pandas_own_numbers_fit_as_their_numpy_columns(data, dtype, argument):
    X, y, w = data
    given = {"X": pd.DataFrame(X, columns=["a", "b", "c"]), "y": pd.Series(y),
             "sample_weight": pd.Series(w)}
    if argument == "X":
        given["X"]["b"] = (given["X"]["b"] > 0).astype(dtype)
    else:
        values = given[argument]
        given[argument] = (values > values.median()).astype(dtype)
    r = ThroughHooks()
    r.fit(given["X"], given["y"], given["sample_weight"])
    plain = ThroughHooks()
    plain.fit(*(given[k].astype("float64").to_numpy() for k in ("X", "y", "sample_weight")))
    np.testing.assert_allclose(r.coef_, plain.coef_, atol=1e-6)
    assert argument == "X" or given[argument].dtype == dtype  # the caller's own is left alone


@pytest.mark.parametrize("argument, words", [
    ("X", r"^X column 'b' \(string\) holds texts, which the fit cannot read as numbers: cast "
          r"it first: X\['b'\] = pandas.to_numeric\(X\['b'\], errors=\"coerce\"\)$"),
    ("y", r"^y \(string\) holds texts, which the fit cannot read as numbers: pass "
          r"y.astype\(\"float64\"\)$"),
])
def test_pandas_own_types_without_numbers_are_refused_naming_the_column(data, argument, words):
    X, y, w = data
    given = {"X": pd.DataFrame(X, columns=["a", "b", "c"]), "y": pd.Series(y)}
    if argument == "X":
        given["X"]["b"] = given["X"]["b"].astype("string")
    else:
        given["y"] = given["y"].astype("string")
    r = ThroughHooks()
    with pytest.raises(TypeError, match=words):
        r.fit(given["X"], given["y"], w)
    assert (r.coef_, r.intercept_) == ([], None)


def test_a_text_for_use_constraint_is_refused_before_any_work(data):
    X, y, w = data
    with pytest.raises(TypeError, match="use_constraint must be True or False; got str 'False'.*"
                                        "pass True or False"):
        PositiveCoefficientsRegressor(use_constraint="False")
    r = ThroughHooks()
    r.use_constraint = "no"
    with pytest.raises(TypeError, match="use_constraint .*'no'"):
        r.fit(X, y, w)
    assert (r.coef_, r.intercept_) == ([], None)
    from zerin_halvo_utils.warnings import ZerinHalvoWarning
    with pytest.warns(ZerinHalvoWarning, match="use_constraint is given as bytes b'no'"):
        PositiveCoefficientsRegressor(use_constraint=b"no")
    # other values keep their truth value: numpy's False fits unconstrained
    free = PositiveCoefficientsRegressor(use_constraint=np.False_)
    free.fit(X, y, w)
    assert free.use_constraint is np.False_ and free.coef_.sum() < -1.0
