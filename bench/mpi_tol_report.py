#!/usr/bin/python3
"""The table and the plot of bench/mpi_tol_bench.sh from its runs.

    mpi_tol_report.py RUNS.csv TABLE.md PLOT.png LOAD.txt

Per set, lambda, solver and P x T: the rounds (Newton's iterations in
brackets, where it ran), the whole job's wall time (min / median over the
rounds), the median against P = 1 of the same solver, against `train` on
every thread and against the best one-thread run (the dual at K = 1), the
bytes rank 0 sent a round, the largest rank's peak and the sum of the
ranks' peaks against one process's, and whether the model is P = 1's.
"""
import csv
import statistics
import sys
from collections import defaultdict


def median(values):
    return statistics.median(values) if values else None


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def main(runs_path, table_path, plot_path, load_path):
    with open(runs_path) as f:
        rows = list(csv.DictReader(f))
    cases = defaultdict(list)
    order = []
    for row in rows:
        key = (row["set"], row["lambda"], row["solver"], int(row["processes"]),
               int(row["threads"]))
        if key not in cases:
            order.append(key)
        cases[key].append(row)

    def walls(key):
        return [float(r["wall_s"]) for r in cases.get(key, [])]

    def baseline(set_, lam, name):
        for key in order:
            if key[:3] == (set_, lam, name):
                return median(walls(key))
        return None

    def first_value(key, column):
        values = [r[column] for r in cases[key] if r[column] != "-"]
        return values[0] if values else "-"

    lines = ["# train_mpi to -tol against the processes", ""]
    with open(load_path) as f:
        lines += ["Load: " + "; ".join(l.strip() for l in f if l.strip()), ""]
    rounds_count = max(int(r["round"]) for r in rows) if rows else 0
    lines += [
        f"Whole processes, min / median of {rounds_count} alternating rounds. "
        "P x T: processes x threads each; `train-all`: train on every "
        "thread (its default solver); `train-k1`: the dual at K = 1 on one "
        "thread. Against: the median wall time over that of P = 1 of the "
        "same solver, of train-all and of train-k1. Peak: the largest "
        "rank's, and all ranks' together over one process's (1x1) of the "
        "same solver.", "",
        "| set | lambda | solver | P x T | K | rounds (iterations) | the rounds' s (median) | wall min / median | / P = 1 | / train-all | / train-k1 | bytes a round | peak a rank (MiB) | ranks' sum / P = 1 | P = 1's bytes |",
        "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    for key in order:
        set_, lam, solver, p, t = key
        w = walls(key)
        med = median(w)
        one = median(walls((set_, lam, solver, 1, 1)))
        all_threads = baseline(set_, lam, "train-all")
        k1 = baseline(set_, lam, "train-k1")
        rounds = first_value(key, "rounds")
        iters = first_value(key, "newton_iterations")
        if iters != "-":
            rounds += f" ({iters})"
        peak = median([float(r["peak_max_kb"]) for r in cases[key]]) / 1024
        total = median([float(r["peak_sum_kb"]) for r in cases[key]])
        one_peak = median([float(r["peak_sum_kb"])
                           for r in cases.get((set_, lam, solver, 1, 1), [])])
        same = sorted({r["same_as_p1"] for r in cases[key]})
        nbytes = first_value(key, "bytes_a_round")
        seconds = [float(r["rounds_s"]) for r in cases[key]
                   if r["rounds_s"] != "-"]
        inner = f"{median(seconds):.3f}" if seconds else "-"

        def ratio(b):
            return f"{med / b:.2f}" if b else "-"

        lines.append(
            f"| {set_} | {lam} | {solver} | {p}x{t} | "
            f"{first_value(key, 'partitions')} | {rounds} | {inner} | "
            f"{min(w):.3f} / {med:.3f} s | "
            f"{ratio(one) if solver not in ('train-all', 'train-k1') else '-'} | "
            f"{ratio(all_threads)} | {ratio(k1)} | {nbytes} | {peak:.0f} | "
            f"{f'{total / one_peak:.2f}' if one_peak else '-'} | "
            f"{'/'.join(same)} |")
    with open(table_path, "w") as f:
        f.write("\n".join(lines) + "\n")

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("plot skipped: no matplotlib for /usr/bin/python3",
              file=sys.stderr)
        return
    panels = sorted({(k[0], k[1]) for k in order},
                    key=lambda sl: [k[:2] for k in order].index(sl))
    fig, axes = plt.subplots(3, len(panels), figsize=(4 * len(panels), 10),
                             squeeze=False)
    for column, (set_, lam) in enumerate(panels):
        ax_rounds, ax_wall, ax_peak = axes[:, column]
        solvers = [k[2] for k in order if k[:2] == (set_, lam)
                   and k[2] not in ("train-all", "train-k1")]
        for solver in dict.fromkeys(solvers):
            keys = [k for k in order if k[:3] == (set_, lam, solver)]
            labels = [f"{k[3]}x{k[4]}" for k in keys]
            x = range(len(keys))
            ax_rounds.plot(x, [number(first_value(k, "rounds")) for k in keys],
                           "o-", label=solver)
            ax_wall.plot(x, [median(walls(k)) for k in keys], "o-",
                         label=solver)
            ax_peak.plot(x, [median([float(r["peak_max_kb"]) / 1024
                                     for r in cases[k]]) for k in keys],
                         "o-", label=solver)
            for ax in (ax_rounds, ax_wall, ax_peak):
                ax.set_xticks(list(x))
                ax.set_xticklabels(labels, fontsize=8)
        for name, style in (("train-all", "--"), ("train-k1", ":")):
            b = baseline(set_, lam, name)
            if b:
                ax_wall.axhline(b, linestyle=style, color="gray", label=name)
        ax_rounds.set_title(f"{set_}, lambda {lam}: rounds to -tol")
        ax_wall.set_title("wall time of the job (s)")
        ax_peak.set_title("peak of the largest rank (MiB)")
        ax_wall.set_yscale("log")
        ax_peak.set_xlabel("processes x threads")
        for ax in (ax_rounds, ax_wall, ax_peak):
            ax.grid(True, alpha=0.3)
            ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(plot_path, dpi=90)


if __name__ == "__main__":
    main(*sys.argv[1:5])
