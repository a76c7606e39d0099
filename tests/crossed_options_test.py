#!/usr/bin/env python3
"""torvane-range with every option crossed with every other, through the
program. For each --ends (both, first, last), range (from K = 1; inside a
period; across a period's end; ending at the top of 64 bits), road (--method
walk, lattice), --format (tsv, report, bfile), whole or three shards, and
standard output or --output with --record, the listing is made; proven right
by --check, with and without its record; refused by --check, status 1, at
the line damaged in a copy; merged from its shards into the whole run's bytes
and record; and held against --count and --nth.

The oracles are independent of what they judge: the whole run against its
shards, merged and joined; the count against the lines; the n-th hit against
the n-th line; SHA-256 and sizes by hashlib; F(K) mod 10^9 by fast doubling
for every K listed; scans of F(K) mod 10^9 in windows of each range, and of
exact F(K) below K = 10,000, for what the listings of one end must hold.

Every cell of the table counts the checks it made; the test fails if a cell
made fewer than its share (a row that silently does nothing) or if the total
is not the table's.

    crossed_options_test.py PATH_TO_TORVANE_RANGE [unittest arguments]
"""
import concurrent.futures
import hashlib
import itertools
import json
import os
import re
import shutil
import sys
import tempfile
import traceback
import unittest
import subprocess

RANGE = None
# Every run here takes well under a second; these only bound a hang.
TIMEOUT = 60
PROBE_TIMEOUT = 60
THREADS = '2'
T = 1500000000
TOP = 2 ** 64 - 1
# A period block near 10^15: P * T = 1,000,000,500,000,000.
P = 666667

ENDS = ('both', 'first', 'last')
EDGES = ('from 1', 'inside', 'across', 'top')
METHODS = ('walk', 'lattice')
FORMATS = ('tsv', 'report', 'bfile')
SPLITS = ('whole', 'shards')
FILES = ('stdout', 'files')
SHARDS = 3
# Under the sanitizers (their test presets set this), which slow every run
# of the program some threefold and look for faults a path shows whenever
# it is walked, each range takes one road, the two roads alternating over
# the ranges: every option still crossed with every other but the road,
# which each ends and kind of edge meets once.
SANITIZED = os.environ.get('TORVANE_TEST_SANITIZED') == '1'

# The ranges, per ends, so that each listing holds some hundreds to 1,735
# hits (both ends about 1.46e-7 hits a K, each end alone about 3.8e-4):
#
#   from 1  from K = 1. Both ends: 8 blocks of 1.5e9, the first partial, so
#           the lattice lists 7 and the shards are cut on whole blocks.
#   inside  inside one period block (both ends: the fourth, so that a
#           b-file's count of the hits below is quick; one end alone: near
#           10^15). Both ends: no whole block, so the lattice's road is the
#           walk's there; the shards are cut in equal parts.
#   across  across a period's end, near 10^15. Both ends: 6 whole blocks
#           between two partial ones. One end alone: 10^6 K with the block's
#           end in the middle.
#   top     ending at 2^64 - 1, in the top partial block (both ends: 6 whole
#           blocks before it).
#
# The roads: for both ends the walk is the block walk and the lattice lists
# the whole blocks; for the first nine alone the walk is the scan of every K
# and the lattice the return times (a listing) and the floor sums (a count);
# for the last nine alone every listing is the period's offsets whatever the
# road, and the roads differ in the count (the walk counts what it lists,
# the lattice by arithmetic). Every road runs in every cell; the checks
# take the cell's road too, but for a b-file from far up by the walk
# (base_by_walk() below).
RANGES = {
    'both': {
        'from 1': (1, 8 * T),
        'inside': (3 * T + 2 * 10 ** 8, 3 * T + 13 * 10 ** 8),
        'across': (P * T - 6 * 10 ** 8, (P + 6) * T + 4 * 10 ** 8),
        'top': (TOP - 10 ** 10, TOP),
    },
    'first': {
        'from 1': (1, 10 ** 6),
        'inside': (P * T + 4 * 10 ** 8, P * T + 4 * 10 ** 8 + 10 ** 6),
        'across': (P * T - 5 * 10 ** 5, P * T + 5 * 10 ** 5),
        'top': (TOP - 10 ** 6, TOP),
    },
}
RANGES['last'] = RANGES['first']


def base_by_walk(key):
    """Whether a --check of the cell's b-file by the cell's road would count
    the hits below a range far up by the walk: every K below it, years near
    2^64, where that count is the same by any road. Such a cell's checks
    take the faster road; test_a_bfile_check_by_the_walk_from_far_up makes
    one by the walk."""
    ends, edge, method, fmt, split, files = key
    return fmt == 'bfile' and method == 'walk' and RANGES[ends][edge][0] > 10 ** 10


