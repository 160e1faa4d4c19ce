"""Reads a CSV or JSON export with Python's own readers and prints every field hex-encoded:
one field per line after an "f", a line "r" after each row, so that the C++ test compares bytes."""
import csv
import json
import sys

kind, path = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8-sig", newline="") as f:
    if kind == "csv":
        rows = list(csv.reader(f, strict=True))
    elif kind == "clip":
        # Each run's clip: one field, or none for a run without one.
        rows = [[run["clip"]] if "clip" in run else [] for run in json.load(f)]
    else:
        keys = ["number", "endTime", "name", "timeMs", "penaltyMs", "missed", "timedOut",
                "remark", "kmh", "mph", "seconds"]
        runs = json.load(f)
        rows = []
        for run in runs:
            assert sorted(run) == sorted(keys), run
            rows.append([json.dumps(run[k]) if not isinstance(run[k], str) else run[k]
                         for k in keys])
for row in rows:
    for field in row:
        print("f" + field.encode("utf-8").hex())
    print("r")
