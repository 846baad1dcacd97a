#!/usr/bin/env python3
"""One relevance table from the kit's result files, written into RESULTS.md.

  table.py RESULTS_DIR LOAD_LOG RESULTS_MD

Every RESULTS_DIR/<engine>/run-*.json with judged queries gives one row per configuration:
MRR@10 over the whole judged set, over its first FIRST_SET queries and over the later ones (the
kit's file grew; the first part is unchanged so that earlier figures stay comparable), how many
judged pages came first, how many were not in the first ten (the median over the runs when there
are several). Engines named "tessary-<label>" (side runs of our server under
a label) are left out; "tessary" is our server. The table replaces the one between the marker
lines of RESULTS_MD, or is appended with them.
"""
import glob
import json
import os
import statistics
import sys
import time

BEGIN = "<!-- relevance:begin -->"
# The judged queries of the kit's first set; the rest were added later.
FIRST_SET = 57
END = "<!-- relevance:end -->"
LABELS = {
    ("tessary", "api"): "Tessary, `GET /api/search`",
    ("omega-cgi", "default"): "Xapian Omega CGI, defaults",
    ("omega-cgi", "tolerant"): "Xapian Omega CGI, tolerant cascade (spelling, suggestion, partial)",
    ("xapian", "default"): "Xapian in-process, Omega's parser settings",
    ("xapian", "tolerant"): "Xapian in-process, tolerant cascade",
    ("pagefind", "search+top10-data"): "Pagefind",
    ("minisearch", "or-fuzzy-prefix"): "MiniSearch, OR, fuzzy 0.2, prefix on all words",
    ("minisearch", "and-fuzzy-lastprefix"): "MiniSearch, AND, fuzzy 0.2, prefix on the last word",
    ("flexsearch", "default"): "FlexSearch, forward tokenizer",
    ("flexsearch", "suggest"): "FlexSearch, with suggest",
    ("mock-server", "api"): "MiniSearch behind node:http (kit self-test)",
}


def mrr(ranks):
    return sum(1.0 / r for r in ranks if r > 0) / len(ranks) if ranks else None


def med(vals):
    vals = [v for v in vals if v is not None]
    return statistics.median(vals) if vals else None


def rows(results):
    out = []
    for d in sorted(os.listdir(results)):
        if d.startswith("tessary-"):
            continue
        per = {}
        when = ""
        for f in sorted(glob.glob(os.path.join(results, d, "run-*.json"))):
            with open(f, encoding="utf-8") as fh:
                run = json.load(fh)
            when = when or str(run.get("date") or "")[:16].replace("T", " ")
            for name, cfg in (run.get("configs") or {}).items():
                judged = cfg.get("judged") if isinstance(cfg, dict) else None
                if not judged:
                    continue
                ranks = [j.get("rank", 0) for j in judged]
                per.setdefault(name, []).append(
                    (mrr(ranks), sum(1 for r in ranks if r == 1), sum(1 for r in ranks if r == 0),
                     len(ranks), mrr(ranks[:FIRST_SET]), mrr(ranks[FIRST_SET:])))
        for name, runs in per.items():
            label = LABELS.get((d, name), f"{d}: {name}")
            out.append((
                label,
                statistics.median(r[0] for r in runs),
                statistics.median(r[1] for r in runs),
                statistics.median(r[2] for r in runs),
                runs[0][3],
                len(runs),
                d == "tessary",
                when,
                med(r[4] for r in runs),
                med(r[5] for r in runs),
            ))
    out.sort(key=lambda r: (-r[1], r[0]))
    return out


def load(log):
    vals = []
    if os.path.exists(log):
        for line in open(log, encoding="utf-8"):
            parts = line.split()
            if len(parts) >= 2:
                try:
                    vals.append(float(parts[1]))
                except ValueError:
                    pass
    if not vals:
        return "not sampled"
    return f"median {statistics.median(vals):.2f}, max {max(vals):.2f} on {os.cpu_count()} cores"


def main():
    results, log, md = sys.argv[1], sys.argv[2], sys.argv[3]
    table = rows(results)
    lines = [
        BEGIN,
        "## Search relevance on the judged dev set",
        "",
        f"Generated {time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC by `bench/relevance/run.sh` "
        f"(the relevance kit's judged queries, every engine over the same docs tree; a peer "
        f"measured earlier was kept with PEERS=reuse). "
        f"1-minute load average during the run: {load(log)}.",
        "",
        f"| engine | MRR@10 | first {FIRST_SET} | later ones | judged page first | not in the top 10 "
        "| queries | runs | measured (UTC) |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    f3 = lambda v: "–" if v is None else f"{v:.3f}"
    for label, m, first, outside, n, runs, ours, when, head, later in table:
        b = "**" if ours else ""
        lines.append(
            f"| {b}{label}{b} | {b}{m:.3f}{b} | {f3(head)} | {f3(later)} | {first:g} | {outside:g} "
            f"| {n} | {runs} | {when} |")
    lines.append(END)
    block = "\n".join(lines) + "\n"
    text = open(md, encoding="utf-8").read() if os.path.exists(md) else ""
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1].lstrip("\n")
        text = head + block + ("\n" + tail if tail else "")
    else:
        text = text.rstrip("\n") + "\n\n" + block
    with open(md, "w", encoding="utf-8") as fh:
        fh.write(text)
    print(block)


if __name__ == "__main__":
    main()