def required(key):
    """The checks a cell makes, and how many times each."""
    ends, edge, method, fmt, split, files = key
    if (split, files) == ('whole', 'stdout'):
        # nth: the first hit, a middle one, the last.
        want = {'listing': 1, 'check': 1, 'damaged': 1, 'count': 1, 'nth': 3, 'oracle': 1}
        if fmt == 'tsv':
            want['nth beyond'] = 1
        if fmt == 'bfile':
            want['comment inside'] = 1
    elif (split, files) == ('whole', 'files'):
        want = {'listing': 1, 'as stdout': 1, 'record': 1, 'check': 1, 'check record': 1, 'damaged record': 1,
                'check other format': 1, 'check other ends': 1, 'count': 1, 'count record': 1}
    elif (split, files) == ('shards', 'stdout'):
        want = {'listing': SHARDS, 'check': SHARDS, 'joined': 1, 'damaged': 1, 'count': SHARDS, 'nth': 1}
    else:
        want = {'listing': SHARDS, 'as stdout': SHARDS, 'record': SHARDS, 'check record': SHARDS,
                'merge': 1, 'merge bytes': 1, 'merge record': 1, 'check merged': 1, 'check merged alone': 1,
                'damaged record': 1, 'merge other format': 1, 'merge other ends': 1, 'inputs kept': 1,
                'count': SHARDS, 'count record': SHARDS, 'count merge': 1, 'nth record': 1}
    return want


def every_group():
    """(ends, edge, method) of each group of cells made."""
    for i, (ends, edge) in enumerate(itertools.product(ENDS, EDGES)):
        for method in METHODS:
            if not SANITIZED or method == METHODS[i % 2]:
                yield ends, edge, method


def every_cell():
    return ((ends, edge, method) + rest for ends, edge, method in every_group()
            for rest in itertools.product(FORMATS, SPLITS, FILES))


