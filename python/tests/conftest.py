import os

import pytest


@pytest.fixture
def icvconv():
    path = os.environ.get("ICVKIT_ICVCONV")
    if not path or not os.path.exists(path):
        pytest.skip("ICVKIT_ICVCONV does not name the built icvconv")
    return path


@pytest.fixture(scope="session")
def corpus():
    path = os.environ.get("ICVKIT_CORPUS")
    if not path or not os.path.exists(path):
        pytest.skip("ICVKIT_CORPUS does not name the corpus")
    with open(path, "rb") as f:
        return f.read()
