#!/usr/bin/python3
"""Checks JSON reports of nodeprobe-metrics against the report schema.

Usage: validate_report.py SCHEMA REPORT...

Prints one line for each problem found (a report that does not parse, or a
place where it breaks the schema) and exits with status 1 when there was any,
else 0. Run it with Debian's /usr/bin/python3, which has python3-jsonschema.
"""
import json
import sys

import jsonschema


def problems(validator, path):
    try:
        with open(path, encoding="utf-8") as report:
            document = json.load(report)
    except (OSError, ValueError) as error:
        return [f"{path}: {error}"]
    return [f"{path}: at /{'/'.join(str(p) for p in error.absolute_path)}: {error.message}"
            for error in validator.iter_errors(document)]


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    found = [line for path in argv[2:] for line in problems(validator, path)]
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
