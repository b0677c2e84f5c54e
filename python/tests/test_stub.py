"""The stub states the package: every public name, and for each row of the
kit's tables its function with the row's keys as arguments."""
import ast
import inspect
import pathlib

import subsynth

STUB = ast.parse((pathlib.Path(subsynth.__file__).parent / "__init__.pyi").read_text())


def stated():
    names, functions = set(), {}
    for node in STUB.body:
        if isinstance(node, ast.FunctionDef):
            functions[node.name] = [a.arg for a in node.args.args]
            names.add(node.name)
        elif isinstance(node, ast.ClassDef):
            names.add(node.name)
        elif isinstance(node, ast.ImportFrom) and node.module == "_errors":
            names.update(alias.asname for alias in node.names)
    return names, functions


def test_every_public_name_is_stated():
    names, _ = stated()
    assert set(subsynth.__all__) == names
    assert all(hasattr(subsynth, name) for name in names)


def test_each_row_has_its_function_with_its_keys():
    _, functions = stated()
    for kind in subsynth.designs():
        keys = [p.key for p in kind.parameters]
        assert functions.get(kind.function) == keys, kind.function
        assert list(inspect.signature(getattr(subsynth, kind.function)).parameters) == keys
    for kind in subsynth.waves():
        assert functions.get(kind.function) == ["frequency", "sample_rate", "length"]