def run(*args, timeout=TIMEOUT):
    return subprocess.run([RANGE] + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def read_if(path):
    return read(path) if os.path.exists(path) else b''


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def record_of(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def lines_of(data):
    return data.splitlines(keepends=True)


def without_ticks(data):
    """A report's bytes with Ticks (the milliseconds between lines) left out:
    the one thing two runs of one range may differ in."""
    return re.sub(rb'Ticks=[0-9]+', b'Ticks=', data)


# F(K) mod m by fast doubling: F(2k) = F(k) (2 F(k+1) - F(k)),
# F(2k+1) = F(k)^2 + F(k+1)^2.
def fibonacci_pair(k, m):
    a, b = 0, 1  # F(0), F(1)
    for bit in bin(k)[2:]:
        c = a * ((2 * b - a) % m) % m
        d = (a * a + b * b) % m
        a, b = (d, (c + d) % m) if bit == '1' else (c, d)
    return a, b


def fibonacci_exact(k):
    a, b = 0, 1
    for bit in bin(k)[2:]:
        c = a * (2 * b - a)
        d = a * a + b * b
        a, b = (d, c + d) if bit == '1' else (c, d)
    return a


def leading_nine(n):
    """The first nine decimal digits of n >= 10^11, without str() of all
    of n: bit_length * log10(2) overestimates log10(n) by less than 0.31."""
    q = n // 10 ** (int(n.bit_length() * 0.30102999566398) - 11)
    while q >= 10 ** 9:
        q //= 10
    return str(q)


def arrangement(digits):
    return len(digits) == 9 and set(digits) == set('123456789')


def columns(fmt, line):
    """(K, First9, Last9) of a tsv or report line, (n, K) of a b-file
    line; None for a line of neither form."""
    text = line.decode(errors='replace')
    if fmt == 'tsv':
        m = re.fullmatch(r'([0-9]+)\t([0-9]{9})\t([0-9]{9})\n', text)
        return m and (int(m.group(1)), m.group(2), m.group(3))
    if fmt == 'report':
        m = re.fullmatch(r'Fk Found! K=([0-9]+), First9="([0-9]{9})", Last9="([0-9]+)", Ticks=[0-9]+\r\n', text)
        return m and (int(m.group(1)), m.group(2), '%09d' % int(m.group(3)))
    m = re.fullmatch(r'([0-9]+) ([0-9]+)\n', text)
    return m and (int(m.group(1)), int(m.group(2)))


def damaged(fmt, lines, index, kind):
    """The lines with one digit of line `index` (from 0) changed: `kind`
    picks the column (K, First9 or Last9; n or K in a b-file)."""
    line = lines[index].decode()
    if fmt == 'tsv':
        spans = [m.span() for m in re.finditer(r'[0-9]+', line)]
    elif fmt == 'report':
        spans = [re.search(p, line).span(1) for p in (r'K=([0-9]+)', r'First9="([0-9]+)"', r'Last9="([0-9]+)"')]
    else:
        spans = [m.span() for m in re.finditer(r'[0-9]+', line)]
    column = kind % len(spans)
    start, end = spans[column]
    # K and n: their last digit; the digits of an end: the fifth.
    at = end - 1 if column == 0 or fmt == 'bfile' else start + 4
    line = line[:at] + str((int(line[at]) + 1) % 10) + line[at + 1:]
    copy = list(lines)
    copy[index] = line.encode()
    return b''.join(copy)


def other_than(option, value):
    """The next value of --format or --ends after this one."""
    values = FORMATS if option == '--format' else ENDS
    return values[(values.index(value) + 1) % len(values)]


def usage_error(proc):
    return proc.returncode == 2 and proc.stdout == b'' and proc.stderr.startswith(b'torvane-range: ')


class Cell:
    """One cell of the table: the checks it made and what failed."""

    def __init__(self, key):
        self.key = key
        self.done = []
        self.failures = []

    def expect(self, name, ok, detail=''):
        self.done.append(name)
        if not ok:
            self.failures.append('%s: %s' % (name, detail))
        return ok

    def equal(self, name, actual, wanted, detail=''):
        return self.expect(name, actual == wanted, '%s%r, want %r' % (detail and detail + ': ', actual, wanted))


def cell_name(key):
    return '--ends %s, %s, --method %s, --format %s, %s, %s' % key


class Group:
    """The cells of one --ends, range and road: every format, whole and in
    shards, to standard output and to files."""

    def __init__(self, folder, ends, edge, method):
        self.ends, self.edge, self.method = ends, edge, method
        self.start, self.below = RANGES[ends][edge]
        self.folder = os.path.join(folder, '%s-%s-%s' % (ends, edge.replace(' ', ''), method))
        self.cells = {}
        self.candidates = {}
        self.tsv = []  # the whole listing's (K, First9, Last9), from its tsv
        self.stuck = b''
        self.error = None

    def run(self, *args):
        """A run of the program; once one of the group's runs has not ended
        within TIMEOUT, the rest are not made, each a failure of its own."""
        if self.stuck:
            return subprocess.CompletedProcess(args, -1, b'', b'not run: ' + self.stuck)
        try:
            return run(*args)
        except subprocess.TimeoutExpired:
            self.stuck = ('an earlier run did not end within %d s: %s'
                          % (TIMEOUT, ' '.join(map(str, args)))).encode()
            return subprocess.CompletedProcess(args, -1, b'', self.stuck)

    def args(self, *more):
        return ['--from', self.start, '--below', self.below, '--ends', self.ends, '--threads', THREADS] + list(more)

    def check_road(self, key, *more):
        """A check's options: the range, and the cell's road where that is
        quick."""
        return self.args(*more) if base_by_walk(key) else self.road(*more)

    def road(self, *more):
        return self.args('--method', self.method, *more)

    def path(self, *parts):
        path = os.path.join(self.folder, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def cell(self, fmt, split, files):
        key = (self.ends, self.edge, self.method, fmt, split, files)
        return self.cells.setdefault(key, Cell(key))

    @staticmethod
    def shard(i):
        return ['--shard', '%d/%d' % (i, SHARDS)]

    @staticmethod
    def same(fmt, a, b):
        """Whether two listings of one range are the same: a report's
        Ticks aside."""
        return without_ticks(a) == without_ticks(b) if fmt == 'report' else a == b

    def count_candidates(self, start, below):
        """A range's candidates, its K whose last nine digits pass: the
        last nine's own count, by arithmetic."""
        if (start, below) not in self.candidates:
            proc = self.run('--ends', 'last', '--count', '--from', start, '--below', below)
            self.candidates[start, below] = int(proc.stdout) if proc.returncode == 0 else proc.stderr
        return self.candidates[start, below]

    def listing(self, cell, args, what):
        proc = self.run(*self.road(*args))
        cell.expect('listing', proc.returncode == 0 and proc.stderr == b'',
                    '%s: status %d, %r' % (what, proc.returncode, proc.stderr))
        return proc.stdout

    def assert_right(self, cell, name, path, *args):
        proc = self.run('--check', path, *args)
        cell.expect(name, proc.returncode == 0 and proc.stderr == b'' and proc.stdout.count(b'\n') == 1
                    and proc.stdout.startswith(path.encode() + b': right and complete: '),
                    '%s %s: status %d, %r %r' % (path, ' '.join(map(str, args)), proc.returncode, proc.stdout,
                                                 proc.stderr))

    def assert_damage_found(self, cell, name, fmt, lines, kind, *args):
        """A copy with one digit changed in its middle line: status 1 and
        a message naming that line."""
        if not lines:
            cell.expect(name, False, 'no lines to damage')
            return
        index = len(lines) // 2
        path = self.path('damaged', '%s-%s-%s-%s.txt' % (fmt, cell.key[4], cell.key[5], name.replace(' ', '-')))
        write(path, damaged(fmt, lines, index, kind))
        proc = self.run('--check', path, *args)
        prefix = ('torvane-range: %s: line %d: ' % (path, index + 1)).encode()
        cell.expect(name, proc.returncode == 1 and proc.stdout == b'' and proc.stderr.startswith(prefix)
                    and proc.stderr.count(b'\n') == 1,
                    'line %d of %d damaged (%r): status %d, %r' % (index + 1, len(lines), lines[index],
                                                                   proc.returncode, proc.stderr))

    def check_record(self, cell, path, fmt, lines, start, below):
        """A run's record against the file it names and its range."""
        data = read_if(path)
        record = record_of(path + '.json')
        wanted = {'from': start, 'below': below, 'ends': self.ends, 'format': fmt, 'hits': len(lines),
                  'candidates': self.count_candidates(start, below) if isinstance(below, int) else None,
                  'sha256': sha256(data), 'bytes': len(data), 'output': os.path.basename(path)}
        cell.equal('record', {name: record.get(name) for name in wanted}, wanted, path + '.json')

    def nth(self, cell, fmt, lines, n, shard=(), record=False):
        """--nth N (of the range, or of a shard) against the N-th line; with
        --record, its record against the line printed."""
        args = list(shard) + ['--format', fmt, '--nth', n]
        if record:
            path = self.path('nth', '%s-%s-%d.json' % (fmt, cell.key[4], n))
            args += ['--record', path]
        proc = self.run(*self.road(*args))
        want = lines[n - 1] if 0 < n <= len(lines) else None
        ok = proc.returncode == 0 and proc.stderr == b'' and want is not None and self.same(fmt, proc.stdout, want)
        name = 'nth record' if record else 'nth'
        detail = 'N=%d %s: status %d, %r, want %r (%r)' % (n, ' '.join(shard), proc.returncode, proc.stdout, want,
                                                           proc.stderr)
        if record:
            got = record_of(path)
            got = {k: got.get(k) for k in ('nth', 'hits', 'format', 'ends', 'sha256', 'bytes')}
            wanted = {'nth': n, 'hits': 1, 'format': fmt, 'ends': self.ends, 'sha256': sha256(proc.stdout),
                      'bytes': len(proc.stdout)}
            ok, detail = ok and got == wanted, '%s; record %r, want %r' % (detail, got, wanted)
        cell.expect(name, ok, detail)

    def run_all(self):
        """The group's cells; what goes wrong in the test itself is kept as
        the group's error, not lost with the other groups' work."""
        try:
            self.run_cells()
        except Exception:
            self.error = traceback.format_exc()

    def run_cells(self):
        os.makedirs(self.folder)
        self.count_candidates(self.start, self.below)
        counts = self.counts()
        for kind, fmt in enumerate(FORMATS):
            shards = self.whole_and_shards_to_stdout(fmt, kind, counts)
            self.whole_and_shards_to_files(fmt, kind, counts, shards)

    def counts(self):
        """--count whole and of each shard, to standard output and to files,
        the shards' counts merged: what each listing must hold."""
        counts = {'whole': self.run(*self.road('--count')), 'shards': [], 'shard files': []}
        path = self.path('counts', 'whole', 'count.txt')
        counts['whole files'] = (self.run(*self.road('--count', '--output', path, '--record', path + '.json')), path)
        records = []
        for i in range(1, SHARDS + 1):
            counts['shards'].append(self.run(*self.road('--count', *self.shard(i))))
            shard = self.path('counts', 'shards', 'count-%d.txt' % i)
            proc = self.run(*self.road('--count', *self.shard(i), '--output', shard, '--record', shard + '.json'))
            counts['shard files'].append((proc, shard))
            records.append(shard + '.json')
        merged = self.path('counts', 'merged', 'count.txt')
        counts['merged'] = (self.run('--merge', *records[::-1], *self.args('--output', merged, '--record',
                                                                       merged + '.json')), merged)
        return counts

    def assert_counts(self, cell, counts, split, files, listings):
        """The counts against the lines of this cell's listing (or of each
        of its shards)."""
        if split == 'whole':
            runs = [counts['whole'] if files == 'stdout' else counts['whole files']]
        else:
            runs = counts['shards'] if files == 'stdout' else counts['shard files']
        for i, (result, lines) in enumerate(zip(runs, listings)):
            what = 'shard %d' % (i + 1) if split == 'shards' else 'whole'
            if files == 'stdout':
                cell.equal('count', (result.returncode, result.stdout), (0, b'%d\n' % len(lines)), what)
                continue
            proc, path = result
            cell.equal('count', (proc.returncode, read_if(path)), (0, b'%d\n' % len(lines)),
                       '%s (%r)' % (what, proc.stderr))
            record = record_of(path + '.json')
            shard = (record.get('from'), record.get('below'))
            cell.equal('count record', {k: record.get(k) for k in ('format', 'hits', 'ends', 'candidates')},
                       {'format': 'count', 'hits': len(lines), 'ends': self.ends,
                        'candidates': self.count_candidates(*shard) if None not in shard else None}, what)
        if (split, files) == ('shards', 'files'):
            proc, merged = counts['merged']
            whole = counts['whole files'][1]
            got, want = record_of(merged + '.json'), record_of(whole + '.json')
            for record in (got, want):
                record.pop('seconds', None)
            total = sum(len(lines) for lines in listings)
            cell.expect('count merge', proc.returncode == 0 and read_if(merged) == b'%d\n' % total and got == want
                        and got != {}, 'status %d, %r; %r against the whole count %r'
                        % (proc.returncode, proc.stderr, got, want))

    def oracle(self, cell, fmt, lines):
        """A tsv listing's K against F(K) mod 10^9 by fast doubling, with the
        end it is for an arrangement; a report's columns against the tsv's;
        a b-file's n against the hits below the range (a count) and the
        line's place, its K against the tsv's."""
        got = [columns(fmt, line) for line in lines]
        if fmt == 'tsv':
            self.tsv = got
            wrong = []
            for k, first9, last9 in (c or (0, '', '') for c in got):
                true = '%09d' % fibonacci_pair(k, 10 ** 9)[0]
                if true != last9 or (self.ends != 'first' and not arrangement(true)) or \
                        (self.ends != 'last' and not arrangement(first9)):
                    wrong.append((k, first9, last9, true))
            cell.equal('oracle', (wrong[:3], len(got) > 0), ([], True), 'lines against F(K) mod 10^9')
        elif fmt == 'report':
            cell.equal('oracle', got, self.tsv, 'the report against the tsv listing')
        else:
            base = 0
            if self.start > 1:
                below = self.run('--ends', self.ends, '--count', '--below', self.start)
                base = int(below.stdout) if below.returncode == 0 else -1
            want = [(base + i, k) for i, (k, _, _) in enumerate(self.tsv, 1)]
            cell.equal('oracle', [(x, y) for x, y in zip(got, want) if x != y][:3] + [len(got)], [len(want)],
                       'b-file lines (n, K) against the count below and the tsv listing')

    def whole_and_shards_to_stdout(self, fmt, kind, counts):
        fmt_args = ['--format', fmt]
        cell = self.cell(fmt, 'whole', 'stdout')
        whole = self.listing(cell, fmt_args, 'whole')
        lines = lines_of(whole)
        path = self.path('stdout', 'whole.' + fmt)
        write(path, whole)
        self.assert_right(cell, 'check', path, *self.args(*fmt_args))
        self.assert_damage_found(cell, 'damaged', fmt, lines, kind, *self.args(*fmt_args))
        if fmt == 'bfile':
            # A b-file's # lines are its head's alone: one between two
            # hits is refused at its line.
            index = len(lines) // 2
            path = self.path('damaged', 'comment-inside.bfile')
            write(path, b''.join(lines[:index] + [b'# a comment\n'] + lines[index:]))
            proc = self.run('--check', path, *self.args(*fmt_args))
            cell.expect('comment inside', proc.returncode == 1 and proc.stdout == b'' and proc.stderr.startswith(
                ('torvane-range: %s: line %d: ' % (path, index + 1)).encode()),
                'a # line as line %d: status %d, %r %r' % (index + 1, proc.returncode, proc.stdout, proc.stderr))
        self.assert_counts(cell, counts, 'whole', 'stdout', [lines])
        for n in (1, (len(lines) + 1) // 2, len(lines)):
            self.nth(cell, fmt, lines, n)
        if fmt == 'tsv':
            proc = self.run(*self.road(*fmt_args, '--nth', len(lines) + 1))
            cell.expect('nth beyond', proc.returncode == 1 and proc.stdout == b''
                        and b': the range holds fewer hits' in proc.stderr,
                        'N=%d: status %d, %r %r' % (len(lines) + 1, proc.returncode, proc.stdout, proc.stderr))
        self.oracle(cell, fmt, lines)

        cell = self.cell(fmt, 'shards', 'stdout')
        shards = []
        for i in range(1, SHARDS + 1):
            data = self.listing(cell, fmt_args + self.shard(i), 'shard %d' % i)
            path = self.path('stdout', 'shard-%d.%s' % (i, fmt))
            write(path, data)
            shards.append(lines_of(data))
            self.assert_right(cell, 'check', path, *self.args(*fmt_args, *self.shard(i)))
        # The n-th hit counted from a shard's start: the last of the second.
        self.nth(cell, fmt, shards[1], len(shards[1]), self.shard(2))
        joined = b''.join(b''.join(s) for s in shards)
        cell.expect('joined', self.same(fmt, joined, whole) and len(shards[1]) > 0,
                    'the shards joined: %d bytes, the whole %d; %d lines in shard 2'
                    % (len(joined), len(whole), len(shards[1])))
        self.assert_damage_found(cell, 'damaged', fmt, shards[1], kind + 1, *self.args(*fmt_args, *self.shard(2)))
        self.assert_counts(cell, counts, 'shards', 'stdout', shards)
        return whole, shards

    def whole_and_shards_to_files(self, fmt, kind, counts, stdout):
        fmt_args = ['--format', fmt]
        cell = self.cell(fmt, 'whole', 'files')
        # The whole run and the merge write files of one name in folders of
        # their own, so that their records are alike to the "output".
        out = self.path('whole', 'whole.' + fmt)
        self.listing(cell, fmt_args + ['--output', out, '--record', out + '.json'], 'whole to files')
        data = read_if(out)
        lines = lines_of(data)
        cell.expect('as stdout', self.same(fmt, data, stdout[0]), '%d bytes, %d to standard output'
                    % (len(data), len(stdout[0])))
        self.check_record(cell, out, fmt, lines, self.start, self.below)
        # Without its record by the cell's road (where that is quick), and
        # by its record alone.
        self.assert_right(cell, 'check', out, *self.check_road(cell.key, *fmt_args))
        self.assert_right(cell, 'check record', out, '--record', out + '.json', '--threads', THREADS)
        self.assert_damage_found(cell, 'damaged record', fmt, lines, kind + 2, '--record', out + '.json')
        # A --format or --ends other than its record's: a usage error.
        for option, own in (('--format', fmt), ('--ends', self.ends)):
            proc = self.run('--check', out, '--record', out + '.json', option, other_than(option, own))
            cell.expect('check other ' + option[2:], usage_error(proc), '%s %s against a record of %s: status %d, %r %r'
                        % (option, other_than(option, own), own, proc.returncode, proc.stdout, proc.stderr))
        self.assert_counts(cell, counts, 'whole', 'files', [lines])

        cell = self.cell(fmt, 'shards', 'files')
        records, shards = [], []
        start = self.start
        for i in range(1, SHARDS + 1):
            path = self.path('shards', 'shard-%d.%s' % (i, fmt))
            self.listing(cell, fmt_args + self.shard(i) + ['--output', path, '--record', path + '.json'],
                         'shard %d to files' % i)
            data = read_if(path)
            shards.append(lines_of(data))
            cell.expect('as stdout', self.same(fmt, data, b''.join(stdout[1][i - 1])), 'shard %d' % i)
            # The shards tile the range: each from the end of the one before.
            below = self.below if i == SHARDS else record_of(path + '.json').get('below')
            self.check_record(cell, path, fmt, shards[-1], start, below)
            start = below
            records.append(path + '.json')
            self.assert_right(cell, 'check record', path, '--record', path + '.json', '--threads', THREADS)
        self.assert_damage_found(cell, 'damaged record', fmt, shards[2], kind, '--record', records[2])
        self.assert_counts(cell, counts, 'shards', 'files', shards)
        self.nth(cell, fmt, shards[2], 1, self.shard(3), record=True)
        inputs = {path: read_if(path) for name in records for path in (name, name[:-len('.json')])}
        # A --format or --ends other than the shards': a usage error, and
        # nothing written.
        for option, own in (('--format', fmt), ('--ends', self.ends)):
            wrong = self.path('merged-' + option[2:], 'whole.' + fmt)
            args = self.args('--format', fmt, '--output', wrong, '--record', wrong + '.json')
            args[args.index(option) + 1] = other_than(option, own)
            proc = self.run('--merge', *records, *args)
            left = sorted(os.listdir(os.path.dirname(wrong)))
            cell.expect('merge other ' + option[2:], usage_error(proc) and left == [],
                        '%s %s on shards of %s: status %d, %r %r, left %r'
                        % (option, other_than(option, own), own, proc.returncode, proc.stdout, proc.stderr, left))
        merged = self.path('merged', 'whole.' + fmt)
        proc = self.run('--merge', *records[1:], records[0], *self.args(*fmt_args, '--output', merged,
                                                                    '--record', merged + '.json'))
        cell.expect('merge', proc.returncode == 0 and proc.stderr == b''
                    and proc.stdout.startswith(merged.encode() + b': merged 3 shards of '),
                    'status %d, %r %r' % (proc.returncode, proc.stdout, proc.stderr))
        data = read_if(merged)
        # The merge joins the shards' bytes as they are, a report's Ticks
        # and all; the whole run's bytes are the same but for those Ticks.
        joined = b''.join(b''.join(s) for s in shards)
        cell.expect('merge bytes', data == joined and self.same(fmt, data, read_if(out)) and data != b'',
                    '%d bytes merged, the shards %d, the whole run %d' % (len(data), len(joined), len(read_if(out))))
        got, want = record_of(merged + '.json'), record_of(out + '.json')
        own = (got.get('sha256'), got.get('bytes'))
        for record in (got, want):
            record.pop('seconds', None)
            if fmt == 'report':
                # Its own bytes' digest and size, not the whole run's.
                record.pop('sha256', None)
                record.pop('bytes', None)
        cell.equal('merge record', (got, own), (want, (sha256(data), len(data))))
        self.assert_right(cell, 'check merged', merged, '--record', merged + '.json', '--threads', THREADS)
        self.assert_right(cell, 'check merged alone', merged, *self.check_road(cell.key, *fmt_args))
        changed = [path for path, data in inputs.items() if read_if(path) != data]
        cell.equal('inputs kept', changed, [], 'the shards\' files and records changed by the merges')


def last_nine_window(start, below):
    """The K of [start, below) whose F(K) mod 10^9 is an arrangement: the
    plain scan from a fast-doubling start."""
    m = 10 ** 9
    a, b = fibonacci_pair(start, m)
    found = []
    for k in range(start, below):
        if a >= 123456789 and arrangement(str(a)):
            found.append(k)
        a, b = b, (a + b) % m
    return found


def exact_window(below):
    """The K below `below` whose exact F(K) begins with an arrangement, and
    those whose F(K) ends with one."""
    a, b = 0, 1
    first, last = [], []
    for k in range(below):
        if arrangement(str(a)[:9]):
            first.append(k)
        if arrangement('%09d' % (a % 10 ** 9)):
            last.append(k)
        a, b = b, a + b
    return first, last


class Crossed(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='torvane-crossed-')
        # Removed however the class ends, its setup's failures included.
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.groups = [Group(cls.folder, ends, edge, method) for ends, edge, method in every_group()]
        cpus = len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else os.cpu_count() or 1
        # The costlier groups first (both ends, the b-files from far up
        # counting the hits below them), so that the pool ends together.
        order = sorted(cls.groups, key=lambda g: (g.ends != 'both', g.edge == 'from 1', g.method != 'lattice'))
        with concurrent.futures.ThreadPoolExecutor(max(2, min(6, cpus))) as pool:
            for future in [pool.submit(group.run_all) for group in order]:
                future.result()
        cls.cells = {}
        cls.errors = {}
        for group in cls.groups:
            cls.cells.update(group.cells)
            cls.errors[group.ends, group.edge, group.method] = group.error

    def listing(self, ends, edge, method=None):
        """The whole tsv listing of a group, as its oracle read it (of the
        road given, or of the first made)."""
        group = next(g for g in self.groups if (g.ends, g.edge) == (ends, edge) and method in (None, g.method))
        self.assertTrue(group.tsv)
        return group.tsv

    def test_every_cell_holds(self):
        failed = {}
        for key in every_cell():
            with self.subTest(cell_name(key)):
                self.assertIsNone(self.errors[key[:3]], 'its group ended by an error in the test (below)')
                cell = self.cells.get(key)
                self.assertIsNotNone(cell, 'the cell was never made')
                for failure in cell.failures:
                    failed.setdefault(failure.split(':')[0], []).append(key)
                self.assertFalse(cell.failures, '\n' + '\n'.join(cell.failures))
        if failed:
            # The failures by check, across the table.
            print('\nfailed checks: ' + '; '.join('%s in %d cells' % (name, len(keys))
                                                 for name, keys in sorted(failed.items())), file=sys.stderr)

    def test_every_group_ran_to_its_end(self):
        for group, error in self.errors.items():
            with self.subTest(group=group):
                self.assertIsNone(error, '\n%s' % error)

    def test_every_cell_made_every_check(self):
        total = 0
        for key in every_cell():
            cell = self.cells.get(key)
            done = cell.done if cell else []
            wanted = required(key)
            self.assertEqual({name: done.count(name) for name in set(done) | set(wanted)}, wanted, cell_name(key))
            total += len(done)
        self.assertEqual(len(self.cells), 3 * 4 * (1 if SANITIZED else 2) * 3 * 2 * 2)
        self.assertEqual(total, sum(sum(required(key).values()) for key in every_cell()))
        print('\n%d cells, %d checks' % (len(self.cells), total), file=sys.stderr)

    @unittest.skipIf(SANITIZED, 'one road a range under the sanitizers')
    def test_both_roads_list_the_same(self):
        for ends, edge in itertools.product(ENDS, EDGES):
            with self.subTest(ends=ends, edge=edge):
                self.assertEqual(self.listing(ends, edge, 'walk'), self.listing(ends, edge, 'lattice'))

    def test_the_last_nine_alone_miss_no_k(self):
        """Windows at both ends and in the middle of each range, scanned for
        the last nine: the listing of the last nine alone holds exactly the
        scan's K there, and that of both ends some of them."""
        windows = 0
        for edge in EDGES:
            start, below = RANGES['last'][edge]
            middle = (start + below) // 2
            for a, b in ((start, start + 100000), (middle - 50000, middle + 50000), (below - 100000, below)):
                scan = last_nine_window(a, b)
                self.assertEqual([k for k, _, _ in self.listing('last', edge) if a <= k < b], scan, (edge, a, b))
                self.assertGreater(len(scan), 10)
                windows += 1
        self.assertEqual(windows, 12)
        # The period's end is inside the middle window of 'across'.
        start, below = RANGES['last']['across']
        self.assertEqual((start + below) // 2 % T, 0)

    def test_the_ends_from_one_by_exact_integers(self):
        """Below K = 10,000, exact F(K): the listings from K = 1 of the first
        nine alone and of the last nine alone hold exactly these K; the first
        hit of both ends, exactly."""
        first, last = exact_window(10000)
        self.assertIn(2749, first)
        self.assertIn(541, last)
        self.assertEqual([k for k, _, _ in self.listing('first', 'from 1') if k < 10000], first)
        self.assertEqual([k for k, _, _ in self.listing('last', 'from 1') if k < 10000], last)
        both = self.listing('both', 'from 1')
        k, first9, _ = both[0]
        self.assertGreater(k, 10000)
        self.assertEqual(leading_nine(fibonacci_exact(k)), first9)
        # And it is a hit of each end alone.
        self.assertIn(k, [k for k, _, _ in self.listing('first', 'from 1')])
        self.assertIn(k, [k for k, _, _ in self.listing('last', 'from 1')])

    def test_a_bfile_check_by_the_walk_from_far_up(self):
        """--check of a b-file from far up by --method walk: the hits below
        the range, which its n counts on from, are the same by any road, and
        are to be had in a second (as the listing has them)."""
        lines = len(self.listing('first', 'inside'))
        # The file is the same by either road; the check takes the walk.
        group = next(g for g in self.groups if (g.ends, g.edge) == ('first', 'inside'))
        path = os.path.join(group.folder, 'whole', 'whole.bfile')
        self.assertTrue(os.path.exists(path))
        try:
            proc = run('--check', path, '--record', path + '.json', '--method', 'walk', '--threads', THREADS,
                       timeout=PROBE_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail('--check %s --method walk: not done in %d s (a check of %d lines)'
                      % (path, PROBE_TIMEOUT, lines))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b': right and complete: ', proc.stdout)


def main():
    global RANGE
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == '__main__':
    main()
