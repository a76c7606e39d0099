#!/usr/bin/env python3
"""torvane-range --check and --merge end to end, through the program: every
listing it writes is proven right and complete, every kind of fault is
refused with its message and status 1, and shards are merged by their
records into the whole run's bytes and record, or refused with a message
naming the shard, status 1 and nothing written. And a table of attacks
(Attacks): b-files from every start, names a merge must not write, records
that lie about their files, options against records, FIFOs, comments
where none may be, a merge killed and one that cannot print its summary,
each with the status, message and files it must end with.

    check_merge_end_to_end_test.py PATH_TO_TORVANE_RANGE [unittest arguments]
"""
import hashlib
import json
import os
import re
import shutil
import stat
import sys
import tempfile
import unittest
import subprocess

RANGE = None
TIMEOUT = 300
T = 1500000000
# Six period blocks from the start: some 1,100 hits; four shards of it.
FROM, BELOW = 1, 6 * T
SHARDS = 4
RANGE_ARGS = ['--from', str(FROM), '--below', str(BELOW)]


def run(*args, **kwargs):
    return subprocess.run([RANGE] + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT, **kwargs)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def record_of(path):
    with open(path) as f:
        return json.load(f)


def lines_of(data):
    return data.splitlines(keepends=True)


class Check(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='torvane-check-')
        cls.listing = cls.path('whole.tsv')
        proc = run(*RANGE_ARGS, '--output', cls.listing, '--record', cls.path('whole.json'))
        assert proc.returncode == 0, proc.stderr
        cls.text = read(cls.listing)
        cls.lines = lines_of(cls.text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    def assert_right(self, *args):
        proc = run(*args)
        self.assertEqual(proc.returncode, 0, (args, proc.stderr))
        self.assertEqual(proc.stderr, b'')
        self.assertEqual(proc.stdout.count(b'\n'), 1, proc.stdout)
        self.assertIn(b': right', proc.stdout)
        return proc.stdout

    def assert_refused(self, file, message, *args):
        proc = run('--check', file, *args)
        self.assertEqual(proc.returncode, 1, (args, proc.stderr))
        self.assertEqual(proc.stdout, b'')
        self.assertRegex(proc.stderr.decode(errors='replace'),
                         r'\Atorvane-range: ' + re.escape(file) + ': ' + message + r'.*\n\Z')

    def test_every_listing_the_program_writes_is_right(self):
        out = self.assert_right('--check', self.listing, *RANGE_ARGS)
        self.assertIn(b'right and complete: %d hits' % len(self.lines), out)
        # By its record alone, and with the range given too.
        self.assert_right('--check', self.listing, '--record', self.path('whole.json'))
        self.assert_right('--check', self.listing, '--record', self.path('whole.json'), *RANGE_ARGS)
        # The default range, the report format, a count, by the other road.
        for name, args in (('default.tsv', []), ('report.txt', ['--format', 'report']),
                           ('count.txt', ['--count']), ('walk.tsv', ['--method', 'walk'])):
            args = (RANGE_ARGS if name != 'default.tsv' else []) + args
            path = self.path(name)
            proc = run(*args, '--output', path, '--record', path + '.json')
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assert_right('--check', path, *args)
            self.assert_right('--check', path, '--record', path + '.json')
            self.assert_right('--check', path, *args, '--method', 'lattice', '--threads', '2')
        # A listing to standard output, and shards, by themselves and joined.
        joined = b''
        for i in range(1, SHARDS + 1):
            path = self.path('shard-%d.tsv' % i)
            proc = run(*RANGE_ARGS, '--shard', '%d/%d' % (i, SHARDS))
            write(path, proc.stdout)
            joined += proc.stdout
            self.assert_right('--check', path, *RANGE_ARGS, '--shard', '%d/%d' % (i, SHARDS))
        self.assertEqual(joined, self.text)
        write(self.path('joined.tsv'), joined)
        self.assert_right('--check', self.path('joined.tsv'), *RANGE_ARGS)

    def test_each_kind_of_fault_is_refused_naming_its_line(self):
        lines = self.lines
        n = len(lines)

        def edited(change):
            copy = list(lines)
            change(copy)
            return b''.join(copy)

        def digit(line, at):
            line = bytearray(line)
            line[at] = ord('1') if line[at] == ord('9') else line[at] + 1
            return bytes(line)
        k, first9, _ = lines[9].split(b'\t')
        beyond = lines_of(run('--from', BELOW, '--below', BELOW + T).stdout)[0]
        faults = [
            ('a digit of First9', edited(lambda l: l.__setitem__(9, digit(l[9], len(k) + 4))),
             r'line 10: wrong digits: K=%s has First9 [0-9]{9} \(certified\), not ' % k.decode()),
            ('a digit of Last9', edited(lambda l: l.__setitem__(9, digit(l[9], len(k) + 14))),
             r'line 10: wrong digits: K=%s has Last9 ' % k.decode()),
            ('a digit of K', edited(lambda l: l.__setitem__(9, digit(l[9], len(k) - 1))),
             r'line 10: not a hit: K=[0-9]+: F\(K\) begins [0-9]{9} and ends [0-9]+'),
            ('a line deleted', edited(lambda l: l.pop(9)),
             r'line 10: missing hits: 1 hit between K=[0-9]+ \(line 9\) and K=[0-9]+, the first K=%s' % k.decode()),
            ('three lines deleted', edited(lambda l: l.__delitem__(slice(9, 12))),
             r'line 10: missing hits: 3 hits between '),
            ('a line twice', edited(lambda l: l.insert(9, l[9])), r'line 11: out of order: K=%s again' % k.decode()),
            ('two lines swapped', edited(lambda l: l.__setitem__(slice(9, 11), [l[10], l[9]])),
             r'line 10: missing hits: 1 hit between '),
            ('a line of another range', edited(lambda l: l.insert(20, beyond)),
             r"line 21: extra line: K=[0-9]+ is past the range's end, \[1, %d\)" % BELOW),
            ('the last line cut', self.text[:-4], r'line %d: cut short: the file ends inside this line' % n),
            ('an empty file', b'', r'line 1: missing hits: the file has no hits, but the range \[1, %d\) has %d hits'
             % (BELOW, n)),
            ('garbage bytes', edited(lambda l: l.__setitem__(30, b'\x00\x01\xfe garbage\n')),
             r'line 31: malformed: not a tsv line as torvane-range writes it'),
            ('the last line lost', edited(lambda l: l.pop()), r'line %d: missing hits: the file ends after' % n),
        ]
        for name, data, message in faults:
            with self.subTest(name):
                path = self.path('fault.tsv')
                write(path, data)
                self.assert_refused(path, message, *RANGE_ARGS)
        # A line from below the range: the listing of a range that starts
        # later.
        start = int(lines[5].split(b'\t')[0]) + 1
        self.assert_refused(self.listing, r"line 1: outside the range: K=[0-9]+ is below the range's start",
                            '--from', start, '--below', BELOW)
        # As another format: malformed, with a hint.
        self.assert_refused(self.listing, r'line 1: malformed: not a report line .*\(it looks like a tsv line\)',
                            *RANGE_ARGS, '--format', 'report')

    def test_a_file_against_a_record_not_its_own(self):
        other = self.path('other.tsv')
        lines = list(self.lines)
        write(other, b''.join(lines))
        # The right lines, yet a record of another file (a shard's).
        shard = self.path('shard-record.tsv')
        proc = run(*RANGE_ARGS, '--shard', '1/2', '--output', shard, '--record', shard + '.json')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_refused(other, r'its record %s is of \[1, [0-9]+\), not of the range given, \[1, %d\)'
                            % (re.escape(shard + '.json'), BELOW), '--record', shard + '.json', *RANGE_ARGS)
        record = record_of(self.path('whole.json'))
        for change, message in (({'sha256': '0' * 64}, r'its SHA-256 is [0-9a-f]{64}, not the 0{64} its record'),
                                ({'hits': record['hits'] + 1}, r'%d hits, but its record ' % record['hits']),
                                ({'bytes': record['bytes'] - 1}, r'%d bytes, but its record' % record['bytes'])):
            changed = dict(record, **change)
            with open(self.path('changed.json'), 'w') as f:
                json.dump(changed, f)
            self.assert_refused(other, message, '--record', self.path('changed.json'))
        proc = run('--check', other, '--record', self.path('missing.json'))
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b'missing.json: No such file or directory', proc.stderr)
        write(self.path('bad.json'), b'{"from":1,')
        proc = run('--check', other, '--record', self.path('bad.json'))
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b'bad.json: not a record', proc.stderr)
        proc = run('--check', self.path('no-such.tsv'), *RANGE_ARGS)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b'no-such.tsv: unreadable: No such file or directory', proc.stderr)

    def test_usage_errors(self):
        for args, message in ((['--check', 'x', '--output', 'y'], b'--check: writes nothing, so no --output'),
                              (['--check', 'x', '--merge', 'd', '--output', 'y'], b'--check and --merge: one at a time'),
                              (['--check'], b'--check: missing value'),
                              (['--check='], b'--check: an empty file name'),
                              (['--merge', '--output', 'y'], b'--merge: no records or folders of shards given'),
                              (['--merge', 'd'], b'--merge: no --output FILE for the whole'),
                              (['--merge', 'd', '--output', 'y', '--shard', '1/2'], b'--merge: joins shards'),
                              (['d'], b"unknown option: 'd'")):
            proc = run(*args)
            self.assertEqual(proc.returncode, 2, args)
            self.assertEqual(proc.stdout, b'')
            self.assertTrue(proc.stderr.startswith(b'torvane-range: ' + message), proc.stderr)


