#!/usr/bin/env python3
"""torvane-range --check and --merge end to end, through the program: every
listing it writes is proven right and complete, every kind of fault is
refused with its message and status 1, and shards are merged by their
records into the whole run's bytes and record, or refused with a message
naming the shard, status 1 and nothing written.

    check_merge_end_to_end_test.py PATH_TO_TORVANE_RANGE [unittest arguments]
"""
import json
import os
import re
import shutil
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
                # record, no file half made.
                self.assertEqual(read(self.out) if os.path.exists(self.out) else None, before)
                self.assertFalse(os.path.exists(self.out + '.json'))
                self.assertEqual([f for f in os.listdir(self.work) if '.merge-' in f], [])


def main():
    global RANGE
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == '__main__':
    main()
