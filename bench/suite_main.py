"""Whole-program benchmark: qob against the tools users would pick instead.

Started by bench/run, which says how.  What it measures, in one run, with the
tools alternating round by round so that a noisy machine slows them alike:

  one large file per corpus kind (text, binary, random, zeros):
    encode   qob af / a / ah against gzip -1/-6/-9, compress -b13, zip -6,
             and cat / cp of the same bytes as the physical reference;
    threads  (text and binary) qob ah on one thread and on every core, with
             the share of positions the run-ahead finder redid, and gzip -6;
    test     qob xN of each archive against gzip -t, gzip -d to /dev/null,
             uncompress to /dev/null, unzip -t, and the LH5 decoders lhasa,
             bsdtar and 7zz on qob's own method-2 data wrapped as LHA;
    extract  qob x of each archive against gzip -d, uncompress, unzip,
             lhasa, bsdtar, 7zz, cat and cp, all writing a file;
  a tree of small files:
    qob a (shell-expanded arguments) and qob aI (names on standard input),
    qob l, qob xN, qob x against zip -q -r, tar czf, unzip -l, tar tzf,
    unzip -tq, unzip -q, tar xzf and cp -r; qob xN and x also with
    QOB_THREADS=1, against which the threads are measured;
  a larger tree (20,000 files, its sources used again as needed):
    qob xN and x, with threads and with QOB_THREADS=1, against unzip -tq
    and unzip -q;
  re-add scaling:
    qob aIf of every file of an archive of n entries (each replaces its
    stored copy), for several n, as time per entry.

Figures: stored size / original size, MB/s of original data (10^6 bytes,
median of the timed runs), peak RSS of the process (getrusage of the child:
code, libraries, static buffers, stack and heap), and peak heap from one
extra run with bench/suite_heap.cpp preloaded (what malloc handed out, at its
highest).  Then qob's figures divided by each peer's, and the goals.

The corpus is deterministic for a given machine: files under /usr/include and
/usr/lib in sorted order, bytes from a seeded generator, zeros.  Nothing here
asserts anything; a row whose command failed says so instead of a speed.
"""

import argparse
import filecmp
import glob
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
KINDS = ("text", "binary", "random", "zeros")
HEAP_GOAL = 2 * MIB
TIMER = None  # the compiled bench/suite_time.cpp
ONE_THREAD = {"QOB_THREADS": "1"}  # today's one-thread run, the threads' reference


# ---------------------------------------------------------------- corpus

def sorted_files(top, want):
    """Regular files under top in sorted path order, those want() accepts."""
    for base, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if want(path):
                yield path


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def fill_from(paths, size):
    """size bytes: the files concatenated, cycled when they run out."""
    out = bytearray()
    paths = list(paths)
    if not paths:
        raise SystemExit("bench: no source files for the corpus")
    while len(out) < size:
        for p in paths:
            try:
                with open(p, "rb") as f:
                    out += f.read(size - len(out))
            except OSError:
                continue
            if len(out) >= size:
                break
    return bytes(out)


def first_paths(gen, size):
    """Enough leading paths of gen to hold size bytes."""
    got, total = [], 0
    for p in gen:
        got.append(p)
        total += os.path.getsize(p)
        if total >= size:
            break
    return got


def make_kind(kind, size):
    if kind == "text":
        return fill_from(first_paths(sorted_files("/usr/include", lambda p: True), size), size)
    if kind == "binary":
        return fill_from(first_paths(sorted_files("/usr/lib", is_elf), size), size)
    if kind == "random":
        return random.Random(20261222).randbytes(size)
    return bytes(size)


def short_ext(path):
    ext = os.path.splitext(path)[1][1:].lower()
    return ext if 1 <= len(ext) <= 3 and ext.isalnum() else "txt"


