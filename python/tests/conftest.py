"""What the module's tests share: the command they compare with, found by
the path CMake hands them (SUBSYNTH_COMMAND), and the source tree."""
import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("SUBSYNTH_SOURCE", pathlib.Path(__file__).parents[2]))


@pytest.fixture(scope="session")
def command():
    """Runs `subsynth ARGS...`; returns the finished process (stderr text)."""
    path = os.environ.get("SUBSYNTH_COMMAND")
    if not path:
        pytest.fail("SUBSYNTH_COMMAND names the subsynth command (ctest sets it)")

    def run(*args):
        return subprocess.run([path, *map(str, args)], capture_output=True, text=True,
                              check=False)
    return run


@pytest.fixture(scope="session")
def source():
    return SOURCE


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "cluster: starts a Dask cluster of its own on this machine (the CTest test "
        "python_batch runs them; -m 'not cluster' leaves them out)")
