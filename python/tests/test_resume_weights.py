"""A fit resumed from a checkpoint continues the fit of the same example
weights: the binding hands sample_weight to the library's checkpoints, which
refuse a resume with other weights, saying so."""
import warnings

import numpy as np
import pytest
from sklearn.exceptions import ConvergenceWarning

import brisvel
from conftest import SAMPLE_TRAIN


@pytest.fixture(scope="module")
def sample():
    return brisvel.read_data(SAMPLE_TRAIN)


def test_a_resume_with_other_weights_is_refused(tmp_path, sample):
    X, y = sample
    n = X.shape[0]
    w2 = 0.5 + (np.arange(n) % 4) * 0.5
    checkpoint = str(tmp_path / "c.ckpt")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        brisvel.LinearSVM(alpha=1e-5, epochs=20,
                          checkpoint=checkpoint).fit(X, y, sample_weight=w2)
        for other in (None, 1.5 * w2, np.ones(n)):
            with pytest.raises(Exception, match="own weights differ"):
                brisvel.LinearSVM(alpha=1e-5, resume=checkpoint).fit(
                    X, y, sample_weight=other)
        resumed = brisvel.LinearSVM(alpha=1e-5, resume=checkpoint).fit(
            X, y, sample_weight=w2)
        whole = brisvel.LinearSVM(alpha=1e-5).fit(X, y, sample_weight=w2)
    assert np.array_equal(resumed.coef_, whole.coef_)