def make_tree(top, count):
    """count small text files (the smaller files of /usr/include, taken again
    from the first when count is larger) in directories of 100, named
    dNN/fNNNN.h (dNNN when there are more) like those of every peer."""
    os.makedirs(top)
    small = list(sorted_files("/usr/include", lambda p: os.path.getsize(p) <= 32768))
    total = 0
    # Cycled when the headers are fewer than the files wanted.
    for i, src in ((i, small[i % len(small)]) for i in range(count if small else 0)):
        d = os.path.join(top, "d%02d" % (i // 100))
        os.makedirs(d, exist_ok=True)
        dst = os.path.join(d, "f%04d.%s" % (i, short_ext(src)))
        shutil.copyfile(src, dst)
        total += os.path.getsize(dst)
    return total


# ------------------------------------------------ LHA wrapping of method 2

def first_entry(qob_archive):
    """(method, data_pos, packed_size, orig_size, data_crc) of the first
    entry of a qob archive (layout in docs/format.md)."""
    with open(qob_archive, "rb") as f:
        head = f.read(42)
        (first,) = struct.unpack_from("<I", head, 24)
        f.seek(first)
        e = f.read(56)
    method = e[5]
    data_pos, = struct.unpack_from("<I", e, 10)
    data_crc, orig, packed = struct.unpack_from("<HII", e, 18)
    return method, data_pos, packed, orig, data_crc


def wrap_lha(qob_archive, lzh_path, name):
    """Writes the method-2 data of the archive's first entry as a level-0
    LHA archive with one -lh5- member; False when the entry is not method 2
    (qob stores a file as is when compression does not pay).

    The member leaves out the last two bytes of qob's stream: they are zero
    bits of its end marker (a block size of 0; the encoder writes 23 zero
    bits after the last code and drops at most 7 of them), which LHA has
    not got.  LH5 decoders stop at the original size, but bsdtar and 7zz
    read on to the next block header and reject a block size of 0."""
    method, pos, packed, orig, data_crc = first_entry(qob_archive)
    if method != 2:
        return False
    packed -= 2
    name = name.encode()
    dos_time, dos_date = 0, (2020 - 1980) << 9 | 1 << 5 | 1
    body = (b"-lh5-" + struct.pack("<IIHHBBB", packed, orig, dos_time, dos_date, 0x20, 0, len(name))
            + name + struct.pack("<H", data_crc))
    with open(qob_archive, "rb") as f, open(lzh_path, "wb") as out:
        out.write(bytes([len(body), sum(body) & 0xFF]) + body)
        f.seek(pos)
        out.write(f.read(packed))
        out.write(b"\0")
    return True


# ------------------------------------------------------------ measuring

class Row:
    """One command measured: argv run in cwd, fresh state from setup()."""

    def __init__(self, group, label, argv, cwd, orig, stdin=None, stdout=None,
                 setup=None, product=None, check=None, qob=False, needs=None, env=None):
        self.group, self.label, self.argv, self.cwd = group, label, argv, cwd
        self.env = env or {}          # set for this command on top of the run's
        self.orig = orig              # bytes of original data it handles
        self.stdin, self.stdout = stdin, stdout
        self.setup = setup or (lambda: None)
        self.product = product        # file whose size is the stored size
        self.check = check            # () -> True when the output is right
        self.qob = qob
        self.needs = needs if needs is not None else argv[0]
        self.times, self.cpu_times, self.rss, self.heap = [], [], 0, None
        self.status, self.note, self.size, self.ok = 0, "", None, None
        self.missing = shutil.which(self.needs) is None and not os.path.exists(self.needs)
        if self.missing:
            self.note = "not installed (%s)" % os.path.basename(self.needs)

    def run(self, env=None, timed=True):
        if self.missing:
            return
        self.setup()
        env = dict(env or os.environ, **self.env)
        r = subprocess.run([TIMER, self.stdin or os.devnull, self.stdout or os.devnull] + self.argv,
                           cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        ns, rss, status, cpu = (int(v) for v in r.stderr.split()[-4:])
        if status != 0:
            self.status = status
        if timed:
            self.times.append(ns / 1e9)
            self.cpu_times.append(cpu / 1e9)
            self.rss = max(self.rss, rss)

    def mbps(self, cpu=False):
        """MB/s of original data over the median wall (or CPU) time."""
        if self.missing or not self.times or self.status or self.ok is False:
            return None
        t = statistics.median(self.cpu_times if cpu else self.times)
        return self.orig / max(t, 1e-6) / 1e6


def heap_run(row, lib, log):
    """Peak heap over the processes of one run with the counter preloaded."""
    if row.missing or not lib:
        return
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, LD_PRELOAD=lib, QOB_HEAP_LOG=log)
    row.run(env=env, timed=False)
    try:
        with open(log) as f:
            row.heap = max(int(line.split()[1]) for line in f if line.strip())
    except (OSError, ValueError):
        row.heap = None


def measure(rows, runs, warmup, lib, log):
    live = [r for r in rows if not r.missing]
    if warmup:
        for r in live:
            r.run(timed=False)
    for i in range(runs):
        # Rotate the order too, so no tool always follows the same one.
        k = i % len(live) if live else 0
        for r in live[k:] + live[:k]:
            r.run()
    for r in live:
        heap_run(r, lib, log)
        # The heap run left the row's output in place; look at it once.
        if r.product and os.path.exists(r.product):
            r.size = os.path.getsize(r.product)
        if r.check:
            r.ok = bool(r.check())
            if not r.ok:
                r.note = "WRONG OUTPUT"
        if r.status and r.ok is not False:
            r.note = "exit status %d" % r.status


# ----------------------------------------------------------- the rows

def rm(*paths):
    def go():
        for p in paths:
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            elif os.path.lexists(p):
                os.remove(p)
    return go


def fresh_dir(path):
    def go():
        rm(path)()
        os.makedirs(path)
    return go


def same_file(a, b):
    return lambda: os.path.isfile(b) and filecmp.cmp(a, b, shallow=False)


def same_tree(a, b):
    def go():
        for base, _, files in os.walk(a):
            for name in files:
                src = os.path.join(base, name)
                dst = os.path.join(b, os.path.relpath(src, a))
                if not (os.path.isfile(dst) and filecmp.cmp(src, dst, shallow=False)):
                    return False
        return True
    return go


def file_rows(qob, kind, d, size):
    """Rows for one large file; creates the archives the decoders read."""
    src = kind + ".dat"
    full = os.path.join(d, src)
    out = os.path.join(d, "out")
    got = os.path.join(out, src)
    j = lambda *p: os.path.join(d, *p)
    rows = []
    E, T, X = "encode", "test", "extract"

    def enc(label, argv, product, stdout=None, qob_row=False, needs=None):
        rows.append(Row(E, label, argv, d, size, stdout=stdout, setup=rm(product),
                        product=product, qob=qob_row, needs=needs))

    enc("qob af", [qob, "af", "m0.qob", src], j("m0.qob"), qob_row=True)
    enc("qob a", [qob, "a", "m1.qob", src], j("m1.qob"), qob_row=True)
    enc("qob ah", [qob, "ah", "m2.qob", src], j("m2.qob"), qob_row=True)
    for level in ("1", "6", "9"):
        enc("gzip -" + level, ["gzip", "-" + level, "-c", src], j("g%s.gz" % level),
            stdout=j("g%s.gz" % level))
    enc("compress -b13", ["compress", "-b13", "-c", src], j("c.Z"), stdout=j("c.Z"))
    enc("zip -6", ["zip", "-6", "-q", "z.zip", src], j("z.zip"))
    enc("cat", ["cat", src], j("cat.out"), stdout=j("cat.out"))
    enc("cp", ["cp", src, "cp.out"], j("cp.out"))
    return rows, dict(src=src, full=full, out=out, got=got, d=d, size=size)


def one_file_thread_rows(qob, kind, d, size):
    """qob ah of the one file on one thread and on every core, beside gzip -6.

    With threads the method-2 match finder runs ahead in chunks; the note of
    that row gives the cores and the share of positions the coding thread
    found itself (from lzh_bench, which bench/run builds), and the archive
    must equal the one-thread archive byte for byte."""
    cores = len(os.sched_getaffinity(0))
    src = kind + ".dat"
    j = lambda *p: os.path.join(d, *p)
    rows = []
    for threads in (1, cores):
        arc = j("t%d.qob" % threads)
        label = "qob ah, %d thread%s" % (threads, "" if threads == 1 else "s")
        rows.append(Row("one file, threads", label,
                        ["env", "QOB_THREADS=%d" % threads, qob, "ah", arc, src], d, size,
                        setup=rm(arc), product=arc, qob=True, needs=qob))
    rows[1].check = lambda: same_file(j("t1.qob"), j("t%d.qob" % cores))
    rows.append(Row("one file, threads", "gzip -6", ["gzip", "-6", "-c", src], d, size,
                    stdout=j("tg6.gz"), setup=rm(j("tg6.gz")), product=j("tg6.gz")))
    tool = os.environ.get("QOB_LZH_BENCH")
    share = "not measured (no lzh_bench)"
    if tool and os.path.exists(tool):
        r = subprocess.run([tool, "ahead", j(src), str(cores), "1"], capture_output=True, text=True)
        words = r.stdout.split()
        if r.returncode == 0 and "redone" in words:
            share = words[words.index("redone") + 1]
    rows[1].share = "%d cores, %s of positions redone" % (cores, share)
    # Beside the figure; a failed run's note takes its place.
    rows[1].note = rows[1].share
    return rows


def print_thread_goals(kind, rows):
    one, many, gz = rows
    print("\n%s, one file: %s; archive %s the one-thread archive\n" % (
        kind, many.share, "equals" if many.ok else "DIFFERS FROM"))
    lines = []
    # The goals are set for 6 cores or more; below that, binaries alone
    # have one, in proportion to the cores.
    n = cores()
    if n >= 6:
        factor = 2.5 if kind == "text" else 5
        goal(lines, "%s: ah with threads ≥ %s× one thread (6 cores or more; %d here)" % (kind, factor, n),
             many, one, factor)
        goal(lines, "%s: ah with threads ≥ gzip -6" % kind, many, gz)
    elif kind != "text":
        goal(lines, "%s: ah with threads ≥ %.1f× one thread (0.4 × %d cores)" % (kind, 0.4 * n, n),
             many, one, 0.4 * n)
    else:
        lines.append("| %s: ah with threads | - | - | - | - | no goal below 6 cores (%d here) |" % (kind, n))
    print("| goal | qob MB/s | peer MB/s | qob ÷ peer | same, CPU time | verdict |")
    print("|---|---:|---:|---:|---:|---|")
    print("\n".join(lines))


STORED_NOTE = "qob stored the file as is (method 0)"


def decode_rows(qob, f, have_lzh):
    """Test and extract rows; run after the encode rows made their files."""
    d, src, out, got, size, full = f["d"], f["src"], f["out"], f["got"], f["size"], f["full"]
    rows = []
    # qob a and ah keep a file stored when compressing does not shrink it.
    stored = {m: first_entry(os.path.join(d, "m%s.qob" % m))[0] == 0 for m in "12"}
    T, X = "test", "extract"
    j = lambda *p: os.path.join(d, *p)
    for m, arc in (("0", "m0.qob"), ("1", "m1.qob"), ("2", "m2.qob")):
        rows.append(Row(T, "qob xN m%s" % m, [qob, "xN", arc], d, size, qob=True))
        if stored.get(m):
            rows[-1].note = STORED_NOTE
    rows.append(Row(T, "gzip -t", ["gzip", "-t", "g6.gz"], d, size))
    rows.append(Row(T, "gzip -d >null", ["gzip", "-d", "-c", "g6.gz"], d, size))
    rows.append(Row(T, "uncompress >null", ["uncompress", "-c", "c.Z"], d, size))
    rows.append(Row(T, "unzip -t", ["unzip", "-tq", "z.zip"], d, size))
    lzh = [("lhasa", ["lhasa", "tq", "m2.lzh"], ["lhasa", "xfq", "../m2.lzh"]),
           ("bsdtar", ["bsdtar", "-xOf", "m2.lzh"], ["bsdtar", "-xf", "../m2.lzh"]),
           ("7zz", ["7zz", "t", "-bd", "m2.lzh"], ["7zz", "x", "-y", "-bd", "../m2.lzh"])]
    for name, test, _ in lzh:
        r = Row(T, name + " lh5", test, d, size)
        if not have_lzh and not r.missing:
            r.missing, r.note = True, "no method-2 data (qob stored it)"
        rows.append(r)

    def ext(label, argv, stdout=None, qob_row=False, needs=None, target=got):
        rows.append(Row(X, label, argv, out, size, stdout=stdout, setup=fresh_dir(out),
                        check=same_file(full, target), qob=qob_row, needs=needs))

    for m, arc in (("0", "m0.qob"), ("1", "m1.qob"), ("2", "m2.qob")):
        ext("qob x m%s" % m, [qob, "x", "../" + arc], qob_row=True)
        if stored.get(m):
            rows[-1].note = STORED_NOTE
    ext("gzip -d", ["gzip", "-d", "-c", "../g6.gz"], stdout=got)
    ext("uncompress", ["uncompress", "-c", "../c.Z"], stdout=got)
    ext("unzip", ["unzip", "-qo", "../z.zip"])
    for name, _, extract in lzh:
        r = len(rows)
        ext(name + " lh5", extract, target=os.path.join(out, "m2.dat"))
        if not have_lzh and not rows[r].missing:
            rows[r].missing, rows[r].note = True, "no method-2 data (qob stored it)"
    ext("cat", ["cat", "../" + src], stdout=got)
    ext("cp", ["cp", "../" + src, src])
    return rows


def tree_rows(qob, d, total, nfiles):
    tree = os.path.join(d, "tree")
    names = sorted(glob.glob("tree/*/*", root_dir=d))  # what sh makes of tree/*/*
    listing = os.path.join(d, "names.txt")
    with open(listing, "w") as f:
        f.write("".join(n + "\n" for n in names))
    out = os.path.join(d, "out")
    j = lambda *p: os.path.join(d, *p)
    E, L, T, X = "tree add", "tree list", "tree test", "tree extract"
    rows = [
        Row(E, "qob a tree/*/*", [qob, "a", "t1.qob"] + names, d, total,
            setup=rm(j("t1.qob")), product=j("t1.qob"), qob=True),
        Row(E, "qob aI <names", [qob, "aI", "t1.qob"], d, total, stdin=listing,
            setup=rm(j("t1.qob")), product=j("t1.qob"), qob=True),
        Row(E, "zip -q -r", ["zip", "-q", "-r", "t.zip", "tree"], d, total,
            setup=rm(j("t.zip")), product=j("t.zip")),
        Row(E, "tar czf", ["tar", "czf", "t.tgz", "tree"], d, total,
            setup=rm(j("t.tgz")), product=j("t.tgz")),
    ]
    later = lambda: [
        Row(L, "qob l", [qob, "l", "t1.qob"], d, total, qob=True),
        Row(L, "unzip -l", ["unzip", "-l", "t.zip"], d, total),
        Row(L, "tar tzf", ["tar", "tzf", "t.tgz"], d, total),
        Row(T, "qob xN", [qob, "xN", "t1.qob"], d, total, qob=True),
        Row(T, "qob xN, 1 thread", [qob, "xN", "t1.qob"], d, total, qob=True, env=ONE_THREAD),
        Row(T, "unzip -tq", ["unzip", "-tq", "t.zip"], d, total),
        Row(X, "qob x", [qob, "x", "../t1.qob"], out, total, setup=fresh_dir(out),
            check=same_tree(tree, os.path.join(out, "tree")), qob=True),
        Row(X, "qob x, 1 thread", [qob, "x", "../t1.qob"], out, total, setup=fresh_dir(out),
            check=same_tree(tree, os.path.join(out, "tree")), qob=True, env=ONE_THREAD),
        Row(X, "unzip -q", ["unzip", "-q", "../t.zip"], out, total, setup=fresh_dir(out),
            check=same_tree(tree, os.path.join(out, "tree"))),
        Row(X, "tar xzf", ["tar", "xzf", "../t.tgz"], out, total, setup=fresh_dir(out),
            check=same_tree(tree, os.path.join(out, "tree"))),
        Row(X, "cp -r", ["cp", "-r", "../tree", "tree"], out, total, setup=fresh_dir(out),
            check=same_tree(tree, os.path.join(out, "tree"))),
    ]
    return rows, later


def add_listed(qob, command, archive, d, names):
    """Adds the files named (with qob command, aI or aIf) to archive in d,
    untimed, their names listed in d/names.txt; returns that listing."""
    listing = os.path.join(d, "names.txt")
    with open(listing, "w") as f:
        f.write("".join(n + "\n" for n in names))
    with open(listing) as f:
        subprocess.run([qob, command, archive], cwd=d, stdin=f, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
    return listing


def big_tree_rows(qob, d, total):
    """The extract and test rows of the larger tree, whose archives are made
    here, untimed."""
    tree = os.path.join(d, "tree")
    out = os.path.join(d, "out")
    add_listed(qob, "aI", "t1.qob", d, sorted(glob.glob("tree/*/*", root_dir=d)))
    if shutil.which("zip"):
        subprocess.run(["zip", "-q", "-r", "t.zip", "tree"], cwd=d, check=True)
    T, X = "big tree test", "big tree extract"
    same = same_tree(tree, os.path.join(out, "tree"))
    return [
        Row(T, "qob xN", [qob, "xN", "t1.qob"], d, total, qob=True),
        Row(T, "qob xN, 1 thread", [qob, "xN", "t1.qob"], d, total, qob=True, env=ONE_THREAD),
        Row(T, "unzip -tq", ["unzip", "-tq", "t.zip"], d, total),
        Row(X, "qob x", [qob, "x", "../t1.qob"], out, total, setup=fresh_dir(out), check=same,
            qob=True),
        Row(X, "qob x, 1 thread", [qob, "x", "../t1.qob"], out, total, setup=fresh_dir(out),
            check=same, qob=True, env=ONE_THREAD),
        Row(X, "unzip -q", ["unzip", "-q", "../t.zip"], out, total, setup=fresh_dir(out), check=same),
    ]


def thread_rows(qob, d, total, group):
    """qob aI, ahI and afI of the tree (names from standard input: a command
    line holds at most 3,998 files) with the default threads and with
    QOB_THREADS=1, side by side, and the peers zip and tar | zstd -T0."""
    listing = os.path.join(d, "names.txt")
    with open(listing, "w") as f:
        f.write("".join(n + "\n" for n in sorted(glob.glob("tree/*/*", root_dir=d))))
    j = lambda *p: os.path.join(d, *p)
    one = {"QOB_THREADS": "1"}
    rows = []
    for cmd in ("aI", "ahI", "afI"):
        for label, env in (("qob %s" % cmd, None), ("qob %s T=1" % cmd, one)):
            rows.append(Row(group, label, [qob, cmd, "p.qob"], d, total, env=env, stdin=listing,
                            setup=rm(j("p.qob")), product=j("p.qob"), qob=True))
    rows.append(Row(group, "zip -q -r", ["zip", "-q", "-r", "t.zip", "tree"], d, total,
                    setup=rm(j("t.zip")), product=j("t.zip")))
    rows.append(Row(group, "tar cf - | zstd -3 -T0",
                    ["sh", "-c", "tar cf - tree | zstd -3 -T0 -q -o t.tar.zst"], d, total,
                    setup=rm(j("t.tar.zst")), product=j("t.tar.zst"), needs="zstd"))
    return rows


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


# ------------------------------------------------------- re-add scaling

READD = "re-add"


def make_flat_tree(top, count):
    """count tiny files in directories of 1000, their names in a list."""
    names = []
    for i in range(count):
        name = "d%03d/f%06d.txt" % (i // 1000, i)
        if i % 1000 == 0:
            os.makedirs(os.path.join(top, "d%03d" % (i // 1000)))
        with open(os.path.join(top, name), "w") as f:
            f.write("entry %d of %d, seeded text %d\n" % (i, count, i * 7919 % 10007))
        names.append(name)
    return names


def readd_rows(qob, work, sizes):
    """One row per size n: qob aIf of the n files into a copy of an archive
    that already holds them.  The archive is made once, untimed."""
    rows = []
    for n in sizes:
        d = os.path.join(work, "readd%d" % n)
        os.makedirs(d)
        names = make_flat_tree(d, n)
        listing = add_listed(qob, "aIf", "base.qob", d, names)
        total = sum(os.path.getsize(os.path.join(d, x)) for x in names)
        base, run = os.path.join(d, "base.qob"), os.path.join(d, "run.qob")
        r = Row(READD, "qob aIf, %d entries" % n, [qob, "aIf", "run.qob"], d, total, stdin=listing,
                setup=lambda b=base, r=run: shutil.copyfile(b, r), qob=True)
        r.entries = n
        rows.append(r)
    return rows


def per_entry(r, cpu=False):
    """Median seconds per entry, or None."""
    if r.missing or not r.times or r.status:
        return None
    return statistics.median(r.cpu_times if cpu else r.times) / r.entries


def print_readd(rows):
    print("\n## re-add scaling: every file of an archive added again\n")
    print("| entries | median s | µs per entry | µs per entry, CPU time | per entry ÷ smallest "
          "| spread | runs | peak heap KiB | note |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    first = rows[0] if rows else None
    for r in rows:
        t, c = per_entry(r), per_entry(r, True)
        t0 = per_entry(first) if first else None
        print("| %d | %s | %s | %s | %s | %s | %d | %s | %s |" % (
            r.entries, "-" if t is None else "%.3f" % statistics.median(r.times),
            "-" if t is None else "%.1f" % (t * 1e6), "-" if c is None else "%.1f" % (c * 1e6),
            "-" if t is None or not t0 else "%.2f" % (t / t0), spread(r), len(r.times),
            "-" if r.heap is None else fmt_kib(r.heap), r.note))


# ------------------------------------------------------------ printing

def fmt_rate(r, cpu=False):
    v = r.mbps(cpu)
    if v is None:
        return "-"
    return "%.0f" % v if v >= 100 else "%.1f" % v


def fmt_kib(n):
    return "-" if n is None else "%d" % round(n / 1024)


def spread(r):
    """(slowest - fastest) / median of the wall times, as noise shows it."""
    if r.missing or len(r.times) < 2:
        return "-"
    return "%d%%" % round(100 * (max(r.times) - min(r.times)) / statistics.median(r.times))


def print_rows(title, rows):
    print("\n## %s\n" % title)
    print("| group | command | stored/orig | MB/s | spread | MB/s of CPU time | runs "
          "| peak RSS KiB | peak heap KiB | note |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for r in rows:
        ratio = "-" if r.size is None or r.missing else "%.3f" % (r.size / r.orig)
        heap = "-" if r.heap is None else fmt_kib(r.heap)
        rss = "-" if r.missing or not r.times else str(r.rss)
        print("| %s | %s | %s | %s | %s | %s | %d | %s | %s | %s |" % (
            r.group, r.label, ratio, fmt_rate(r), spread(r), fmt_rate(r, True), len(r.times),
            rss, heap, r.note))


def print_ratios(title, rows):
    """qob's figures divided by each peer's, group by group."""
    groups = []
    for r in rows:
        if r.group not in groups:
            groups.append(r.group)
    for g in groups:
        ours = [r for r in rows if r.group == g and r.qob]
        peers = [r for r in rows if r.group == g and not r.qob]
        if not ours or not peers:
            continue
        print("\n%s, %s: qob ÷ peer, as speed× / RSS× / size×\n" % (title, g))
        print("| | " + " | ".join(p.label for p in peers) + " |")
        print("|---" * (len(peers) + 1) + "|")
        for q in ours:
            cells = []
            for p in peers:
                qs, ps = q.mbps(), p.mbps()
                speed = "%.2f" % (qs / ps) if qs and ps else "-"
                mem = "%.2f" % (q.rss / p.rss) if q.rss and p.rss else "-"
                size = "%.2f" % (q.size / p.size) if q.size and p.size else "-"
                cells.append("%s / %s / %s" % (speed, mem, size))
            print("| %s | %s |" % (q.label, " | ".join(cells)))


def goal(lines, what, ours, peer, factor=1.0):
    if ours and ours.note == STORED_NOTE:
        lines.append("| %s | - | - | - | - | not applicable: %s |" % (what, ours.note))
        return
    qs = ours.mbps() if ours else None
    ps = peer.mbps() if peer else None
    if qs is None or ps is None:
        why = (ours.note if ours and (ours.missing or ours.note) else "") or \
              (peer.note if peer else "peer absent") or "not measured"
        lines.append("| %s | - | - | - | - | not measured: %s |" % (what, why))
        return
    qc, pc = ours.mbps(True), peer.mbps(True)
    verdict = lambda x: "met" if x >= factor else "MISSED"
    lines.append("| %s | %.1f | %.1f | %.2f× | %.2f× | %s (CPU time: %s) |" % (
        what, qs, ps, qs / ps, qc / pc, verdict(qs / ps), verdict(qc / pc)))


def readd_goal(lines, rows, factor=1.5):
    """Time per entry at the largest size within factor of the smallest."""
    if len(rows) < 2:
        return
    small, large = rows[0], rows[-1]
    what = "re-add: time per entry at %d ≤ %.1f× at %d" % (large.entries, factor, small.entries)
    ts, tl = per_entry(small), per_entry(large)
    if ts is None or tl is None:
        lines.append("| %s | - | - | - | - | not measured: %s |" % (what, large.note or small.note))
        return
    cs, cl = per_entry(small, True), per_entry(large, True)
    verdict = lambda x: "met" if x <= factor else "MISSED"
    lines.append("| %s | %.1f µs | %.1f µs | %.2f× | %.2f× | %s (CPU time: %s) |" % (
        what, tl * 1e6, ts * 1e6, tl / ts, cl / cs, verdict(tl / ts), verdict(cl / cs)))


def thread_goals(lines, name, rows):
    """The threads against QOB_THREADS=1 in the same run, and against unzip."""
    find = lambda label, group: next((r for r in rows if r.label == label and r.group.endswith(group)),
                                     None)
    n = cores()
    want = 0.3 * min(n, 12)
    goal(lines, "%s: qob x ≥ %.1f× QOB_THREADS=1 (0.3 × min(%d cores, 12))" % (name, want, n),
         find("qob x", "extract"), find("qob x, 1 thread", "extract"), want)
    what = "%s: qob x ≥ 2.5× unzip -q" % name
    if n < 12:
        what += " (a goal with 12 cores or more; %d here)" % n
    goal(lines, what, find("qob x", "extract"), find("unzip -q", "extract"), 2.5)


def print_goals(by_kind, tree, readd, qob_rows, threaded, big=None):
    find = lambda rows, label: next((r for r in rows if r.label == label), None)
    lines = []
    for kind, rows in by_kind.items():
        f = lambda label: find(rows, label)
        goal(lines, "%s: m1 decode xN ≥ 2× uncompress" % kind, f("qob xN m1"), f("uncompress >null"), 2)
        goal(lines, "%s: m1 decode xN ≥ gzip -d" % kind, f("qob xN m1"), f("gzip -d >null"))
        goal(lines, "%s: m2 decode xN ≥ gzip -d" % kind, f("qob xN m2"), f("gzip -d >null"))
        for lh in ("lhasa", "bsdtar", "7zz"):
            goal(lines, "%s: m2 decode xN > %s" % (kind, lh), f("qob xN m2"), f(lh + " lh5"))
        goal(lines, "%s: m1 encode a ≥ compress -b13" % kind, f("qob a"), f("compress -b13"))
        goal(lines, "%s: m2 encode ah ≥ gzip -6" % kind, f("qob ah"), f("gzip -6"))
        goal(lines, "%s: stored af ≥ 0.5× cp" % kind, f("qob af"), f("cp"), 0.5)
        goal(lines, "%s: stored x ≥ 0.5× cp" % kind, f("qob x m0"), find(rows[::-1], "cp"), 0.5)
        goal(lines, "%s: stored af ≥ 0.8× cat" % kind, f("qob af"), f("cat"), 0.8)
        goal(lines, "%s: stored x ≥ 0.8× cat" % kind, f("qob x m0"), find(rows[::-1], "cat"), 0.8)
    n = cores()
    for name, rows in threaded:
        f = lambda label: find(rows, label)
        speed_up = 0.5 * min(n, 12)
        for cmd in ("aI", "ahI"):
            goal(lines, "%s: qob %s ≥ %.1f× qob %s T=1" % (name, cmd, speed_up, cmd),
                 f("qob " + cmd), f("qob %s T=1" % cmd), speed_up)
        if n >= 12:
            goal(lines, "%s: qob aI ≥ 8× zip -q -r" % name, f("qob aI"), f("zip -q -r"), 8)
            goal(lines, "%s: qob ahI ≥ 2.5× zip -q -r" % name, f("qob ahI"), f("zip -q -r"), 2.5)
            goal(lines, "%s: qob aI > tar | zstd -3 -T0" % name, f("qob aI"),
                 f("tar cf - | zstd -3 -T0"))
    if tree:
        f = lambda label: find(tree, label)
        goal(lines, "tree: qob a > zip -q -r", f("qob a tree/*/*"), f("zip -q -r"))
        goal(lines, "tree: qob aI > zip -q -r", f("qob aI <names"), f("zip -q -r"))
        goal(lines, "tree: qob x > unzip -q", f("qob x"), f("unzip -q"))
        thread_goals(lines, "tree", tree)
    if big:
        thread_goals(lines, "big tree", big)
    readd_goal(lines, readd)
    print("\n## Goals\n")
    print("MB/s of original data over the median wall time; the verdict compares qob ÷ peer")
    print("with the factor the goal names (1, or 2, 0.8 and 0.5 where it says so).  The re-add")
    print("line gives µs per entry instead, largest size ÷ smallest.\n")
    print("| goal | qob MB/s | peer MB/s | qob ÷ peer | same, CPU time | verdict |")
    print("|---|---:|---:|---:|---:|---|")
    print("\n".join(lines))
    heaps = [r.heap for r in qob_rows if r.heap is not None]
    if heaps:
        worst = max(qob_rows, key=lambda r: r.heap or 0)
        print("\nPeak heap of every qob command under 2 MiB (the re-add rows aside: they hold "
              "every stored name): %s (largest %d KiB, %s %s)" % (
            "met" if max(heaps) < HEAP_GOAL else "MISSED", round(max(heaps) / 1024),
            worst.group, worst.label))
    else:
        print("\nPeak heap: not measured")


# ---------------------------------------------------------------- main

def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    except OSError:
        pass
    return "%d CPUs, %s, %s" % (os.cpu_count() or 0, model, os.uname().release)


def build_helper(work, name, shared):
    """Compiles bench/NAME.cpp into the scratch directory; None on failure."""
    out = os.path.join(work, name + (".so" if shared else ""))
    flags = ["-shared", "-fPIC"] if shared else []
    for cxx in ("g++", "clang++"):
        if shutil.which(cxx):
            r = subprocess.run([cxx, "-O2"] + flags + ["-o", out, os.path.join(ROOT, "bench", name + ".cpp")],
                               stderr=subprocess.DEVNULL)
            if r.returncode == 0:
                return out
    return None


def main():
    ap = argparse.ArgumentParser(prog="bench/run", description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="smoke mode: tiny corpus, one run each")
    ap.add_argument("--runs", type=int, help="timed runs per command (default 7, quick 1)")
    ap.add_argument("--mib", type=float, help="MiB per large file (default 32, quick 0.25)")
    ap.add_argument("--files", type=int, help="files in the tree (default 3000, quick 200; 0 skips)")
    ap.add_argument("--big-tree", type=int, help="files in the second tree of the thread rows "
                    "and of its extract rows (default 20000, quick 0; 0 skips)")
    ap.add_argument("--kinds", default=",".join(KINDS), help="corpus kinds, comma separated")
    ap.add_argument("--entries", help="re-add scaling sizes, comma separated "
                    "(default 10000,40000,80000; quick 250,1000,2000; 0 skips)")
    ap.add_argument("--qob", required=True, help="the qob binary")
    ap.add_argument("--work", required=True, help="scratch directory (emptied)")
    a = ap.parse_args()
    runs = a.runs or (1 if a.quick else 7)
    size = int((a.mib or (0.25 if a.quick else 32)) * MIB)
    nfiles = a.files if a.files is not None else (200 if a.quick else 3000)
    big_tree = a.big_tree if a.big_tree is not None else (0 if a.quick else 20000)
    entries = a.entries or ("250,1000,2000" if a.quick else "10000,40000,80000")
    sizes = sorted(int(x) for x in entries.split(",") if x and int(x) > 0)
    warmup = not a.quick
    qob = os.path.abspath(a.qob)
    work = os.path.abspath(a.work)

    rm(work)()
    os.makedirs(work)
    global TIMER
    TIMER = build_helper(work, "suite_time", False)
    if not TIMER:
        raise SystemExit("bench: cannot compile bench/suite_time.cpp (needs g++ or clang++)")
    lib = build_helper(work, "suite_heap", True)
    log = os.path.join(work, "heap.log")
    print("# qob benchmark\n")
    print("- machine: %s" % machine())
    print("- qob: %s" % qob)
    print("- cores this run may use (sched_getaffinity): %d" % cores())
    print("- load average at the start: %.1f %.1f %.1f" % os.getloadavg())
    print("- corpus: %d bytes per large file; trees of %d and %d files; re-add of %s entries; "
          "%d timed run(s) each%s" % (size, nfiles, big_tree, ", ".join(map(str, sizes)) or "no", runs,
                                      " after one warm-up round" if warmup else ""))
    print("- peak heap: %s" % ("from one run with bench/suite_heap.cpp preloaded" if lib
                               else "not measured (no C++ compiler)"))
    if a.quick:
        print("- smoke run: tiny inputs, so start-up dominates; these figures are not the benchmark")
    sys.stdout.flush()

    by_kind, qob_rows = {}, []
    for kind in [k for k in a.kinds.split(",") if k]:
        d = os.path.join(work, kind)
        os.makedirs(d)
        with open(os.path.join(d, kind + ".dat"), "wb") as f:
            f.write(make_kind(kind, size))
        enc, f = file_rows(qob, kind, d, size)
        measure(enc, runs, warmup, lib, log)
        for r, arc in ((enc[1], "m1.qob"), (enc[2], "m2.qob")):
            if first_entry(os.path.join(d, arc))[0] == 0 and not r.note:
                r.note = "compressed, then kept stored: it did not shrink"
        have_lzh = wrap_lha(os.path.join(d, "m2.qob"), os.path.join(d, "m2.lzh"), "m2.dat")
        dec = decode_rows(qob, f, have_lzh)
        measure(dec, runs, warmup, lib, log)
        by_kind[kind] = enc + dec
        qob_rows += [r for r in enc + dec if r.qob]
        print_rows("%s: one file of %d bytes" % (kind, size), enc + dec)
        print_ratios(kind, enc + dec)
        if kind in ("text", "binary"):
            threads = one_file_thread_rows(qob, kind, d, size)
            measure(threads, runs, warmup, lib, log)
            print_rows("%s: one file of %d bytes, method 2 on threads" % (kind, size), threads)
            print_thread_goals(kind, threads)
        sys.stdout.flush()
        rm(os.path.join(d, "out"))()

    tree = []
    if nfiles > 0:
        d = os.path.join(work, "tree-run")
        os.makedirs(d)
        total = make_tree(os.path.join(d, "tree"), nfiles)
        add, later = tree_rows(qob, d, total, nfiles)
        measure(add, runs, warmup, lib, log)
        # The archives the listing, test and extract rows read: the last add
        # run was the aI one, which holds the same files as the glob one.
        rest = later()
        measure(rest, runs, warmup, lib, log)
        tree = add + rest
        qob_rows += [r for r in tree if r.qob]
        print_rows("tree: %d files, %d bytes" % (nfiles, total), tree)
        print_ratios("tree", tree)
        sys.stdout.flush()

    threaded, big = [], []
    for n in [x for x in (nfiles, big_tree) if x > 0]:
        d = os.path.join(work, "threads%d" % n)
        os.makedirs(d)
        total = make_tree(os.path.join(d, "tree"), n)
        name = "tree of %d" % n
        rows = thread_rows(qob, d, total, name + " threads")
        measure(rows, runs, warmup, lib, log)
        print_rows("%s files, %d bytes, on threads (%d cores)" % (name, total, cores()), rows)
        print_ratios(name + " threads", rows)
        threaded.append((name, rows))
        if n == big_tree:
            # The 3,000-file tree's extract rows are among the tree's above.
            big = big_tree_rows(qob, d, total)
            measure(big, runs, warmup, lib, log)
            qob_rows += [r for r in big if r.qob]
            print_rows("big tree: %d files, %d bytes" % (n, total), big)
            print_ratios("big tree", big)
        sys.stdout.flush()
        rm(d)()

    readd = []
    if sizes:
        readd = readd_rows(qob, work, sizes)
        measure(readd, runs, warmup, lib, log)
        print_readd(readd)
        for n in sizes:
            rm(os.path.join(work, "readd%d" % n))()

    print_goals(by_kind, tree, readd, qob_rows, threaded, big)
    print("\nLoad average at the end: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    try:
        main()
    finally:
        work = sys.argv[sys.argv.index("--work") + 1] if "--work" in sys.argv else None
        if work and os.path.isdir(work):
            shutil.rmtree(work, ignore_errors=True)
