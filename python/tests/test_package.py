"""The package's namespace: dir(kadu) lists what users call, not what the package imports."""

from __future__ import annotations

import types

import pytest

import kadu

PUBLIC_SUBMODULES = {"distributed", "plot"}


def test_dir_lists_only_public_names_submodules_and_dunders() -> None:
    import kadu.plot  # noqa: F401  (a loaded submodule is listed)

    listed = dir(kadu)
    assert listed == sorted(listed)
    assert set(kadu.__all__) <= set(listed)
    assert "plot" in listed and "__version__" in listed and "__doc__" in listed
    for name in listed:
        dunder = name.startswith("__") and name.endswith("__")
        assert dunder or name in kadu.__all__ or name in PUBLIC_SUBMODULES, name
        assert hasattr(kadu, name), name


@pytest.mark.parametrize(
    "name",
    ["os", "pd", "stat", "errno", "Any", "Iterable", "Mapping", "Literal", "Union",
     "annotations", "query_of", "truth", "whole_number", "QUERY_SETTINGS_DOC", "_frames"],
)  # fmt: skip
def test_what_the_package_imports_for_itself_is_not_listed(name: str) -> None:
    assert name not in dir(kadu)


@pytest.mark.parametrize("name", ["os", "pd", "stat", "errno"])
def test_imported_modules_are_no_attributes(name: str) -> None:
    assert not isinstance(getattr(kadu, name, None), types.ModuleType)


def test_star_import_gives_the_public_names() -> None:
    namespace: dict[str, object] = {}
    exec("from kadu import *", namespace)  # noqa: S102
    assert set(namespace) - {"__builtins__"} == set(kadu.__all__)
