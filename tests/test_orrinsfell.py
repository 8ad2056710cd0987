"""The positive-coefficients regressor: rescaling, the convex problem and its constraint."""
import numpy as np
import pytest
from scipy import sparse

from zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell import (
    PositiveCoefficientsRegressor)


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


def test_shape_mismatch_passes_library_error_through(data):
    X, y, _ = data
    with pytest.raises(Exception):
        PositiveCoefficientsRegressor().fit(X, y[:5])
