#!/usr/bin/env python3
"""A cross-built torvane-range under its emulator against the native build:
the same bytes for each ends, format, --count and --nth on a table of ranges
cut at each kind of edge; records the same but for the seconds and their
SHA-256 the output's; each build's --check proves the other's listings and
refuses a damaged one at the same line with the same message; shards made
here merged by either build into the whole run's bytes and record; and a
state file written by one build, stopped on the way, taken up by the other
to the same final bytes.

    cross_range_test.py EMULATOR PATH_TO_CROSS_TORVANE_RANGE PATH_TO_NATIVE_TORVANE_RANGE [unittest arguments]

The emulated program runs on two threads (the machine runs other tests
beside it); the native one on its default.
"""
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

EMULATOR = None
CROSS = None
NATIVE = None
TIMEOUT = 600
# How long a run is waited on to have done something (a state saved, bytes
# written): generous, for an emulator on a busy machine.
EVENT_TIMEOUT = 300
T = 1500000000
TOP = 2**64 - 1

# The ranges of the listings, cut at each kind of edge: (name, from, below)
# for both ends, and narrower ones for one end alone (about a thousand
# times as many hits a K).
BOTH_RANGES = [
    ('from K = 1', 1, 999999999),
    ('inside a period', 2 * 10**15 + 10**8, 2 * 10**15 + 9 * 10**8),
    ("across a period's end", 3 * T - 5 * 10**7, 3 * T + 5 * 10**7),
    ('at the top of 64 bits', TOP - 3 * 10**10, TOP),
    ('at 10^18', 10**18, 10**18 + 200 * T),
]
ONE_END_RANGES = [
    ('from K = 1', 1, 3 * 10**6),
    ('inside a period', 2 * 10**15 + 10**8, 2 * 10**15 + 10**8 + 2 * 10**6),
    ("across a period's end", 3 * T - 10**6, 3 * T + 10**6),
    ('at the top of 64 bits', TOP - 2 * 10**6, TOP),
    ('at 10^18', 10**18, 10**18 + 2 * 10**6),
]
# Counts are cheap: wide ranges, each road (the walk for both ends only:
# for the first nine alone it lists every hit).
COUNT_RANGES = [
    ('from K = 1', 1, 999999999, []),
    ('inside a period', 2 * 10**15 + 10**8, 2 * 10**15 + 9 * 10**8, []),
    ("across a period's end", 3 * T - 5 * 10**7, 3 * T + 5 * 10**7, []),
    ('at the top of 64 bits', TOP - 3 * 10**12, TOP, []),
    ('10^18 by the lattice', 10**18, 10**18 + 6000 * T, ['--method', 'lattice']),
    ('10^15 by the walk', 10**15, 10**15 + 40 * T, ['--method', 'walk']),
]
# Left out for the first nine alone, which costs the emulator a second or
# two a run for its tables; for every ends, the range inside a period (the
# listings have it).
ONE_END_COUNTS_LEFT_OUT = ('from K = 1', "across a period's end")
FORMATS = ('tsv', 'report', 'bfile')
ENDS = ('both', 'first', 'last')


def listing_ranges(ends):
    return BOTH_RANGES if ends == 'both' else ONE_END_RANGES


def cross(*args):
    return subprocess.run([EMULATOR, CROSS, '--threads', '2'] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT)


def native(*args):
    return subprocess.run([NATIVE] + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT)


BUILDS = {'cross': cross, 'native': native}


def without_ticks(data):
    return re.sub(rb'Ticks=[0-9]+', b'Ticks=', data)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def record_of(path, *drop):
    with open(path) as f:
        record = json.load(f)
    for key in ('seconds',) + drop:
        record.pop(key, None)
    return record


def state_fields(path):
    """The lines of a state file as a dict, but its check."""
    fields = {}
    for line in read(path).decode().splitlines()[1:]:
        key, _, value = line.partition(' ')
        fields[key] = value
    return fields


class Case(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='torvane-cross-')

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def assert_done(self, proc, what):
        self.assertEqual(proc.returncode, 0, '%s: %r' % (what, proc.stderr))
        self.assertEqual(proc.stderr, b'', what)