class Merge(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='torvane-merge-')
        cls.whole = os.path.join(cls.folder, 'whole.tsv')
        proc = run(*RANGE_ARGS, '--output', cls.whole, '--record', cls.whole + '.json')
        assert proc.returncode == 0, proc.stderr
        cls.shards = os.path.join(cls.folder, 'shards')
        os.mkdir(cls.shards)
        for i in range(1, SHARDS + 1):
            base = os.path.join(cls.shards, 'shard-%d' % i)
            proc = run(*RANGE_ARGS, '--shard', '%d/%d' % (i, SHARDS), '--output', base + '.tsv',
                       '--record', base + '.json', '--quiet')
            assert proc.returncode == 0, proc.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='case-', dir=self.folder)
        self.results = os.path.join(self.work, 'shards')
        shutil.copytree(self.shards, self.results)
        self.out = os.path.join(self.work, 'merged.tsv')

    def tearDown(self):
        shutil.rmtree(self.work)

    def shard(self, i, ext='.json'):
        return os.path.join(self.results, 'shard-%d%s' % (i, ext))

    def merge(self, *sources, args=RANGE_ARGS):
        return run('--merge', *(sources or [self.results]), *args, '--output', self.out,
                   '--record', self.out + '.json')

    def assert_merged(self, proc):
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(self.out), read(self.whole))
        merged, whole = record_of(self.out + '.json'), record_of(self.whole + '.json')
        for record in (merged, whole):
            del record['seconds'], record['output']
        self.assertEqual(merged, whole)

    def test_the_shards_merge_into_the_whole_run(self):
        proc = self.merge()
        self.assert_merged(proc)
        self.assertEqual(proc.stdout.count(b'\n'), 1)
        self.assertIn(b'merged %d shards' % SHARDS, proc.stdout)
        check = run('--check', self.out, '--record', self.out + '.json')
        self.assertEqual(check.returncode, 0, check.stderr)
        # The records named one by one, in any order, as well as the folder.
        os.remove(self.out)
        self.assert_merged(self.merge(*[self.shard(i) for i in (3, 1, 4, 2)]))
        # Counts merge into the count.
        counts = os.path.join(self.work, 'counts')
        os.mkdir(counts)
        for i in range(1, SHARDS + 1):
            base = os.path.join(counts, 'count-%d' % i)
            self.assertEqual(run(*RANGE_ARGS, '--count', '--shard', '%d/%d' % (i, SHARDS), '--output',
                                 base + '.txt', '--record', base + '.json').returncode, 0)
        os.remove(self.out)
        proc = self.merge(counts)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(self.out), run(*RANGE_ARGS, '--count').stdout)
        self.assertEqual(record_of(self.out + '.json')['format'], 'count')
        # And listings into their count, with --count.
        os.remove(self.out)
        proc = self.merge(args=RANGE_ARGS + ['--count'])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(self.out), run(*RANGE_ARGS, '--count').stdout)

    def edit_record(self, i, **change):
        record = record_of(self.shard(i))
        record.update(change)
        with open(self.shard(i), 'w') as f:
            f.write(json.dumps(record, separators=(',', ':')) + '\n')

    def test_each_kind_of_bad_shard_is_refused_naming_it(self):
        two, three = self.shard(2), self.shard(3)
        tsv2 = self.shard(2, '.tsv')

        def flip_a_byte(path):
            data = bytearray(read(path))
            data[100] = ord('7') if data[100] != ord('7') else ord('8')
            write(path, bytes(data))

        def other_run(i, *args):
            base = self.shard(i, '')
            for ext in ('.tsv', '.tsv.state', '.json'):
                os.remove(base + ext)
            proc = run(*RANGE_ARGS, '--shard', '%d/%d' % (i, SHARDS), '--output', base + '.tsv',
                       '--record', base + '.json', *args)
            self.assertEqual(proc.returncode, 0, proc.stderr)
        cases = [
            ('a shard missing', lambda: os.remove(three),
             r'no finished shard covers \[\d+, \d+\) \(between %s and %s\)' % (re.escape(two), re.escape(self.shard(4)))),
            ('a shard unfinished', lambda: (os.remove(three), os.rename(self.shard(3, '.tsv'), self.shard(3, '.tsv.part'))),
             r'no finished shard covers .*; unfinished: %s' % re.escape(self.shard(3, '.tsv.part'))),
            ('the last shard missing', lambda: os.remove(self.shard(4)),
             r'no finished shard covers \[\d+, %d\) \(after %s\)' % (BELOW, re.escape(three))),
            # (Either record may be named first: they sort by their range.)
            ('a shard twice', lambda: shutil.copy(two, self.shard(2, '-copy.json')),
             r"%s(-copy)?\.json: its shard \[\d+, \d+\) overlaps %s(-copy)?\.json's"
             % (re.escape(self.shard(2, '')), re.escape(self.shard(2, '')))),
            ('a shard of another cut', lambda: other_run(2, '--shard', '1/2'),
             r'%s: its shard \[1, \d+\) overlaps' % re.escape(two)),
            ('a shard outside the range', lambda: self.edit_record(4, below=BELOW + T),
             r'%s: its shard \[\d+, %d\) is not inside the range being merged' % (re.escape(self.shard(4)), BELOW + T)),
            ('a file gone', lambda: os.remove(tsv2),
             r'%s: No such file or directory \(the file of %s\)' % (re.escape(tsv2), re.escape(two))),
            ('a file cut', lambda: write(tsv2, read(tsv2)[:-1]),
             r'%s \(of %s\): \d+ bytes, not the \d+ its record says' % (re.escape(tsv2), re.escape(two))),
            ('a file changed', lambda: flip_a_byte(tsv2),
             r'%s \(of %s\): its SHA-256 is [0-9a-f]{64}, not the [0-9a-f]{64} its record says'
             % (re.escape(tsv2), re.escape(two))),
            ('another version', lambda: self.edit_record(3, version='0.3.0'),
             r'%s: version 0\.3\.0, not [0-9.]+ as in %s' % (re.escape(three), re.escape(self.shard(1)))),
            ('another format', lambda: other_run(3, '--format', 'report'),
             r'%s: format report, not tsv as in %s' % (re.escape(three), re.escape(self.shard(1)))),
            ('other ends', lambda: other_run(3, '--ends', 'first'),
             r'%s: ends first, not both as in %s' % (re.escape(three), re.escape(self.shard(1)))),
            ('a record of no file', lambda: self.edit_record(2, output=''),
             r'%s: names no file and its size' % re.escape(two)),
            ('a record of another range', lambda: self.edit_record(2, candidates=5),
             r'%s: candidates 5, not the \d+ of its shard' % re.escape(two)),
            ('hits that do not add up', lambda: self.edit_record(2, hits=1),
             r"the shards' records add up to \d+ hits, but the range \[1, %d\) has \d+" % BELOW),
            ('a record that is none', lambda: write(two, b'{"from":1,\n'), r'%s: not a record' % re.escape(two)),
            ('the whole there already', lambda: write(self.out, b'mine\n'),
             r'%s: exists; remove it, or choose another --output' % re.escape(self.out)),
        ]
        for name, spoil, message in cases:
            with self.subTest(name):
                # Each case from the shards as made, in the same folder.
                shutil.rmtree(self.results)
                shutil.copytree(self.shards, self.results)
                for path in (self.out, self.out + '.json'):
                    if os.path.exists(path):
                        os.remove(path)
                spoil()
                before = read(self.out) if os.path.exists(self.out) else None
                proc = self.merge()
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertEqual(proc.stdout, b'')
                self.assertRegex(proc.stderr.decode(), r'\Atorvane-range: merge: ' + message + r'.*\n\Z')
                # Nothing written: no whole (or the one there, untouched), no
                # record, no file half made (the whole's temporary, of any
                # version's name), no lock.
                self.assertEqual(read(self.out) if os.path.exists(self.out) else None, before)
                self.assertFalse(os.path.exists(self.out + '.json'))
                self.assertEqual([f for f in os.listdir(self.work) if '.merg' in f or f.endswith('.lock')], [])


