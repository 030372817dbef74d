#!/usr/bin/env python3
"""Summarises per-frame callgrind dumps (one file PREFIX.N per encoded frame, N from 1).

Usage: frame_spread_profile.py PREFIX [ROWS]
Prints the frames' instruction counts (median, worst, worst over median), with a dump made
under --branch-sim=yes the simulated mispredicted branches per frame, the functions
whose exclusive count varies most from frame to frame, and for the costliest frames the
functions that lie more than 300 instructions off their median: what the costly frames share.
"""
import glob
import re
import statistics
import sys


def parse(path):
    """(total Ir, {function: exclusive Ir}, {event: total}) of one callgrind dump."""
    names, exclusive, events = {}, {}, {}
    current, after_call, total, event_names = None, False, None, []
    for line in open(path):
        if line.startswith("fn="):
            m = re.match(r"fn=\((\d+)\)(?: (.*))?", line.strip())
            if m.group(2):
                names[m.group(1)] = m.group(2)
            current = names.get(m.group(1), m.group(1))
        elif line.startswith("cfn="):
            m = re.match(r"cfn=\((\d+)\)(?: (.*))?", line.strip())
            if m and m.group(2):
                names[m.group(1)] = m.group(2)
        elif line.startswith("calls="):
            after_call = True  # the next cost line is the call's inclusive cost
        elif line.startswith("events:"):
            event_names = line.split()[1:]
        elif line.startswith(("summary:", "totals:")):
            values = [int(v) for v in line.split()[1:]]
            total = values[0]
            events = dict(zip(event_names, values + [0] * (len(event_names) - len(values))))
        elif line[:1].isdigit() or line[:1] in "+-*":
            if after_call:
                after_call = False
                continue
            parts = line.split()
            if len(parts) >= 2 and current is not None:
                exclusive[current] = exclusive.get(current, 0) + int(parts[1])
    return total, exclusive, events


def short(fn):
    """The unqualified name of a function, without return type, template or arguments."""
    fn = fn.replace("(anonymous namespace)", "anon")
    return fn.split("(")[0].split("<")[0].split(" ")[-1].split("::")[-1]


def main():
    prefix = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    paths = sorted(glob.glob(glob.escape(prefix) + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
    paths = [p for p in paths if p.rsplit(".", 1)[1].isdigit()]
    frames = [parse(p) for p in paths]
    if not frames:
        sys.exit("no dumps " + prefix + ".N")
    totals = [f[0] for f in frames]
    median = statistics.median(totals)
    print("frames %d  median %d  worst %d  worst/median %.3f  stdev %d" %
          (len(totals), median, max(totals), max(totals) / median, statistics.pstdev(totals)))
    # With --branch-sim=yes: conditional and indirect branches the simulated predictor missed.
    if "Bcm" in frames[0][2]:
        missed = [f[2].get("Bcm", 0) + f[2].get("Bim", 0) for f in frames]
        print("mispredicted branches per frame: median %d  min %d  max %d" %
              (statistics.median(missed), min(missed), max(missed)))
    functions = set()
    for _, exclusive, _ in frames:
        functions.update(exclusive)
    stats = {}
    for fn in functions:
        v = [f[1].get(fn, 0) for f in frames]
        stats[fn] = (statistics.pstdev(v), statistics.median(v), min(v), max(v))
    print("\n%8s %8s %8s %8s  function (exclusive instructions per frame)" % ("stdev", "median", "min", "max"))
    for fn, s in sorted(stats.items(), key=lambda kv: -kv[1][0])[:rows]:
        print("%8d %8d %8d %8d  %s" % (s[0], s[1], s[2], s[3], fn[:100]))
    print("\ncostliest frames: total, then functions more than 300 off their median")
    for i in sorted(range(len(frames)), key=lambda i: -totals[i])[:rows]:
        off = sorted(((frames[i][1].get(fn, 0) - s[1], fn) for fn, s in stats.items()), reverse=True)
        parts = ["%+d %s" % (d, short(fn)) for d, fn in off if abs(d) > 300]
        print("%5d %8d  %s" % (i + 1, totals[i], ", ".join(parts)))


if __name__ == "__main__":
    main()
