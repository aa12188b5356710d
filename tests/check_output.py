#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks kelvara-scan's outputs against its contract: each json document
against its command's JSON Schema (a log line by line), each csv as RFC 4180
with one header and as many fields in every row.

usage: check_output.py SCHEMA_DIR MANIFEST
MANIFEST: one run a line, "FORMAT COMMAND FILE" (FORMAT json or csv).
Prints each failure with its file and exits 1 when there is one."""
import csv
import json
import pathlib
import sys
import warnings

import jsonschema

try:  # jsonschema 4.18 and later resolve references through a registry
    import referencing
    import referencing.jsonschema
except ImportError:  # Debian 12's 4.10: the store of a RefResolver
    referencing = None


def validators(schema_dir):
    store = {}
    for p in sorted(pathlib.Path(schema_dir).glob("*.schema.json")):
        s = json.loads(p.read_text())
        jsonschema.Draft202012Validator.check_schema(s)
        store[s["$id"]] = s
    out = {}
    if referencing is not None:
        registry = referencing.Registry().with_resources(
            (sid, referencing.jsonschema.DRAFT202012.create_resource(s)) for sid, s in store.items())
    for sid, s in store.items():
        name = sid.rsplit("/", 1)[1].split(".")[0]
        if referencing is not None:
            out[name] = jsonschema.Draft202012Validator(s, registry=registry)
        else:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                resolver = jsonschema.RefResolver.from_schema(s, store=store)
            out[name] = jsonschema.Draft202012Validator(s, resolver=resolver)
    return out


def errors_of(validator, doc):
    return ["%s: %s" % ("/".join(str(x) for x in e.absolute_path) or "(top)", e.message)
            for e in validator.iter_errors(doc)]


def check_json(v, command, text):
    if command == "log":
        out = []
        for n, line in enumerate(text.splitlines(), 1):
            out += ["line %d: %s" % (n, e) for e in errors_of(v, json.loads(line))]
        return out
    return errors_of(v, json.loads(text))


def check_csv(text):
    rows = list(csv.reader(text.splitlines()))
    if not rows:
        return []  # a run that could not begin writes no rows
    head = rows[0]
    if not head or any(not h for h in head):
        return ["a header with an empty name: %r" % head]
    return ["row %d: %d fields, the header has %d" % (n, len(r), len(head))
            for n, r in enumerate(rows[1:], 2) if len(r) != len(head)]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    vs = validators(sys.argv[1])
    failures = runs = 0
    for entry in pathlib.Path(sys.argv[2]).read_text().splitlines():
        fmt, command, path = entry.split(" ", 2)
        text = pathlib.Path(path).read_text()
        runs += 1
        try:
            errs = check_json(vs[command], command, text) if fmt == "json" else check_csv(text)
        except (ValueError, KeyError) as e:
            errs = ["cannot be read: %s" % e]
        for e in errs[:5]:
            print("%s: %s" % (path, e))
        failures += 1 if errs else 0
    print("checked %d outputs, %d failed" % (runs, failures))
    sys.exit(1 if failures or runs == 0 else 0)


if __name__ == "__main__":
    main()
