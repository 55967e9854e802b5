"""Renders every case of cases.json with Debian's python3-jinja2, set up as model chat
templates are rendered (trimmed and left-stripped blocks, loop controls, a JSON filter
that keeps key order and non-ASCII text, raise_exception), and writes the outputs, or the
fact that rendering failed, to the given file."""
import json
import pathlib
import sys

from jinja2.exceptions import TemplateError
from jinja2.ext import loopcontrols
from jinja2.sandbox import ImmutableSandboxedEnvironment


def raise_exception(message):
    raise TemplateError(message)


def tojson(value, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def main():
    here = pathlib.Path(__file__).parent
    cases = json.loads((here / "cases.json").read_text(encoding="utf-8"))
    env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[loopcontrols])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    results = {}
    for case in cases:
        source = case.get("template")
        if source is None:
            source = (here / "templates" / case["file"]).read_text(encoding="utf-8")
        try:
            output = env.from_string(source).render(**case["variables"])
            results[case["name"]] = {"output": output}
        except Exception as error:  # any failure is what the engine must also report
            results[case["name"]] = {"error": type(error).__name__ + ": " + str(error)}
    pathlib.Path(sys.argv[1]).write_text(json.dumps(results, ensure_ascii=False, indent=1), encoding="utf-8")


if __name__ == "__main__":
    main()
