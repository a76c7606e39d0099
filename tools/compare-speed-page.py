#!/usr/bin/env python3
"""tools/compare-speed's page: reads what one run of it measured (its
temporary folder: the manifest of hyperfine runs, /proc/stat at each group's
ends, the peak sizes and their bounds, the benchmark outputs; the run's
facts in CS_* variables) and writes the page, docs/performance.md or the
file it was given. Not run on its own.

  compare-speed-page.py WORK PAGE
"""
import json
import math
import os
import re
import sys

work, page = sys.argv[1], sys.argv[2]
meta = os.environ
out = []
say = out.append


def seconds(value, unit_of=None):
    """A time as hyperfine puts it, in ms below a second (or in the unit
    of unit_of, so that a mean and its spread share one)."""
    if (unit_of if unit_of is not None else value) < 1:
        return f"{value * 1000:.1f} ms"
    return f"{value:.3f} s"


def figure(value, like):
    """value with as many decimals as like needs for three digits."""
    decimals = 0 if like >= 100 else 1 if like >= 10 else 2 if like >= 1 else 3
    return f"{value:.{decimals}f}"


def quotient(a, b):
    """a's mean time over b's, with the spread of both sides as
    hyperfine's summary computes it."""
    r = a["mean"] / b["mean"]
    s = r * math.sqrt((a["stddev"] / a["mean"]) ** 2 + (b["stddev"] / b["mean"]) ** 2)
    return r, s


def ratio(reference, result):
    """reference's time / result's time: above 1, result is faster."""
    r, s = quotient(reference, result)
    text = f"{figure(r, r)} ± {figure(s, r)}"
    if r < 1:
        text += f" (takes {figure(1 / r, 1 / r)} times as long)"
    return text


def cpu_set(text):
    """The CPUs of a taskset list such as 0,3-5."""
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def busy(start, end, cpus):
    """The share of the time the CPUs were busy between two copies of
    /proc/stat (every state but idle and iowait), or None."""
    def read(path):
        times = {}
        with open(path) as f:
            for line in f:
                w = line.split()
                if w[0].startswith("cpu") and w[0] != "cpu":
                    v = [int(x) for x in w[1:9]]
                    times[int(w[0][3:])] = (sum(v) - v[3] - v[4], sum(v))
        return times
    a, b = read(start), read(end)
    used = total = 0
    for c in cpus:
        if c in a and c in b:
            used += b[c][0] - a[c][0]
            total += b[c][1] - a[c][1]
    return used / total if total else None


def percent(share):
    return "–" if share is None else f"{100 * share:.0f}%"


bound_text = re.compile(r"(\d+)/(\d+)(<=|>=)([0-9.]+):(.*)")
holds = []  # (figure, measured, bound, verdict, where)


def verdict(value, op, limit, spread=0.0):
    """PASS or MISS, and whether the bound lies within one spread of the
    figure (so that another run might say the other)."""
    word = "PASS" if (value <= limit if op == "<=" else value >= limit) else "MISS"
    if abs(value - limit) <= spread:
        word += " (the bound within one spread)"
    return word


say("# Performance")
say("")
say("*Written by `tools/compare-speed` from one run; not edited by hand: run the tool again to renew it.*")
say("")
say("Every figure on this page comes from the one run described below. Speeds are")
say("compared only as ratios of commands timed side by side in that run: a time is")
say("hyperfine's mean ± its standard deviation over the runs counted, and a ratio")
say("(the other command's time over this one's, so above 1 is faster) carries the")
say("spread of both sides, as hyperfine's own summary does. The machine may be")
say("shared with other work: the load averages, and how busy the cores were during")
say("each group, say how busy it was.")
say("")
say("| | |")
say("|---|---|")
say(f"| date | {meta['CS_STARTED']} |")
say(f"| CPU | {meta['CS_CPU']} |")
say(f"| CPU family, model, stepping (/proc/cpuinfo) | {meta['CS_CPU_ID']} |")
say(f"| CPUs this run could use (`nproc`) / CPUs listed in /proc/cpuinfo | {meta['CS_CORES']} / {meta['CS_CPUS']} |")
say(f"| CPUs of the bounded groups (taskset) | {meta['CS_PINNED']} ({meta['CS_PINNED_HOW']}) |")
say(f"| load average (1, 5, 15 min) at the start / at the end | {meta['CS_LOAD_START']} / {meta['CS_LOAD_END']} |")
with open(os.path.join(work, "compilers")) as f:
    for line in f:
        preset, compiler = line.rstrip("\n").split("\t")
        say(f"| compiler of the preset `{preset}` | {compiler} |")
say(f"| timed by | {meta['CS_HYPERFINE']} |")
say(f"| kernel | {meta['CS_KERNEL']} |")
say(f"| commit | {meta['CS_COMMIT']} |")
if meta.get("CS_MODE") == "quick" or meta.get("CS_ONLY"):
    what = "quick mode (two rounds of one run)" if meta.get("CS_MODE") == "quick" else "every run as usual"
    say(f"| run | {what}; groups: {meta.get('CS_ONLY') or 'all'} |")
say("")
say("The builds are the presets' Release builds (link-time optimisation, static")
say("programs on Linux); `torvane_plain` is `torvane` built on the plain scan, one K")
say("at a time, with the same compiler and flags.")

