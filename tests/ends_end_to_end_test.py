#!/usr/bin/env python3
"""torvane-range's ends end to end: --ends first and last listed and counted
against exact F(K) (Python's integers), b-files, shards, --output and
--record naming the ends, a state of other ends refused, --nth against the
listing and the count; and past 2^64, every ends and format on windows at
2^64 (straddling it), 10^25, 2^100, 10^30, 2^127 and the top of 2^128
against the scans of wide_oracles (F(K) mod 10^9 stepped from fast doubling,
the first nine from decimal logarithms), counts against their splits and the
period, the n-th hit and b-file n past 2^64, --check and --merge there.
(The usage errors are range_end_to_end_test.py's.)

    ends_end_to_end_test.py PATH_TO_TORVANE_RANGE [unittest arguments]
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from range_end_to_end_test import tsv_hits as tsv  # noqa: E402
import wide_oracles  # noqa: E402

RANGE = None
TIMEOUT = 600
# Under the sanitizers (their test presets set this), which slow the
# arithmetic tenfold and look for faults a path shows whenever it is walked,
# the widest listings are narrower and the far n-th hits fewer: the same
# kinds of case (sanitized.h says the same for the C++ tests).
SANITIZED = os.environ.get('TORVANE_TEST_SANITIZED') == '1'
BFILE_LINE = re.compile(rb'^[1-9][0-9]* [1-9][0-9]*$')
TOP = 18446744073709551615


def run(*args, **kwargs):
    return subprocess.run([RANGE] + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT, **kwargs)


def bfile(test, data):
    """(n, K) of each line, each line checked as an OEIS b-file's."""
    test.assertTrue(data.endswith(b'\n'))
    test.assertNotIn(b'\r', data)
    lines = data[:-1].split(b'\n')
    for line in lines:
        test.assertRegex(line, BFILE_LINE)
    pairs = [tuple(int(x) for x in line.split(b' ')) for line in lines]
    test.assertEqual([n for n, _ in pairs], list(range(pairs[0][0], pairs[0][0] + len(pairs))))
    return pairs


def is_arrangement(digits):
    return sorted(digits) == list('123456789')


def exact_hits(below):
    """(K, First9, Last9) of every K < below by F(K) itself, per ends."""
    if hasattr(sys, 'set_int_max_str_digits'):
        sys.set_int_max_str_digits(0)  # F(30000) has 6,270 digits
    first, last = [], []
    a, b = 1, 1  # F(1), F(2)
    for k in range(1, below):
        head = str(a)[:9] if k >= 40 else str(a)
        tail = a % 1000000000
        if k >= 40 and is_arrangement(head):
            first.append((k, int(head), tail))
        if is_arrangement('%09d' % tail):
            last.append((k, int(head[:9]), tail))
        a, b = b, a + b
    return first, last


