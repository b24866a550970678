#!/usr/bin/env python3
"""Paired timings of `qob x` of one archive, for comparing builds or thread
counts side by side on a shared machine.

    bench/extract_pairs.py DIR RUNS [VAR=value ...] QOB [-- [VAR=value ...] QOB ...]

DIR holds t.qob.  Each round runs every variant once, in turn, each into a
fresh DIR/out made untimed; only the `qob x ../t.qob` is timed (standard
output to /dev/null).  Prints each variant's median and least wall time,
its median CPU time (user + system, all threads) and the load average.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    where, runs = sys.argv[1], int(sys.argv[2])
    variants, current = [], []
    for arg in sys.argv[3:]:
        if arg == "--":
            variants.append(current)
            current = []
        else:
            current.append(arg)
    variants.append(current)
    walls = [[] for _ in variants]
    cpus = [[] for _ in variants]
    out = os.path.join(where, "out")
    for _ in range(runs):
        for k, variant in enumerate(variants):
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            env, argv = dict(os.environ), []
            for arg in variant:
                if "=" in arg and not argv:
                    name, value = arg.split("=", 1)
                    env[name] = value
                else:
                    argv.append(arg)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(argv + ["x", "../t.qob"], cwd=out, env=env,
                           stdout=subprocess.DEVNULL, check=True)
            walls[k].append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpus[k].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    for k, variant in enumerate(variants):
        print("%-45s median %.4f s  least %.4f s  CPU %.3f s" % (
            " ".join(variant), statistics.median(walls[k]), min(walls[k]),
            statistics.median(cpus[k])))
    with open("/proc/loadavg") as f:
        print("load", f.read().strip())


if __name__ == "__main__":
    main()