with open(os.path.join(work, "manifest")) as f:
    groups = [line.rstrip("\n").split("\t") for line in f if line.strip()]
peaks = []
with open(os.path.join(work, "peaks")) as f:
    for line in f:
        label, kb = line.rstrip("\n").split("\t")
        peaks.append((label, kb))
peak_of = dict(peaks)


def mib(kb):
    return f"{int(kb) / 1024:.1f} MiB" if kb.isdigit() else kb


body = []
for path, heading, references, bounds, note, on, load_a, load_b in groups:
    with open(path) as f:
        results = json.load(f)["results"]
    refs = references.split()
    index = re.search(r"run-(\d+)\.json$", path).group(1)
    stat_a, stat_b = (os.path.join(work, f"stat-{index}.{end}") for end in ("start", "end"))
    every = set()
    with open(stat_a) as f:
        for line in f:
            if line.startswith("cpu") and not line.startswith("cpu "):
                every.add(int(line.split()[0][3:]))
    body.append("")
    body.append(f"## {heading}")
    body.append("")
    if note:
        body.append(note)
        body.append("")
    if on != "-":
        mine = cpu_set(on)
        body.append(f"On CPUs {on} (taskset), the commands alternated: a few runs of each in turn, round after round. "
                    f"Load average {load_a} at the start, {load_b} at the end; busy during it: these CPUs "
                    f"{percent(busy(stat_a, stat_b, mine))} (this group's runs among it), the other "
                    f"{len(every - mine)} {percent(busy(stat_a, stat_b, every - mine))}.")
    else:
        body.append(f"Unpinned, each command's runs in one go. Load average {load_a} at the start, {load_b} at the end; "
                    f"every CPU busy {percent(busy(stat_a, stat_b, every))} during it (this group's runs among it).")
    body.append("")
    body.append("| command | time | median | min … max | runs | ratio |")
    body.append("|---|---:|---:|---:|---:|---|")
    for i, result in enumerate(results):
        against = ""
        if i < len(refs) and refs[i] != "-":
            reference = results[int(refs[i])]
            against = f"{ratio(reference, result)} against *{reference['command']}*"
        body.append(f"| {result['command']} | {seconds(result['mean'])} ± {seconds(result['stddev'], result['mean'])} "
                    f"| {seconds(result['median'])} | {seconds(result['min'])} … {seconds(result['max'])} | {len(result['times'])} | {against} |")
    if bounds != "-":
        for bound in bounds.split("|"):
            num, den, op, limit, text = bound_text.fullmatch(bound).groups()
            r, s = quotient(results[int(num)], results[int(den)])
            holds.append((text, f"{figure(r, r)} ± {figure(s, r)}", f"{'≤' if op == '<=' else '≥'} {limit}",
                          verdict(r, op, float(limit), s), heading))

with open(os.path.join(work, "memory-bounds")) as f:
    for line in f:
        text, label, reference, op, limit = line.rstrip("\n").split("\t")
        kb = peak_of.get(label, "")
        if not kb.isdigit() or (reference != "-" and not peak_of.get(reference, "").isdigit()):
            holds.append((text, "not measured", f"{op} {limit}", "MISS", "Peak resident size"))
            continue
        if reference == "-":
            value, shown, bound = int(kb) / 1024, mib(kb), f"{'≤' if op == '<=' else '≥'} {limit} MiB"
        else:
            value = int(kb) / int(peak_of[reference])
            shown = f"{figure(value, value)} ({mib(kb)} over {mib(peak_of[reference])})"
            bound = f"{'≤' if op == '<=' else '≥'} {limit}"
        holds.append((text, shown, bound, verdict(value, op, float(limit)), "Peak resident size"))

if holds:
    say("")
    say("## Against the bounds")
    say("")
    say("Each figure the engine is held to, from the groups below (times: the mean")
    say("time of one command over another's, with the spread of both; memory: GNU")
    say("time's peak resident size), beside its bound. PASS or MISS says only")
    say("whether this run's figure is within the bound: a report of one run on a")
    say("shared machine, never a test's verdict.")
    say("")
    say("| figure | measured | bound | holds | group |")
    say("|---|---:|---:|---|---|")
    for text, shown, bound, word, where in holds:
        say(f"| {text} | {shown} | {bound} | {word} | {where} |")

out.extend(body)

if peaks:
    say("")
    say("## Peak resident size")
    say("")
    say("By GNU time (`%M`): one run each, or the largest of the runs said; those of")
    say("the bounded groups on their CPUs.")
    say("")
    say("| run | peak resident |")
    say("|---|---:|")
    for label, kb in peaks:
        say(f"| {label} | {mib(kb)} |")

with open(os.path.join(work, "benchmarks")) as f:
    benches = [line.strip() for line in f if line.strip()]
if benches:
    say("")
    say("## Google Benchmark")
    say("")
    say("The engine's steps in process, each program's output as it printed it (its")
    say("context lines included); what each case does is said in `bench/`. One")
    say("program after the other, after the hyperfine runs above.")
    for bench in benches:
        say("")
        say(f"`build/{meta['CS_FIRST']}/bench/{bench}`:")
        say("")
        say("```")
        with open(os.path.join(work, bench + ".txt")) as f:
            say(f.read().rstrip("\n"))
        say("```")

with open(page, "w") as f:
    f.write("\n".join(out) + "\n")
print(f"compare-speed: wrote {page}")