HANG = 60          # seconds: a refusal is at once; an input that is waited on hangs for ever
CI = os.environ.get('CI') == 'true'
MAX = 18446744073709551615


def run_to(args, stdout=subprocess.PIPE, timeout=TIMEOUT):
    """The program's status, standard output and error; None for a run that
    did not end within timeout (it waits for something that never comes)."""
    try:
        proc = subprocess.run([RANGE] + [str(a) for a in args], stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return proc


def snapshot(folder):
    """Every entry under folder: its kind, and a file's bytes."""
    seen = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            key = os.path.relpath(path, folder)
            seen[key] = read(path) if stat.S_ISREG(info.st_mode) else stat.S_IFMT(info.st_mode)
    return seen


class Attacks(unittest.TestCase):
    """The check and the merge attacked as a user who did not watch the files
    being made might attack them by mistake: each case a command on files
    spoiled on purpose, the status and message it must end with, and what
    must be true of the files after it (by default: all as they were)."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix='torvane-attacks-')

        def make(*args):
            proc = run(*args, '--quiet', cwd=cls.base)
            assert proc.returncode == 0, (args, proc.stderr)
        # Listings and their shards, each with its record.
        make(*RANGE_ARGS, '--output', 'whole.tsv', '--record', 'whole.json')
        os.mkdir(os.path.join(cls.base, 'tsv'))
        for i in (1, 2):
            make(*RANGE_ARGS, '--shard', '%d/2' % i, '--output', 'tsv/shard-%d.tsv' % i,
                 '--record', 'tsv/shard-%d.json' % i)
        make('--ends', 'first', '--below', '1e6', '--output', 'first.tsv', '--record', 'first.json')
        # b-files, which number their hits from K = 1, from the manual's
        # range on (and its shards), from K = 1 and from 10^18.
        cls.bfile = ['--ends', 'first', '--format', 'bfile', '--from', '5000', '--below', '1e6']
        make(*cls.bfile, '--output', 'b.txt', '--record', 'b.json')
        os.mkdir(os.path.join(cls.base, 'b'))
        for i in (1, 2, 3):
            make(*cls.bfile, '--shard', '%d/3' % i, '--output', 'b/s-%d.txt' % i, '--record', 'b/s-%d.json' % i)
        cls.b1 = ['--ends', 'first', '--format', 'bfile', '--below', '1e6']
        make(*cls.b1, '--output', 'b1.txt')
        cls.b18 = ['--format', 'bfile', '--from', '1e18', '--below', '1000000100000000000']
        make(*cls.b18, '--output', 'b18.txt', '--record', 'b18.json')
        cls.b18first = ['--ends', 'first', '--format', 'bfile', '--from', '1e18', '--below', '1000000000001000000']
        make(*cls.b18first, '--output', 'b18f.txt')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base)

    def test_each_attack_on_the_check_and_the_merge_is_met(self):
        base = self.base
        whole = read(os.path.join(base, 'whole.tsv'))
        merge_tsv = ['--merge', 'tsv/shard-1.json', 'tsv/shard-2.json', *RANGE_ARGS, '--output', 'out.tsv']

        def edit(path, **change):
            record = record_of(path)
            for key, value in change.items():
                if value is None:
                    del record[key]
                else:
                    record[key] = value
            write(path, (json.dumps(record, separators=(',', ':')) + '\n').encode())

        def swap_shards():
            # The two records' hits, digests, sizes and files swapped: each
            # names the other's file, of the other's range.
            one, two = record_of('tsv/shard-1.json'), record_of('tsv/shard-2.json')
            keys = ('hits', 'sha256', 'bytes', 'output')
            edit('tsv/shard-1.json', **{k: two[k] for k in keys})
            edit('tsv/shard-2.json', **{k: one[k] for k in keys})

        def junk_shard():
            write('tsv/junk', b'junk')
            record = record_of('tsv/shard-1.json')
            record.update({'from': 1, 'below': 1, 'hits': 0, 'candidates': 0, 'bytes': 4, 'output': 'junk',
                           'sha256': hashlib.sha256(b'junk').hexdigest()})
            write('tsv/junk.json', (json.dumps(record) + '\n').encode())

        def in_bfile(at, line):
            lines = lines_of(read('b.txt'))
            lines.insert(at, line)
            write('b.txt', b''.join(lines))

        def renumbered(path):
            # The b-file's n counted from 1 instead of from the hits below it.
            lines = [b'%d %s' % (i + 1, l.split(b' ')[-1]) for i, l in enumerate(lines_of(read(path)))]
            write(path, b''.join(lines))

        def killed_merge(*args):
            # A merge killed (SIGKILL) once its whole is written, at the
            # fsync before it takes its name: its temporary stays.
            strace = shutil.which('strace')
            if strace is None:
                if CI:
                    self.fail('strace is missing; under CI=true .ci/run should have installed it')
                self.skipTest('strace is missing: the merge killed in the middle is not tried')
            subprocess.run([strace, '-f', '-qq', '-o', os.devnull, '-e', 'trace=fsync', '-e',
                            'inject=fsync:signal=KILL', RANGE] + list(args), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT)
            left = [f for f in os.listdir('.') if f.startswith('out.tsv.merg')]
            self.assertEqual(len(left), 1, os.listdir('.'))
            self.assertFalse(os.path.exists('out.tsv'))

        def merged_clean(expected):
            def check(before, proc):
                self.assertEqual(read('out.tsv'), expected)
                self.assertEqual([f for f in os.listdir('.') if f.startswith('out.tsv.') and f != 'out.tsv.json'],
                                 [], 'a temporary or lock left')
                done = run('--check', 'out.tsv', '--record', 'out.tsv.json')
                self.assertEqual(done.returncode, 0, done.stderr)
            return check

        def nothing_left_and_a_rerun_merges(before, proc):
            self.assertEqual(snapshot('.'), before)
            again = run(*merge_tsv, '--record', 'out.tsv.json')
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(read('out.tsv'), whole)

        def same_count(args):
            def check(before, proc):
                self.assertEqual(proc.stdout, run(*args).stdout)
            return check

        # The last nine alone over every 64-bit K, from a listing of one
        # period and of the rest (the set repeats every T = 1.5 * 10^9).
        def last_count():
            q, r = divmod(MAX - 1, T)
            per_period = run('--ends', 'last', '--below', T + 1).stdout.count(b'\n')
            rest = run('--ends', 'last', '--below', r + 1).stdout.count(b'\n') if r else 0
            return b'%d\n' % (q * per_period + rest)

        unchanged = None
        right = r'.*: right and complete: .*\n\Z'
        cases = [
            # 1. b-files from above K = 1 passed as right only when they are.
            ('1: a b-file from 5000', lambda: ['--check', 'b.txt', *self.bfile], 0, right, unchanged),
            ('1: a b-file from K = 1', lambda: ['--check', 'b1.txt', *self.b1], 0, right, unchanged),
            ('1: a b-file from 10^18', lambda: ['--check', 'b18.txt', *self.b18], 0, right, unchanged),
            ('1: first nine, from 10^18', lambda: ['--check', 'b18f.txt', *self.b18first], 0, right, unchanged),
            ('1: a b-file by its record', lambda: ['--check', 'b18.txt', '--record', 'b18.json'], 0, right,
             unchanged),
            ('1: a b-file shard 2/3', lambda: ['--check', 'b/s-2.txt', '--record', 'b/s-2.json'], 0, right,
             unchanged),
            ('1: a b-file shard 2/2', lambda: (write('s.txt', run(*self.bfile, '--shard', '2/2').stdout),
                                              ['--check', 's.txt', *self.bfile, '--shard', '2/2'])[-1], 0, right,
             unchanged),
            ('1: b-file shards merged', lambda: ['--merge', 'b', *self.bfile, '--output', 'out.tsv', '--record',
                                                 'out.tsv.json'], 0, r'out\.tsv: merged 3 shards .*\n\Z',
             merged_clean(read(os.path.join(base, 'b.txt')))),
            ('1: a b-file numbered from 1', lambda: (renumbered('b.txt'), ['--check', 'b.txt', *self.bfile])[-1], 1,
             r'b\.txt: line 1: wrong n: K=7102: n is 1, want 3\n\Z', unchanged),
            # 2. No name a merge writes is one it reads.
            ('2: --record is a shard', lambda: [*merge_tsv, '--record', 'tsv/shard-1.tsv'], 2,
             r'merge: --record tsv/shard-1\.tsv: tsv/shard-1\.tsv is the file of the shard tsv/shard-1\.json; ',
             unchanged),
            ('2: --record is a shard\'s record', lambda: [*merge_tsv, '--record', 'tsv/shard-1.json'], 2,
             r'merge: --record tsv/shard-1\.json: tsv/shard-1\.json is the record of a shard; ', unchanged),
            ('2: --record is a shard\'s state', lambda: [*merge_tsv, '--record', 'tsv/shard-2.tsv.state'], 2,
             r'merge: --record tsv/shard-2\.tsv\.state: tsv/shard-2\.tsv\.state is a file of the run that made ',
             unchanged),
            ('2: --record is a shard by another name', lambda: (os.link('tsv/shard-2.tsv', 'other'),
                                                               [*merge_tsv, '--record', 'other'])[-1], 2,
             r'merge: --record other: tsv/shard-2\.tsv is the file of the shard ', unchanged),
            # 3. Each shard's lines inside its record's range.
            ('3: records swapped', lambda: (swap_shards(), [*merge_tsv, '--record', 'out.tsv.json'])[-1], 1,
             r"merge: tsv/shard-2\.tsv \(of tsv/shard-1\.json\): its first line, K=\d+, is outside the shard's "
             r'range \[1, \d+\)', unchanged),
            ('3: an empty shard of junk', lambda: (junk_shard(), [*merge_tsv, 'tsv/junk.json'])[-1], 1,
             r'merge: tsv/junk \(of tsv/junk\.json\): line 1: the file ends inside this line', unchanged),
            # 4. The last nine alone counted by arithmetic on every road.
            ('4: --ends last --method walk --count',
             lambda: ['--ends', 'last', '--method', 'walk', '--count', '--below', MAX], 0, r'\A\d+\n\Z',
             lambda before, proc: self.assertEqual(proc.stdout, last_count())),
            ('4: the same by the lattice', lambda: ['--ends', 'last', '--method', 'lattice', '--count', '--below', MAX],
             0, r'\A\d+\n\Z', lambda before, proc: self.assertEqual(proc.stdout, last_count())),
            # 5. --format and --ends held against the records.
            ('5: --merge --format report on tsv', lambda: [*merge_tsv, '--format', 'report'], 2,
             r'merge: tsv/shard-1\.json: a record of --format tsv, not of the --format report given\n\Z',
             unchanged),
            ('5: --merge --ends first on both', lambda: [*merge_tsv, '--ends', 'first'], 2,
             r'merge: tsv/shard-1\.json: a record of --ends both, not of the --ends first given\n\Z', unchanged),
            ('5: --check --format report on tsv', lambda: ['--check', 'whole.tsv', '--record', 'whole.json',
                                                          '--format', 'report'], 2,
             r'whole\.json: a record of --format tsv, not of the --format report given\n\Z', unchanged),
            ('5: --check --count on tsv', lambda: ['--check', 'whole.tsv', '--record', 'whole.json', '--count'], 2,
             r'whole\.json: a record of --format tsv, not of the --count given\n\Z', unchanged),
            ('5: --check --ends last on both', lambda: ['--check', 'whole.tsv', '--record', 'whole.json', '--ends',
                                                       'last'], 2,
             r'whole\.json: a record of --ends both, not of the --ends last given\n\Z', unchanged),
            # 6. A record without "ends" is of both.
            ('6: no ends, --ends first', lambda: (edit('first.json', ends=None),
                                                 ['--check', 'first.tsv', '--record', 'first.json', '--ends',
                                                  'first'])[-1], 2,
             r'first\.json: a record of --ends both, not of the --ends first given\n\Z', unchanged),
            ('6: no ends, of both', lambda: (edit('whole.json', ends=None),
                                            ['--check', 'whole.tsv', '--record', 'whole.json'])[-1], 0, right,
             unchanged),
            # 7. No input that is not a regular file is waited on.
            ('7: --check FIFO', lambda: (os.mkfifo('fifo'), ['--check', 'fifo', *RANGE_ARGS])[-1], 2,
             r'fifo: a FIFO, not a regular file; torvane-range reads only regular files\n\Z', unchanged),
            ('7: --check --record FIFO', lambda: (os.mkfifo('fifo.json'),
                                                 ['--check', 'whole.tsv', '--record', 'fifo.json'])[-1], 2,
             r'fifo\.json: a FIFO, not a regular file; torvane-range reads only regular files\n\Z', unchanged),
            ('7: --merge DIR with a FIFO *.json', lambda: (os.mkfifo('tsv/zz.json'),
                                                          ['--merge', 'tsv', *RANGE_ARGS, '--output', 'out.tsv'])[-1],
             2, r'merge: tsv/zz\.json: a FIFO, not a regular file; torvane-range reads only regular files\n\Z',
             unchanged),
            ('7: --check a directory', lambda: ['--check', 'tsv', *RANGE_ARGS], 2,
             r'tsv: a directory, not a regular file; ', unchanged),
            # 8. A b-file's '#' lines at its head alone, printable ASCII alone.
            ('8: control bytes in the middle', lambda: (in_bfile(40, b'#\x00\xff\x1b[2J\r\n'),
                                                       ['--check', 'b.txt', *self.bfile])[-1], 1,
             r'b\.txt: line 41: malformed: a comment line after the hits\' lines began', unchanged),
            ('8: a comment in the middle', lambda: (in_bfile(40, b'# A112516\n'),
                                                   ['--check', 'b.txt', *self.bfile])[-1], 1,
             r'b\.txt: line 41: malformed: a comment line after the hits\' lines began', unchanged),
            ('8: control bytes at the head', lambda: (in_bfile(0, b'# \x1b[2J\n'), ['--check', 'b.txt', *self.bfile])[-1],
             1, r'b\.txt: line 1: malformed: a comment line with bytes that are not printable ASCII', unchanged),
            ('8: a comment at the head', lambda: (in_bfile(0, b'# A112516: n, a(n)\n'),
                                                 ['--check', 'b.txt', *self.bfile])[-1], 0, right, unchanged),
            ('8: a shard with a comment after the head of the whole',
             lambda: (write('b/s-2.txt', b'# A112516\n' + read('b/s-2.txt')),
                      edit('b/s-2.json', bytes=os.path.getsize('b/s-2.txt'),
                           sha256=hashlib.sha256(read('b/s-2.txt')).hexdigest()),
                      ['--merge', 'b', *self.bfile, '--output', 'out.tsv'])[-1], 1,
             r"merge: b/s-2\.txt \(of b/s-2\.json\): line 1: a comment line .*which only the head of the whole",
             unchanged),
            # 9. A killed merge's temporary removed by the next merge.
            ('9: a merge killed, then merged again', lambda: (killed_merge(*merge_tsv, '--record', 'out.tsv.json'),
                                                              [*merge_tsv, '--record', 'out.tsv.json'])[-1], 0,
             r'out\.tsv: merged 2 shards', merged_clean(whole)),
            ('9: an older merge\'s temporary', lambda: (write('out.tsv.merge-Ab3xZ9', b'half a merge'),
                                                       [*merge_tsv, '--record', 'out.tsv.json'])[-1], 0,
             r'out\.tsv: merged 2 shards', merged_clean(whole)),
            # 10. A merge's status and its files agree.
            ('10: the summary cannot be printed', lambda: [*merge_tsv, '--record', 'out.tsv.json'], 1,
             r'merge: cannot write the result: No space left on device; out\.tsv and out\.tsv\.json taken away again',
             nothing_left_and_a_rerun_merges),
        ]
        for name, prepare, status, message, after in cases:
            with self.subTest(name):
                work = tempfile.mkdtemp(prefix='case-', dir=base)
                try:
                    for entry in os.listdir(base):
                        source = os.path.join(base, entry)
                        if os.path.isdir(source) and not entry.startswith('case-'):
                            shutil.copytree(source, os.path.join(work, entry))
                        elif os.path.isfile(source):
                            shutil.copy(source, work)
                    os.chdir(work)
                    args = prepare()
                    before = snapshot('.')
                    limit = HANG if name.startswith(('7:', '10:')) else TIMEOUT
                    if name.startswith('10:'):
                        with open('/dev/full', 'wb') as full:
                            proc = run_to(args, stdout=full, timeout=limit)
                    else:
                        proc = run_to(args, timeout=limit)
                    self.assertIsNotNone(proc, 'no end after %d s: %s' % (limit, args))
                    err = proc.stderr.decode(errors='replace')
                    self.assertEqual(proc.returncode, status, err)
                    if status == 0:
                        self.assertEqual(err, '')
                        self.assertRegex(proc.stdout.decode(), message)
                    else:
                        self.assertEqual(proc.stdout or b'', b'')
                        self.assertRegex(err, r'\Atorvane-range: ' + message)
                    if after is None:
                        self.assertEqual(snapshot('.'), before, 'the files changed')
                    else:
                        after(before, proc)
                finally:
                    os.chdir(base)
                    shutil.rmtree(work)


def main():
    global RANGE
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == '__main__':
    main()
