"""Turns Google Benchmark JSON files into the summary lines of scripts/bench.sh.

A benchmark with items_per_second is reported in MP/s, one with a counter
"value" as that value in the unit its label names ("unit:MB"), any other in ms
of real time (in us when the benchmark's unit is us, or when the time is
under 0.1 ms, which two decimals of ms would round to nothing). A label "vs:NAME" adds
the ratio to figure NAME: time over NAME's time, or value over NAME's value.
"""
import glob
import json
import os
import sys

figures = {}
order = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"].split("/")[0]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        ms = b["real_time"] * scale
        if name not in figures:
            order.append(name)
        figures[name] = {"ms": ms, "ips": b.get("items_per_second"), "value": b.get("value"),
                         "label": b.get("label", ""), "us": b.get("time_unit") == "us"}

for name in sorted(order, key=lambda n: (n != "copy", n)):
    fig = figures[name]
    tags = dict(t.split(":", 1) for t in fig["label"].split() if ":" in t)
    if fig["value"] is not None:
        line = f"{name} {fig['value']:.2f} {tags.get('unit', '')}".rstrip()
    elif fig["ips"]:
        line = f"{name} {fig['ips'] / 1e6:.1f} MP/s"
    elif fig["us"] or fig["ms"] < 0.1:
        line = f"{name} {fig['ms'] * 1e3:.2f} us"
    else:
        line = f"{name} {fig['ms']:.2f} ms"
    base_name = tags.get("vs")
    if base_name in figures:
        base = figures[base_name]
        key = "value" if fig["value"] is not None and base["value"] else "ms"
        line += f" {fig[key] / base[key]:.2f}x {base_name}"
    print(line)
