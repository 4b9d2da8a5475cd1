"""The conditions a benchmark's figures were taken under, and its goals with "met" or "not met".

Latency and ratio figures on a shared machine rise with its load, so every benchmark prints the
1-minute load average beside its figures and a warning when the load is above half the core count.

From Python (the benchmarks in this folder put the folder on sys.path):
    import bench_conditions as bc
    bc.print_conditions()                         # at the start and at the end of a benchmark
    met = bc.goal("start-up / hello world", 1.12, "<=", 1.3)
From a shell script:
    python3 scripts/bench.d/bench_conditions.py
    python3 scripts/bench.d/bench_conditions.py goal "start-up / hello world" 1.12 "<=" 1.3
(the second form exits 1 when the goal is not met).
"""
import os
import sys


def load_average():
    """The 1-minute load average."""
    return os.getloadavg()[0]


def cores():
    return os.cpu_count() or 1


def conditions():
    """One line: the load and the core count, and a warning when the load is above half the cores."""
    load, n = load_average(), cores()
    line = f"load {load:.2f} (1-minute average) on {n} cores"
    if load > n / 2:
        line += f"; WARNING: the load is above half the core count ({n / 2:g}), the figures are not comparable"
    return line


def print_conditions():
    print(f"conditions: {conditions()}", flush=True)


CHECKS = {"<=": lambda v, g: v <= g, "<": lambda v, g: v < g, ">=": lambda v, g: v >= g, ">": lambda v, g: v > g}
SIGNS = {"<=": "≤", "<": "<", ">=": "≥", ">": ">"}


def goal(label, value, op, limit, unit=""):
    """Prints the figure against its goal with "met" or "not met" and the load now; returns whether it is met."""
    met = CHECKS[op](value, limit)
    print(f"goal {label}: {value:.3g}{unit} (goal {SIGNS[op]} {limit:g}{unit}): {'met' if met else 'not met'}"
          f" at load {load_average():.2f}", flush=True)
    return met


def main(argv):
    if len(argv) == 1:
        print_conditions()
        return 0
    if len(argv) in (6, 7) and argv[1] == "goal" and argv[4] in CHECKS:
        return 0 if goal(argv[2], float(argv[3]), argv[4], float(argv[5]), *argv[6:]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
