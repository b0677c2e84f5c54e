"""The stub states the package: every public name once, and for each row of
the kit's tables (designs, waves, filters, noises) its function with the
row's keys as arguments."""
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
    assert set(subsynth.__all__) == names and len(set(subsynth.__all__)) == len(subsynth.__all__)
    assert all(hasattr(subsynth, name) for name in names)


def test_each_row_has_its_function_with_its_keys():
    _, functions = stated()
    for kind in subsynth.designs():
        keys = [p.key for p in kind.parameters]
        assert functions.get(kind.function) == keys, kind.function
        assert list(inspect.signature(getattr(subsynth, kind.function)).parameters) == keys
    # Each table's rows, the name of their function and the arguments the
    # row's keys give it.
    rows = [(kind.name if kind.shape else kind.function,
             ["frequency", "sample_rate", "length"] +
             [p.key for p in kind.parameters if p.key != "frequency"] +
             (["phase"] if kind.shape else [])) for kind in subsynth.waves()]
    rows += [(kind.name, ["x"] + [p.key for p in kind.parameters if p.default is None] +
              ["sample_rate"] + [p.key for p in kind.parameters if p.default is not None])
             for kind in subsynth.filters()]
    rows += [(f"{kind.name}_noise", ["length", "seed"]) for kind in subsynth.noises()]
    for name, arguments in rows:
        assert functions.get(name) == arguments, name
        assert list(inspect.signature(getattr(subsynth, name)).parameters) == arguments, name