class Listings(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.first, cls.last = exact_hits(30000)

    def test_first_and_last_below_30000_are_those_of_the_exact_numbers(self):
        for ends, expected in (('first', self.first), ('last', self.last)):
            for method in ('auto', 'walk', 'lattice'):
                proc = run('--ends', ends, '--below', 30000, '--method', method, '--threads', 2)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(tsv(proc.stdout), expected, (ends, method))
                count = run('--ends', ends, '--below', 30000, '--method', method, '--count')
                self.assertEqual(count.stdout, b'%d\n' % len(expected), (ends, method))

    def test_default_is_both_and_both_is_the_intersection(self):
        both = run('--below', '2e9', '--threads', 4).stdout
        self.assertEqual(both, run('--ends', 'both', '--below', '2e9', '--threads', 4).stdout)
        first = {h[0]: h for h in tsv(run('--ends', 'first', '--below', '2e9').stdout)}
        last = tsv(run('--ends', 'last', '--below', '2e9').stdout)
        self.assertEqual(tsv(both), [h for h in last if h[0] in first and first[h[0]] == h])

    def test_counts_are_the_listings_on_cut_ranges(self):
        for ends in ('first', 'last'):
            for start, end in ((1, 2), (1, 1001), (999, 1001), (2749, 2750), (1, 541), (541, 542),
                               (1000000000, 4000000001), (TOP - 3000000000, TOP), (TOP - 1, TOP)):
                listed = tsv(run('--ends', ends, '--from', start, '--below', end).stdout)
                count = run('--ends', ends, '--from', start, '--below', end, '--count').stdout
                self.assertEqual(count, b'%d\n' % len(listed), (ends, start, end))


class Bfiles(unittest.TestCase):

    def test_lines_and_numbering_from_k_1(self):
        for ends, terms in (('first', [2749, 4589, 7102]), ('last', [541, 919, 1788])):
            data = run('--ends', ends, '--below', '1e7', '--format', 'bfile').stdout
            pairs = bfile(self, data)
            self.assertEqual(pairs[0][0], 1)
            self.assertEqual([k for _, k in pairs[:3]], terms)
            self.assertEqual([k for _, k in pairs], [h[0] for h in tsv(run('--ends', ends, '--below', '1e7').stdout)])
            # From A the numbering starts at the count below A plus 1.
            later = bfile(self, run('--ends', ends, '--from', 5000000, '--below', '1e7', '--format', 'bfile').stdout)
            below = int(run('--ends', ends, '--below', 5000000, '--count').stdout)
            self.assertEqual(later[0][0], below + 1)
            self.assertEqual(later, [p for p in pairs if p[1] >= 5000000])

    def test_shards_joined_are_the_whole(self):
        wide = (('first', 1, '1e8'), ('first', '1e15', '100000002e7')) if SANITIZED else \
            (('first', 1, '1e9'), ('first', '1e15', '1000002e9'))
        for ends, start, end in wide + (('last', 1, '31e8'), ('both', 1, '5e10')):
            whole = run('--ends', ends, '--from', start, '--below', end, '--format', 'bfile').stdout
            joined = b''.join(run('--ends', ends, '--from', start, '--below', end, '--format', 'bfile',
                                  '--shard', '%d/7' % i).stdout for i in range(1, 8))
            self.assertEqual(joined, whole, ends)
            bfile(self, whole)


class Files(unittest.TestCase):

    def test_record_names_the_ends_and_a_state_of_other_ends_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            out, record = os.path.join(folder, 'a.tsv'), os.path.join(folder, 'a.json')
            proc = run('--ends', 'first', '--below', '1e9', '--output', out, '--record', record)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(record) as f:
                line = json.loads(f.read())
            self.assertEqual(line['ends'], 'first')
            self.assertEqual(line['hits'], 387365)
            with open(out + '.state') as f:
                self.assertIn('\nends first\n', f.read())
            # Again with other ends: refused, nothing touched.
            with open(out, 'rb') as f:
                before = f.read()
            proc = run('--ends', 'last', '--below', '1e9', '--output', out)
            self.assertEqual(proc.returncode, 2)
            self.assertEqual(proc.stdout, b'')
            self.assertIn(b'the state of another run', proc.stderr)
            self.assertIn(b'--ends first', proc.stderr)
            with open(out, 'rb') as f:
                self.assertEqual(f.read(), before)
            # The same command: done already.
            self.assertEqual(run('--ends', 'first', '--below', '1e9', '--output', out).returncode, 0)
            both = os.path.join(folder, 'b.json')
            self.assertEqual(run('--count', '--record', both).returncode, 0)
            with open(both) as f:
                self.assertEqual(json.loads(f.read())['ends'], 'both')


class Nth(unittest.TestCase):

    def test_nth_is_the_listings_line_and_the_count_below_it(self):
        for ends in ('first', 'last', 'both'):
            listed = run('--ends', ends, '--from', '1e12', '--below', '1001e9').stdout.splitlines(keepends=True)
            self.assertGreater(len(listed), 20)
            for n in (1, len(listed) // 2, len(listed)):
                proc = run('--ends', ends, '--from', '1e12', '--below', '1001e9', '--nth', n)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout, listed[n - 1], (ends, n))
            past = run('--ends', ends, '--from', '1e12', '--below', '1001e9', '--nth', len(listed) + 1)
            self.assertEqual(past.returncode, 1)
            self.assertEqual(past.stdout, b'')
            self.assertIn(b'the range holds fewer hits', past.stderr)
        far = (('first', 3000000000000000), ('both', 2000000000000), ('last', 5000000000000000))
        for ends, n in far[:1] + far[2:] if SANITIZED else far:
            k = tsv(run('--ends', ends, '--nth', n, '--below', TOP).stdout)[0][0]
            self.assertEqual(run('--ends', ends, '--below', k + 1, '--count').stdout, b'%d\n' % n)
            self.assertEqual(run('--ends', ends, '--below', k, '--count').stdout, b'%d\n' % (n - 1))

    def test_nth_as_a_bfile_line(self):
        line = run('--ends', 'first', '--from', 5000, '--nth', 34, '--below', '1e6', '--format', 'bfile').stdout
        self.assertEqual(line, b'36 78159\n')


class PastTwoToThe64(unittest.TestCase):
    """Every ends and format past 2^64, against oracles of Python's own."""

    WIDTH = 10**5 if SANITIZED else 3 * 10**5
    WINDOWS = [2**64 - WIDTH // 2, 10**25, 2**100, 10**30, 2**127, 2**128 - 1 - WIDTH]

    def listing(self, *args):
        proc = run('--threads', 2, *args)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout

    def test_windows_listed_as_the_scans_say(self):
        for start in self.WINDOWS:
            below = start + self.WIDTH
            first = wide_oracles.first_scan(start, below)
            last = wide_oracles.last_scan(start, below)
            wanted = {
                'first': [k for k in first if wide_oracles.pandigital(first[k])],
                'last': [k for k in last if wide_oracles.pandigital(last[k])],
            }
            wanted['both'] = sorted(set(wanted['first']) & set(wanted['last']))
            for ends in ('first', 'last', 'both'):
                with self.subTest(start=start, ends=ends):
                    listed = tsv(self.listing('--ends', ends, '--from', start, '--below', below))
                    self.assertEqual(listed, [(k, first[k], last[k]) for k in wanted[ends]])
                    if ends != 'both':
                        # Some 115 of each end alone in 3 * 10^5 K (38 in
                        # the sanitizers' 10^5): more than 50 (16).
                        self.assertGreater(len(listed), self.WIDTH // 6000)
                    count = self.listing('--ends', ends, '--from', start, '--below', below, '--count')
                    self.assertEqual(count, b'%d\n' % len(listed))
                    for method in ('walk', 'lattice'):
                        self.assertEqual(tsv(self.listing('--ends', ends, '--from', start, '--below', below,
                                                          '--method', method)), listed, method)

    def test_both_ends_far_up_are_the_ends_alone_together(self):
        # Windows of 10^9 K, where both ends have hits: the both-ends
        # listing is the K that the first nine's and the last nine's
        # listings share (three roads apart), each hit's digits the oracles'.
        for start in (10**25, 2**127):
            below = start + 10**9
            lists = {ends: tsv(self.listing('--ends', ends, '--from', start, '--below', below))
                     for ends in ('first', 'last', 'both')}
            shared = sorted({h[0] for h in lists['first']} & {h[0] for h in lists['last']})
            self.assertEqual([h[0] for h in lists['both']], shared)
            self.assertGreater(len(shared), 50)
            for k, first9, last9 in lists['both'][:20]:
                self.assertEqual((first9, last9), (wide_oracles.first_nine(k), wide_oracles.last_nine(k)), k)

    def test_counts_are_their_splits_and_the_period(self):
        def count(*args):
            return int(self.listing('--count', *args))
        # A range across 2^64 and one far up, cut anywhere.
        for ends in ('first', 'last', 'both'):
            for start, below in ((2**64 - 3 * 10**9, 2**64 + 2 * 10**9), (2**100, 2**100 + 4 * 10**9)):
                cuts = sorted(c for c in {start, start + 1, start + 1234567891, 2**64 - 1, 2**64, 2**64 + 1,
                                          (start + below) // 2, below - 1, below} if start <= c <= below)
                whole = count('--ends', ends, '--from', start, '--below', below)
                parts = [count('--ends', ends, '--from', a, '--below', b) for a, b in zip(cuts, cuts[1:])]
                self.assertEqual(sum(parts), whole, (ends, start))
        # The last nine's counts of long ranges by the period, the rest of
        # a period by the 64-bit count.
        def count64(r):
            return count('--ends', 'last', '--below', r)
        for start, below in ((1, 2**128 - 1), (2**64 - 5, 2**100 + 123456789), (10**30, 10**30 + 10**15)):
            self.assertEqual(count('--ends', 'last', '--from', start, '--below', below),
                             wide_oracles.last_count(start, below, count64), (start, below))
        # Numbers as the grammar spells them, the same as in digits.
        self.assertEqual(self.listing('--count', '--ends', 'first', '--from', '2^100', '--below', '2^100+1000000'),
                         self.listing('--count', '--ends', 'first', '--from', 2**100, '--below', 2**100 + 10**6))

    def test_nth_and_bfile_numbers_past_two_to_the_64(self):
        # The n-th hit of a window is its listing's n-th line; the b-file's n
        # of a line past 2^64 hits is the count below its K plus one, which
        # for the last nine is the period's arithmetic.
        def count64(r):
            return int(self.listing('--count', '--ends', 'last', '--below', r))
        start, below = 2**100, 2**100 + 10**6
        for ends in ('first', 'last'):
            listed = self.listing('--ends', ends, '--from', start, '--below', below).splitlines(keepends=True)
            for n in (1, len(listed) // 2, len(listed)):
                self.assertEqual(self.listing('--ends', ends, '--from', start, '--below', below, '--nth', n),
                                 listed[n - 1], (ends, n))
        pairs = bfile(self, self.listing('--ends', 'last', '--from', start, '--below', below, '--format', 'bfile'))
        lines = tsv(self.listing('--ends', 'last', '--from', start, '--below', below))
        self.assertEqual([k for _, k in pairs], [k for k, _, _ in lines])
        before = wide_oracles.last_count(1, start, count64)
        self.assertGreater(before, 2**64)
        self.assertEqual(pairs[0][0], before + 1)
        # --nth N with N past 2^64, over the whole of K.
        k = self.listing('--ends', 'last', '--nth', before + 1, '--below', '2^128-1')
        self.assertEqual(tsv(k), lines[:1])
        self.assertEqual(self.listing('--ends', 'last', '--nth', before + 1, '--below', '2^128-1', '--format',
                                      'bfile'), b'%d %d\n' % pairs[0])
        # The report format past 2^64: the same K and digits.
        report = self.listing('--ends', 'last', '--from', start, '--below', below, '--format', 'report')
        self.assertEqual([int(m) for m in re.findall(rb'K=([0-9]+),', report)], [k for k, _, _ in lines])

    def test_check_and_merge_past_two_to_the_64(self):
        start, below = 2**64 - 2 * 10**5, 2**64 + 2 * 10**5
        with tempfile.TemporaryDirectory() as folder:
            for ends, fmt in (('first', 'tsv'), ('last', 'bfile'), ('both', 'tsv')):
                path = os.path.join(folder, '%s.%s' % (ends, fmt))
                whole = self.listing('--ends', ends, '--from', start, '--below', below, '--format', fmt)
                for i in (1, 2, 3):
                    shard = '%s.%d' % (path, i)
                    self.listing('--ends', ends, '--from', start, '--below', below, '--format', fmt, '--shard',
                                 '%d/3' % i, '--output', shard, '--record', shard + '.json')
                    with open(shard + '.json') as record:
                        self.assertEqual(json.load(record)['ends'], ends)
                proc = run('--merge', *['%s.%d.json' % (path, i) for i in (1, 2, 3)], '--output', path,
                           '--record', path + '.json', '--from', start, '--below', below, '--threads', 2)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(path, 'rb') as merged, open(path + '.json') as recorded:
                    self.assertEqual(merged.read(), whole, (ends, fmt))
                    record = json.load(recorded)
                self.assertEqual((record['from'], record['below']), (start, below))
                proc = run('--check', path, '--record', path + '.json', '--threads', 2)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(b'right and complete', proc.stdout)
                if ends == 'both':
                    continue  # the window has no hit to leave out
                # A hit past 2^64 left out: the check names its line.
                lines = whole.splitlines(keepends=True)
                at = next(i for i, line in enumerate(lines) if str(2**64).encode()[:3] in line and
                          int(re.findall(rb'[0-9]{20,}', line)[0]) > 2**64)
                damaged = os.path.join(folder, 'damaged')
                with open(damaged, 'wb') as out:
                    out.write(b''.join(lines[:at] + lines[at + 1:]))
                proc = run('--check', damaged, '--ends', ends, '--from', start, '--below', below, '--format',
                           fmt, '--threads', 2)
                self.assertEqual(proc.returncode, 1, proc.stdout)
                self.assertIn(b'line %d: ' % (at + 1), proc.stderr)


if __name__ == '__main__':
    RANGE = sys.argv.pop(1)
    unittest.main()
