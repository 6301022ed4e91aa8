#!/usr/bin/env python3
"""Validates qbxplay run reports against the report's JSON Schema.

usage: validate_report.py SCHEMA REPORT...
Prints one line per report that does not conform and exits 1 then.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    for path in sys.argv[2:]:
        with open(path) as f:
            report = json.load(f)
        for error in validator.iter_errors(report):
            bad += 1
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{path}: {where}: {error.message}")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