class SameBytes(Case):

    def test_listings_are_the_native_builds_bytes(self):
        # Each ends on each range, the formats in turn: each ends in each
        # format, each range in each format (the emulator is slow).
        for e, ends in enumerate(ENDS):
            for r, (name, start, end) in enumerate(listing_ranges(ends)):
                form = FORMATS[(e + r) % len(FORMATS)]
                args = ['--from', start, '--below', end, '--ends', ends, '--format', form]
                with self.subTest(ends=ends, range=name, format=form):
                    here, there = cross(*args), native(*args)
                    self.assert_done(here, args)
                    self.assert_done(there, args)
                    self.assertGreater(len(there.stdout), 0, args)
                    if form == 'report':
                        self.assertEqual(without_ticks(here.stdout), without_ticks(there.stdout), args)
                    else:
                        self.assertEqual(here.stdout, there.stdout, args)

    def test_each_road_lists_the_same(self):
        for name, start, end in (BOTH_RANGES[2], BOTH_RANGES[4]):
            for method in ('walk', 'lattice'):
                args = ['--from', start, '--below', end, '--method', method]
                with self.subTest(range=name, method=method):
                    here, there = cross(*args), native(*args)
                    self.assert_done(here, args)
                    self.assert_done(there, args)
                    self.assertEqual(here.stdout, there.stdout, args)

    def test_counts_and_nth_hits_are_the_native_builds(self):
        # Each count with one --nth, the first, middle and last hit and one
        # past the last in turn (that one a message and status 1 on both).
        turn = 0
        for ends in ENDS:
            for name, start, end, extra in COUNT_RANGES:
                if (ends != 'both' and 'walk' in extra or ends == 'first' and name in ONE_END_COUNTS_LEFT_OUT or
                        name == 'inside a period'):
                    continue
                args = ['--from', start, '--below', end, '--ends', ends] + extra
                with self.subTest(ends=ends, range=name):
                    here, there = cross(*args, '--count'), native(*args, '--count')
                    self.assert_done(here, args)
                    self.assert_done(there, args)
                    self.assertEqual(here.stdout, there.stdout, args)
                    count = int(there.stdout)
                    self.assertGreater(count, 0, args)
                    n = (1, (count + 1) // 2, count, count + 1)[turn % 4]
                    turn += 1
                    here, there = cross(*args, '--nth', n), native(*args, '--nth', n)
                    if n <= count:
                        self.assert_done(here, args + ['--nth', n])
                        self.assert_done(there, args + ['--nth', n])
                        self.assertEqual(there.stdout.count(b'\n'), 1, args + ['--nth', n])
                    else:
                        self.assertEqual((here.returncode, here.stdout), (1, b''), args)
                        self.assertEqual((there.returncode, there.stdout), (1, b''), args)
                        self.assertNotEqual(there.stderr, b'', args)
                    self.assertEqual(here.stdout, there.stdout, args + ['--nth', n])
                    self.assertEqual(here.stderr, there.stderr, args + ['--nth', n])


class Records(Case):

    def test_records_are_the_native_builds_but_for_seconds(self):
        cases = [(['--from', start, '--below', end, '--ends', ends, '--format', form], '')
                 for ends, form, (_, start, end) in (('both', 'tsv', BOTH_RANGES[2]), ('last', 'tsv', ONE_END_RANGES[1]),
                                                     ('both', 'bfile', BOTH_RANGES[4]))]
        cases.append((['--from', 10**18, '--below', 10**18 + 6000 * T, '--count'], ''))
        cases.append((['--from', 2 * 10**15, '--below', 2 * 10**15 + 10 * T, '--method', 'walk'], 'walk.tsv'))
        for args, output in cases:
            with self.subTest(args=args):
                records = {}
                for build, run in BUILDS.items():
                    path = self.path('%s.json' % build)
                    extra = ['--output', self.path(build + '-' + output)] if output else []
                    proc = run(*args, *extra, '--record', path)
                    self.assert_done(proc, args)
                    data = read(extra[1]) if output else proc.stdout
                    record = record_of(path, 'output')
                    self.assertEqual(record['sha256'], hashlib.sha256(data).hexdigest(), (build, args))
                    records[build] = record
                self.assertEqual(records['cross'], records['native'], args)


class CheckAndMerge(Case):

    def test_each_build_proves_the_others_listings_and_refuses_a_damaged_one_alike(self):
        for ends, form, (name, start, end) in (('last', 'report', ONE_END_RANGES[3]), ('both', 'bfile', BOTH_RANGES[3])):
            args = ['--from', start, '--below', end, '--ends', ends, '--format', form]
            for maker, checker in (('native', 'cross'), ('cross', 'native')):
                with self.subTest(range=name, ends=ends, format=form, made=maker):
                    listing = self.path('%s-%s-%s.txt' % (maker, ends, form))
                    self.assert_done(BUILDS[maker](*args, '--output', listing, '--record', listing + '.json'), args)
                    for check in (args, ['--record', listing + '.json']):
                        proc = BUILDS[checker]('--check', listing, *check)
                        self.assert_done(proc, check)
                        self.assertIn(b'right and complete', proc.stdout)
                    # A digit changed in a line in the middle (the last of
                    # the line's last number; a report's Last9, not its
                    # Ticks): refused by both at that line, with the same
                    # message.
                    lines = read(listing).splitlines(keepends=True)
                    self.assertGreater(len(lines), 4, args)
                    middle = len(lines) // 2
                    line = bytearray(lines[middle])
                    at = line.index(b'Last9="') + 7 if form == 'report' else len(line) - 2
                    line[at] = ord('1') if line[at] != ord('1') else ord('2')
                    lines[middle] = bytes(line)
                    damaged = listing + '.damaged'
                    write(damaged, b''.join(lines))
                    results = [BUILDS[b]('--check', damaged, *args) for b in ('cross', 'native')]
                    for proc in results:
                        self.assertEqual((proc.returncode, proc.stdout), (1, b''), args)
                        self.assertIn(b'line %d' % (middle + 1), proc.stderr, args)
                    self.assertEqual(results[0].stderr, results[1].stderr, args)

    def test_shards_made_here_merge_into_the_whole_on_either_build(self):
        shards = 3
        for ends, form, (name, start, end) in (('both', 'tsv', BOTH_RANGES[0]), ('last', 'bfile', ONE_END_RANGES[2])):
            args = ['--from', start, '--below', end, '--ends', ends, '--format', form]
            with self.subTest(range=name, ends=ends, format=form):
                whole = self.path('whole-%s-%s' % (ends, form))
                self.assert_done(native(*args, '--output', whole, '--record', whole + '.json'), args)
                folder = self.path('shards-%s-%s' % (ends, form))
                os.mkdir(folder)
                for i in range(1, shards + 1):
                    base = os.path.join(folder, 'shard-%d' % i)
                    self.assert_done(cross(*args, '--shard', '%d/%d' % (i, shards), '--output', base + '.txt',
                                           '--record', base + '.json'), args)
                for merger, run in BUILDS.items():
                    merged = self.path('merged-%s-%s-%s' % (merger, ends, form))
                    proc = run('--merge', folder, *args, '--output', merged, '--record', merged + '.json')
                    self.assertEqual(proc.returncode, 0, (merger, args, proc.stderr))
                    self.assertIn(b'merged %d shards' % shards, proc.stdout)
                    self.assertEqual(read(merged), read(whole), (merger, args))
                    self.assertEqual(record_of(merged + '.json', 'output'), record_of(whole + '.json', 'output'),
                                     (merger, args))


class States(Case):
    """A state is a file users move between machines: one build's, left by a
    stop, is taken up by the other to the same final bytes."""

    def wait_for(self, proc, what, test):
        """Polls test() until it holds, or fails if the run ends first or
        EVENT_TIMEOUT passes."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        while not test():
            if proc.poll() is not None:
                self.fail('the run ended (status %d) before %s: the range is too short for this test'
                          % (proc.returncode, what))
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                self.fail('no %s in %d s' % (what, EVENT_TIMEOUT))
            time.sleep(0.002)

    def stopped_run(self, command, out, stop, signal_number):
        """command with --output out, stopped by signal_number once stop(out)
        holds; the state it leaves."""
        proc = subprocess.Popen(command + ['--output', out, '--quiet'], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.wait_for(proc, 'the event the test stops it on', lambda: stop(out))
        proc.send_signal(signal_number)
        status = proc.wait(timeout=TIMEOUT)
        stderr = proc.stderr.read()
        proc.stderr.close()
        if status == 0:
            self.fail('the run was done before its stop came: the range is too short for this test')
        self.assertEqual(status, -signal_number, stderr)
        self.assertFalse(os.path.exists(out), 'the file appears only when done')
        fields = state_fields(out + '.state')
        self.assertEqual(fields['done'], '0')
        return fields

    @staticmethod
    def part_has_bytes(out):
        try:
            return os.path.getsize(out + '.part') > 0
        except OSError:
            return False

    @staticmethod
    def state_vouches_for_bytes(out):
        try:
            return int(state_fields(out + '.state').get('bytes', '0')) > 0
        except (OSError, ValueError, UnicodeDecodeError):
            return False  # not there yet, or caught while it is replaced

    @staticmethod
    def state_reached_past(start):
        def test(out):
            try:
                return int(state_fields(out + '.state').get('reached', '0')) > start
            except (OSError, ValueError, UnicodeDecodeError):
                return False
        return test

    def take_up(self, args, hops, name):
        """args with --output run by each build of hops in turn, each but the
        last stopped (build, event, signal); the last one finishes it, to the
        native build's bytes of an uninterrupted run. The states the stops
        left, and the finished one."""
        whole = native(*args)
        self.assert_done(whole, args)
        out = self.path(name)
        commands = {'cross': [EMULATOR, CROSS, '--threads', '2'], 'native': [NATIVE]}
        states = []
        for build, stop, signal_number in hops[:-1]:
            states.append(self.stopped_run(commands[build] + [str(a) for a in args], out, stop, signal_number))
        proc = BUILDS[hops[-1][0]](*args, '--output', out, '--quiet')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(out), whole.stdout)
        # The finished state says the same whichever build wrote it, and
        # the other build takes the file for done: nothing written, nothing
        # touched.
        done = state_fields(out + '.state')
        self.assertEqual(done['done'], '1')
        self.assertEqual(done['bytes'], str(len(whole.stdout)))
        self.assertEqual(done['sha256'].split(' ')[8], str(len(whole.stdout)))
        files = (read(out), read(out + '.state'), os.stat(out).st_mtime_ns)
        other = 'native' if hops[-1][0] == 'cross' else 'cross'
        proc = BUILDS[other](*args, '--output', out)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b'', b''), other)
        self.assertEqual((read(out), read(out + '.state'), os.stat(out).st_mtime_ns), files)
        return states

    def test_a_native_state_is_taken_up_here(self):
        # Stopped by SIGTERM once its first bytes are in FILE.part: the state
        # it saves as it stops vouches for what it wrote.
        args = ['--from', 2 * 10**15, '--below', 2 * 10**15 + 400 * T, '--method', 'walk', '--threads', 1]
        states = self.take_up(args, [('native', self.part_has_bytes, signal.SIGTERM), ('cross',)], 'native.tsv')
        self.assertGreater(int(states[0]['bytes']), 0)

    def test_a_state_written_here_is_taken_up_natively(self):
        # Killed once a state saved on the way vouches for some bytes: the
        # lines written after it are cut back by the native build.
        args = ['--from', 2 * 10**15, '--below', 2 * 10**15 + 1500 * T, '--method', 'walk']
        states = self.take_up(args, [('cross', self.state_vouches_for_bytes, signal.SIGKILL), ('native',)],
                              'cross.tsv')
        self.assertGreater(int(states[0]['bytes']), 0)
        # A lattice listing in b-file lines the same way, stopped by SIGTERM
        # once its first bytes are written.
        args = ['--from', 10**18, '--below', 10**18 + 6000 * T, '--format', 'bfile', '--method', 'lattice']
        states = self.take_up(args, [('cross', self.part_has_bytes, signal.SIGTERM), ('native',)], 'cross.b')
        self.assertGreater(int(states[0]['bytes']), 0)

    def test_a_count_stopped_on_one_is_finished_on_the_other(self):
        # A count's state vouches for no progress until it is done (the count
        # is one call of the library's): stopped as soon as its state is
        # there, it is taken up from its start by the other build.
        args = ['--from', 10**18, '--below', 10**18 + 200 * T, '--method', 'walk', '--count']

        def state_there(out):
            return os.path.exists(out + '.state')

        for first, then in (('native', 'cross'), ('cross', 'native')):
            with self.subTest(first=first):
                self.take_up(args, [(first, state_there, signal.SIGTERM), (then,)], 'count-%s.txt' % first)


if __name__ == '__main__':
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    EMULATOR = sys.argv.pop(1)
    CROSS = os.path.abspath(sys.argv.pop(1))
    NATIVE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
