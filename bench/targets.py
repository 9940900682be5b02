#!/usr/bin/python3
"""Whole-process figures of train on the generated set against their targets.

Each round runs every command once, in the same order, so that the machine's
load falls on all of them alike; a figure is the median over the rounds (the
minimum beside it). Wall time is taken around the process, processor time
and peak memory from the kernel's accounting of the child (os.wait4).

    bench/targets.py --build build-bench --train bench/out/train.txt \
        --rounds 5 --out bench/out/targets

writes targets.csv (one line a target), runs.csv (every run) and prints the
table. The commands, whose times the targets compare:

  liblinear     liblinear-train -s 3 -B -1 -c 1/(lambda n)
  train_600k    train -iters 600000 (within 1% of liblinear's objective)
  train_400k    train -iters 400000
  average       train -iters 400000 -avg 200000
  traced        train -iters 400000 -trace <file>
  train_1m      train -iters 1000000
  train_1       train -iters 1 (the read, the measurement and the model)
  wc            wc -l on the same file
"""

import argparse
import csv
import os
import statistics
import subprocess
import sys
import time


def run(command):
    """Wall seconds, processor seconds and peak resident KiB of one run."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(command))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--train", default="bench/out/train.txt")
    parser.add_argument("--out", default="bench/out/targets")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--lambda", dest="lam", type=float, default=1e-4)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    with open(args.train, "rb") as f:
        rows = pairs = 0
        for line in f:
            rows += 1
            pairs += line.count(b":")
    train = os.path.join(args.build, "train")
    model = os.path.join(args.out, "model")
    common = [train, "-q", "-lambda", repr(args.lam)]
    c = 1 / (args.lam * rows)
    commands = {
        "liblinear": ["liblinear-train", "-s", "3", "-B", "-1", "-c",
                      repr(c), args.train, os.path.join(args.out, "ll.model")],
        "train_600k": common + ["-iters", "600000", args.train, model],
        "train_400k": common + ["-iters", "400000", args.train, model],
        "average": common + ["-iters", "400000", "-avg", "200000",
                             args.train, model],
        "traced": common + ["-iters", "400000", "-trace",
                            os.path.join(args.out, "trace.tsv"), args.train,
                            model],
        "train_1m": common + ["-iters", "1000000", args.train, model],
        "train_1": common + ["-iters", "1", args.train, model],
        "wc": ["wc", "-l", args.train],
    }

    runs = {name: [] for name in commands}
    loads = []
    with open(os.path.join(args.out, "runs.csv"), "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["round", "command", "wall_s", "cpu_s", "max_rss_kib",
                      "load"])
        for r in range(1, args.rounds + 1):
            for name, command in commands.items():
                before = load()
                wall, cpu, rss = run(command)
                loads.append(before)
                runs[name].append((wall, cpu, rss))
                out.writerow([r, name, f"{wall:.4f}", f"{cpu:.3f}", rss,
                              before])

    def med(name, k=0):
        return statistics.median(x[k] for x in runs[name])

    def least(name, k=0):
        return min(x[k] for x in runs[name])

    per_pair_ns = (med("train_1m") - med("train_1")) / (1e6 * pairs / rows) * 1e9
    per_pair_min = (least("train_1m") - least("train_1")) / (1e6 * pairs / rows) * 1e9
    targets = [
        ("train_600k / liblinear", med("train_600k") / med("liblinear"),
         least("train_600k") / least("liblinear"), 0.07),
        ("average / train_400k", med("average") / med("train_400k"),
         least("average") / least("train_400k"), 2.0),
        ("ns a drawn pair (1M - 1)", per_pair_ns, per_pair_min, 3.0),
        # Peak memory in thousands of KiB (the kernel counts KiB), the unit
        # of the figures this target was set against (179 for the set's
        # compressed sparse rows).
        ("train_600k peak (1000 KiB)", med("train_600k", 2) / 1000,
         least("train_600k", 2) / 1000, 1.05 * 179),
        ("train_1 / wc -l", med("train_1") / med("wc"),
         least("train_1") / least("wc"), 2.5),
        ("train_600k cpu / wall", med("train_600k", 1) / med("train_600k"),
         least("train_600k", 1) / least("train_600k"), 1.5),
        ("traced / train_400k", med("traced") / med("train_400k"),
         least("traced") / least("train_400k"), 1.25),
    ]
    with open(os.path.join(args.out, "targets.csv"), "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["target", "median", "min", "bound", "verdict"])
        for name, m, lo, bound in targets:
            out.writerow([name, f"{m:.3f}", f"{lo:.3f}", f"{bound:.3f}",
                          "met" if m <= bound else "not met"])

    print(f"{rows} rows, {pairs} pairs; {args.rounds} alternating rounds, "
          f"load {min(loads):.1f} to {max(loads):.1f} (median "
          f"{statistics.median(loads):.1f})")
    print(f"{'command':<12} {'median s':>9} {'min s':>8} {'cpu s':>7} "
          f"{'peak MiB':>9}")
    for name in commands:
        print(f"{name:<12} {med(name):9.4f} {least(name):8.4f} "
              f"{med(name, 1):7.3f} {med(name, 2) / 1024:9.1f}")
    print()
    print(f"{'target':<26} {'median':>8} {'min':>8} {'bound':>8}  verdict")
    for name, m, lo, bound in targets:
        print(f"{name:<26} {m:8.3f} {lo:8.3f} {bound:8.3f}  "
              f"{'met' if m <= bound else 'not met'}")


if __name__ == "__main__":
    main()
