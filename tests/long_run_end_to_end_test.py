#!/usr/bin/env python3
"""torvane-range on long runs, end to end: runs stopped by SIGKILL, SIGTERM
and SIGHUP at points they reached (so many bytes written, a write waiting
on a reader; run_events.py) and taken up by the same command, records,
shards, the default threads under an affinity mask, and the faults long runs
meet (a signal while a write waits on a reader, too little memory, a hang-up
into a pipe, --help and --version with nowhere to write, the peak memory at
the most threads allowed and of a long lattice listing).

    long_run_end_to_end_test.py PATH_TO_TORVANE_RANGE [--sanitize=LIST] [unittest arguments]

--sanitize names the sanitizers the program was built with: their shadow
memory and allocator make a limit on the address space and a peak resident
size say nothing of the program's own, so those two tests are skipped.
"""
import concurrent.futures
import hashlib
import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from range_end_to_end_test import tsv_hits  # noqa: E402
from run_events import (blocked_in, file_size, has_open, pipe_capacity, readable_bytes, stop_when,  # noqa: E402
                        wait_until)

RANGE = None
SANITIZED = False
TIMEOUT = 300
T = 1500000000

# A listing by the walk (2000 blocks, 16 MB), and one by the lattice at
# 10^18 (6000 blocks, about 1.3 million hits, 53 MB).
WALK = ['--from', '2e15', '--below', str(2 * 10**15 + 2000 * T), '--method', 'walk']
LATTICE = ['--from', '1e18', '--below', str(10**18 + 6000 * T), '--method', 'lattice']


def run(*args, **kwargs):
    return subprocess.run([RANGE] + list(args), stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                          **kwargs)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class Stops(unittest.TestCase):
    """Runs with --output stopped and taken up again end as one
    uninterrupted run's bytes."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='torvane-stops-')
        cls.reference = {}
        for name, args in (('walk', WALK), ('lattice', LATTICE)):
            proc = run(*args, '--quiet')
            assert proc.returncode == 0, proc.stderr
            cls.reference[name] = proc.stdout
        cls.count = run(*LATTICE, '--count').stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def stopped(self, args, out, number, wanted):
        """A run of args with --output out, stopped by the signal `number`
        once it has opened its part file, a state is there (a fresh run
        saves its first just after it opens the part) and `wanted` bytes are
        in the part."""
        part, state = out + '.part', out + '.state'
        with subprocess.Popen([RANGE] + args + ['--output', out, '--quiet'], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as proc:
            stop_when(proc, lambda: has_open(proc.pid, part) and os.path.exists(state) and file_size(part) >= wanted,
                      number, '%d bytes in %s' % (wanted, part))
            status = proc.wait(timeout=TIMEOUT)
            self.assertEqual(status, -number, proc.stderr.read())
        self.assertFalse(os.path.exists(out), 'the file appears only when done')
        self.assertTrue(os.path.exists(out + '.state'))

    def stop_and_resume(self, args, expected, stops, name):
        """Runs stopped by each (signal, share) of stops in turn, each once
        its part file holds about that share of the expected bytes (and more
        than the run found there: its own lines; a count's, once it has
        opened it); then the same command to the end."""
        out = os.path.join(self.folder, name)
        rng = random.Random(name)
        for number, share in stops:
            wanted = 0
            if share is not None:
                wanted = max(int(share * rng.uniform(0.8, 1.2) * len(expected)), file_size(out + '.part') + 1)
                self.assertLess(wanted, len(expected), 'a stop past the end')
            self.stopped(args, out, number, wanted)
        proc = run(*args, '--output', out, '--quiet')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(out), expected)
        return out

    def test_listings_by_the_walk_stopped_by_every_signal(self):
        stops = [(signal.SIGKILL, 0.1), (signal.SIGTERM, 0.2), (signal.SIGHUP, 0.3), (signal.SIGKILL, 0.45),
                 (signal.SIGTERM, 0.55), (signal.SIGHUP, 0.65)]
        for threads in ('1', '3'):
            self.stop_and_resume(WALK + ['--threads', threads], self.reference['walk'], stops, 'walk-%s.tsv' % threads)

    def test_listings_by_the_lattice_stopped_by_every_signal(self):
        stops = [(signal.SIGTERM, 0.1), (signal.SIGKILL, 0.2), (signal.SIGHUP, 0.3), (signal.SIGKILL, 0.45),
                 (signal.SIGTERM, 0.6)]
        for threads in ('2', '4'):
            self.stop_and_resume(LATTICE + ['--threads', threads], self.reference['lattice'], stops,
                                 'lattice-%s.tsv' % threads)

    def test_counts_stopped_and_taken_up(self):
        stops = [(signal.SIGKILL, None), (signal.SIGTERM, None), (signal.SIGHUP, None)]
        self.stop_and_resume(LATTICE + ['--count', '--threads', '2'], self.count, stops, 'count.txt')

    def test_a_done_file_is_left_alone_and_other_runs_are_refused(self):
        out = self.stop_and_resume(WALK, self.reference['walk'], [(signal.SIGTERM, 0.5)], 'done.tsv')
        before = (read(out), read(out + '.state'), os.stat(out).st_mtime_ns)
        proc = run(*WALK, '--output', out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, b'')
        self.assertEqual((read(out), read(out + '.state'), os.stat(out).st_mtime_ns), before)
        for other in (['--from', '2e15', '--below', '3e15'], WALK + ['--format', 'report'], WALK + ['--count']):
            proc = run(*other, '--output', out)
            self.assertEqual(proc.returncode, 2, other)
            self.assertIn((out + '.state').encode(), proc.stderr)
            self.assertEqual((read(out), read(out + '.state'), os.stat(out).st_mtime_ns), before)

    def test_a_part_cut_in_mid_line_is_taken_up(self):
        # A state that vouches for a quarter of the bytes, saved at a stop;
        # the run taken up and killed once it has written lines past them,
        # and a line cut short after those, as a stop in mid-write leaves.
        out = os.path.join(self.folder, 'cut.tsv')
        total = len(self.reference['walk'])
        self.stopped(WALK, out, signal.SIGTERM, total // 4)
        self.stopped(WALK, out, signal.SIGKILL, total // 2)
        with open(out + '.state') as f:
            vouched = int(next(line.split()[1] for line in f if line.startswith('bytes ')))
        self.assertLess(vouched, file_size(out + '.part'))
        with open(out + '.part', 'ab') as f:
            f.write(b'2000012345678\t12345')
        proc = run(*WALK, '--output', out, '--quiet')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(out), self.reference['walk'])


def state_fields(path):
    """The fields of a state file (key: value), {} while there is none or
    it is being replaced."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return {}
    fields = {'kind': lines[0]} if lines else {}
    for line in lines[1:]:
        key, _, value = line.partition(' ')
        fields[key] = value
    return fields


# Counts past 2^64 by units: both ends over 2^68 K from 2^70, some 17 units
# of the lattice's windows (a third of a second each on one thread), and over
# 2^69 K, some 33, for runs stopped three times.
UNITS = ['--count', '--from', '2^70', '--below', '2^70+295147905179352825856']
LONGER = ['--count', '--from', '2^70', '--below', '2^70+590295810358705651712']


class CountsByUnits(unittest.TestCase):
    """A --count past 2^64 is a job of units: stopped anywhere and taken up
    it counts what one run counts; its shards are parts of its units, whose
    records --merge adds up; the count of K-splits of its range (other jobs,
    cut otherwise) is the same."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='torvane-units-')
        proc = run(*UNITS, '--threads', '2')
        assert proc.returncode == 0, proc.stderr
        cls.count = proc.stdout
        start, width = 2**70, 295147905179352825856
        cuts = [start, start + width // 3 + 12345, start + 2 * width // 3 + 7, start + width]
        cls.splits = sum(int(run('--count', '--from', str(a), '--below', str(b), '--threads', '2').stdout)
                         for a, b in zip(cuts, cuts[1:]))
        proc = run(*LONGER, '--threads', '4')
        assert proc.returncode == 0, proc.stderr
        cls.longer = proc.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_the_count_is_that_of_its_splits(self):
        self.assertGreater(int(self.count), 10**13)
        self.assertEqual(int(self.count), self.splits)
        # The longer job is the shorter and the rest.
        rest = run('--count', '--from', '2^70+295147905179352825856', '--below', '2^70+590295810358705651712',
                   '--threads', '4')
        self.assertEqual(int(self.longer), int(self.count) + int(rest.stdout))

    def test_stopped_by_every_signal_and_taken_up(self):
        out = os.path.join(self.folder, 'count.txt')
        state = out + '.state'
        reached = 0
        for number in (signal.SIGTERM, signal.SIGKILL, signal.SIGHUP):
            with subprocess.Popen([RANGE, *LONGER, '--threads', '2', '--output', out, '--quiet'],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as proc:
                # Stopped once its state says more units are done than the
                # last run had.
                stop_when(proc, lambda: int(state_fields(state).get('unit_reached', 0)) > reached, number,
                          'a state past unit %d' % reached)
                status = proc.wait(timeout=TIMEOUT)
                self.assertEqual(status, -number, proc.stderr.read())
            fields = state_fields(state)
            self.assertEqual(fields['kind'], 'torvane-range state 2')
            self.assertEqual(fields['done'], '0')
            self.assertEqual((fields['unit_from'], fields['unit_below']), ('0', fields['units']))
            self.assertGreater(int(fields['unit_reached']), reached)
            self.assertLess(int(fields['unit_reached']), int(fields['units']), 'a stop past the end')
            self.assertGreater(int(fields['counted']), 0)
            self.assertFalse(os.path.exists(out))
            reached = int(fields['unit_reached'])
        proc = run(*LONGER, '--threads', '2', '--output', out, '--quiet', '--record', out + '.json')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(out), self.longer)
        fields = state_fields(state)
        self.assertEqual((fields['done'], fields['unit_reached'], fields['counted']),
                         ('1', fields['units'], self.longer.decode().strip()))
        with open(out + '.json') as f:
            record = json.load(f)
        self.assertEqual((record['hits'], record['format'], record['unit_from'], record['unit_below'],
                          record['units'], record['road']),
                         (int(self.longer), 'count', 0, int(fields['units']), int(fields['units']), fields['road']))
        # A state of other units (a shard's) is another run's.
        proc = run(*LONGER, '--shard', '1/2', '--output', out)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b'units 0 to', proc.stderr)

    def test_shards_of_units_merged_add_up(self):
        folder = os.path.join(self.folder, 'shards')
        os.mkdir(folder)
        records = []
        for i in (1, 2, 3):
            out = os.path.join(folder, 'count-%d.txt' % i)
            proc = run(*UNITS, '--threads', '2', '--shard', '%d/3' % i, '--output', out, '--record', out + '.json')
            self.assertEqual(proc.returncode, 0, proc.stderr)
            records.append(out + '.json')
            proc = run('--check', out, '--record', out + '.json', '--threads', '2')
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn(b'units', proc.stdout)
        parts = []
        for path in records:
            with open(path) as f:
                parts.append(json.load(f))
        self.assertEqual([p['unit_from'] for p in parts], [0, parts[0]['unit_below'], parts[1]['unit_below']])
        self.assertEqual(parts[2]['unit_below'], parts[0]['units'])
        self.assertEqual(sum(p['hits'] for p in parts), int(self.count))
        whole = os.path.join(self.folder, 'merged.txt')
        common = ['--from', '2^70', '--below', '2^70+295147905179352825856', '--output', whole]
        # A part missing, a part twice: refused, naming the units, and
        # nothing written.
        proc = run('--merge', records[0], records[2], *common, '--count')
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b'no finished shard covers units %d to %d' % (parts[1]['unit_from'], parts[1]['unit_below']),
                      proc.stderr)
        proc = run('--merge', records[0], records[1], records[1], records[2], *common, '--count')
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b'overlap', proc.stderr)
        self.assertFalse(os.path.exists(whole))
        proc = run('--merge', folder, *common, '--record', whole + '.json')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(whole), self.count)
        with open(whole + '.json') as f:
            merged = json.load(f)
        self.assertEqual((merged['hits'], merged['unit_from'], merged['unit_below']),
                         (int(self.count), 0, parts[0]['units']))
        proc = run('--check', whole, '--record', whole + '.json', '--threads', '2')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # A part's record whose count was changed: the check recounts its
        # units and says so.
        forged = os.path.join(self.folder, 'forged.txt')
        with open(forged, 'w') as f:
            f.write('%d\n' % (parts[1]['hits'] + 1))
        proc = run('--check', forged, '--count', '--shard', '2/3', '--from', '2^70', '--below',
                   '2^70+295147905179352825856', '--threads', '2')
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b'wrong count', proc.stderr)

    def test_a_64_bit_run_keeps_the_state_of_the_first_kind(self):
        # Below 2^64 a count and a listing write the state they always
        # wrote (the first kind, the same fields in the same order), so that
        # an older torvane-range takes up a newer's and the other way round.
        for args, name in ((['--from', '2e15', '--below', '2000003000000000'], 'list.tsv'),
                           (['--count', '--from', '1', '--below', '2^64-1', '--ends', 'last'], 'count64.txt')):
            out = os.path.join(self.folder, name)
            proc = run(*args, '--output', out, '--threads', '2')
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(out + '.state') as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[0], 'torvane-range state 1')
            self.assertEqual([line.split(' ')[0] for line in lines[1:]],
                             ['version', 'ends', 'format', 'from', 'below', 'reached', 'bytes', 'hits', 'seconds',
                              'sha256', 'done', 'check'])


class Records(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='torvane-records-')

    def tearDown(self):
        shutil.rmtree(self.folder)

    def record(self, *args):
        path = os.path.join(self.folder, 'record-%d.json' % len(os.listdir(self.folder)))
        proc = run(*args, '--record', path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(path) as f:
            text = f.read()
        self.assertTrue(text.endswith('}\n') and text.count('\n') == 1, text)
        return proc.stdout, json.loads(text)

    def test_a_record_holds_the_outputs_hits_digest_and_candidates(self):
        out, record = self.record('--threads', '2')
        self.assertEqual(record['from'], 1)
        self.assertEqual(record['below'], 999999999)
        self.assertEqual(record['format'], 'tsv')
        self.assertEqual(record['hits'], len(tsv_hits(out)))
        self.assertEqual(record['sha256'], hashlib.sha256(out).hexdigest())
        self.assertEqual(record['candidates'], 378210)  # K below the limit whose last nine digits pass
        self.assertTrue(record['version'])
        self.assertGreaterEqual(record['seconds'], 0)
        # To a file: the digest of the file.
        path = os.path.join(self.folder, 'hits.tsv')
        _, record = self.record(*WALK, '--output', path)
        self.assertEqual(record['sha256'], sha256(path))
        self.assertEqual(record['candidates'], 2000 * 567168)  # whole blocks
        # A count: its line.
        out, record = self.record(*LATTICE, '--count')
        self.assertEqual(record['format'], 'count')
        self.assertEqual(record['hits'], int(out))
        self.assertEqual(record['sha256'], hashlib.sha256(out).hexdigest())

    def test_records_agree_but_for_seconds_whatever_the_threads(self):
        for args in (WALK, LATTICE, LATTICE + ['--count']):
            records = [self.record(*args, '--threads', threads)[1] for threads in ('1', '5')]
            for record in records:
                del record['seconds']
            self.assertEqual(records[0], records[1], args)


class Shards(unittest.TestCase):

    def test_shards_joined_are_the_whole_and_their_counts_add_up(self):
        # The shards of a run at once, as many as there are CPUs, each
        # process's output kept apart.
        cpus = len(os.sched_getaffinity(0))
        with concurrent.futures.ThreadPoolExecutor(max_workers=cpus) as pool:
            def shards(start, end, n, *args):
                return list(pool.map(lambda i: run('--from', str(start), '--below', str(end),
                                                   '--shard', '%d/%d' % (i, n), *args).stdout, range(1, n + 1)))
            for start, end in ((1, 30000000000), (2**64 - 1 - 3 * 10**12, 2**64 - 1)):
                whole = run('--from', str(start), '--below', str(end), '--quiet').stdout
                total = int(run('--from', str(start), '--below', str(end), '--count').stdout)
                self.assertGreater(len(tsv_hits(whole)), 100)
                for n in (1, 2, 7, 1000):
                    # A thousand shards, most of them within one period
                    # block, once, and not under a sanitizer, which makes
                    # each process start ten times as slowly.
                    if n == 1000 and (start > 1 or SANITIZED):
                        continue
                    joined = b''.join(shards(start, end, n, '--quiet'))
                    self.assertEqual(joined, whole, '%d shards of [%d, %d)' % (n, start, end))
                    if n <= 7:
                        counts = [int(out) for out in shards(start, end, n, '--count')]
                        self.assertEqual(sum(counts), total)


def thread_count(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith('Threads:'))
    except (OSError, StopIteration):
        return 0


def threads_of(args, cpus=None):
    """The threads of a run of a long range once its first lines are out:
    every worker is started before the first unit is handed on, and none has
    ended while units are left. The run is then killed."""
    command = [RANGE] + args
    if cpus:
        command = ['taskset', '-c', cpus] + command
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL) as proc:
        try:
            assert proc.stdout.read(1), 'no output'
            return thread_count(proc.pid)
        finally:
            proc.kill()
            proc.wait()


class Threads(unittest.TestCase):

    @unittest.skipUnless(shutil.which('taskset') and len(os.sched_getaffinity(0)) >= 2, 'needs taskset and two CPUs')
    def test_the_default_follows_the_affinity_mask(self):
        # The threads of a run by default against those of a run told its
        # thread count, on the same CPUs: a runtime's own threads (a
        # sanitizer's, say) are in both.
        # A walk of hours, killed once its threads are counted.
        args = ['--from', '2e15', '--below', str(2 * 10**15 + 10**6 * T), '--method', 'walk', '--quiet']
        cpus = sorted(os.sched_getaffinity(0))
        masks = [[cpus[0]], cpus[:2]] + ([cpus] if len(cpus) >= 4 else [])
        for mask in masks:
            allowed = ','.join(str(cpu) for cpu in mask)
            told = threads_of(args + ['--threads', str(len(mask))], allowed)
            self.assertEqual(threads_of(args, allowed), told, 'on CPUs %s' % allowed)
            if len(mask) >= 2:
                # The walk's workers and the calling thread.
                self.assertNotEqual(told, threads_of(args + ['--threads', '1'], allowed))


def peak_kb(args):
    """The peak resident size of one run, measured by a Python of its own
    that runs nothing else."""
    script = ('import resource, subprocess, sys\n'
              'status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode\n'
              'print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n')
    out = subprocess.run([sys.executable, '-c', script, RANGE] + args, capture_output=True, timeout=TIMEOUT).stdout
    status, peak = out.split()
    return int(status), int(peak)


class Faults(unittest.TestCase):

    def test_a_signal_ends_a_write_that_waits_on_a_reader(self):
        # The signal comes once the pipe is full and the program waits in a
        # write. How soon it ends then is bounded by BOUND s, the best of
        # TRIES: nothing of a write of at most PIPE_BUF bytes goes out before
        # there is room for all of it, so the signal ends the wait at once
        # (a few ms here), and the bound keeps a margin of a hundred times
        # that for a loaded machine; the status must be the signal's on
        # every try.
        BOUND, TRIES = 1.0, 3
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            latencies = []
            for attempt in range(TRIES):
                read_end, write_end = os.pipe()
                proc = subprocess.Popen([RANGE, '--below', '1e16', '--quiet'], stdin=subprocess.DEVNULL,
                                        stdout=write_end, stderr=subprocess.PIPE)
                os.close(write_end)
                try:
                    got = os.read(read_end, 1000)  # then nothing more is read: the pipe fills
                    room = pipe_capacity(read_end) - select.PIPE_BUF
                    wait_until(lambda: readable_bytes(read_end) > room and blocked_in(proc.pid, 'write', (1,)),
                               'a write waiting on the full pipe', proc=proc)
                    started = time.monotonic()
                    proc.send_signal(number)
                    status = proc.wait(timeout=10)
                    latencies.append(time.monotonic() - started)
                    self.assertEqual(status, -number, proc.stderr.read())
                    while True:
                        chunk = os.read(read_end, 1 << 16)
                        if not chunk:
                            break
                        got += chunk
                    tsv_hits(got)  # every line whole
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stderr.close()
                    os.close(read_end)
                if latencies[-1] < BOUND:
                    break
            print('\n  %s ended a waiting write in %s s' % (number.name, ', '.join('%.3f' % t for t in latencies)),
                  file=sys.stderr)
            self.assertLess(min(latencies), BOUND, (number.name, latencies))

    def test_a_hang_up_into_a_pipe_never_cuts_a_line(self):
        # A reader that reads slowly, so that writes wait on it and a
        # hang-up comes in the middle of one, once it has read so many
        # bytes.
        for trial in range(12):
            proc = subprocess.Popen([RANGE, '--below', '1e16', '--quiet'], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            with proc:
                got = b''
                while len(got) < 100000 + 20000 * trial:
                    chunk = os.read(proc.stdout.fileno(), 777)
                    self.assertTrue(chunk, 'the run ended')
                    got += chunk
                    time.sleep(0.002)  # the pace of a slow reader
                proc.send_signal(signal.SIGHUP)
                got += proc.stdout.read()
                self.assertEqual(proc.wait(timeout=30), -signal.SIGHUP)
            tsv_hits(got)

    def test_too_little_memory_is_a_message_and_status_1(self):
        if SANITIZED:
            self.skipTest('a sanitizer reserves terabytes of address space')
        cases = ((20, LATTICE + ['--threads', '1']),   # the lattice's frame
                 (60, LATTICE + ['--threads', '1']),   # the same, once the first lines are out
                 (60, WALK + ['--threads', '15']),     # threads' stacks
                 (150, ['--below', '1e14', '--threads', '64']))
        for limit_mb, args in cases:
            proc = subprocess.run(['bash', '-c', 'ulimit -v %d; exec "$0" "$@"' % (limit_mb * 1024), RANGE] + args,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
            self.assertEqual(proc.returncode, 1, (limit_mb, args, proc.stderr))
            self.assertRegex(proc.stderr, rb'^torvane-range: (out of memory|cannot start a thread: .*)\n$')
            tsv_hits(proc.stdout)

    def test_help_and_version_with_nowhere_to_write(self):
        for option in ('--help', '--version'):
            with open('/dev/full', 'wb') as full:
                proc = subprocess.run([RANGE, option], stdout=full, stderr=subprocess.PIPE, timeout=TIMEOUT)
            self.assertEqual(proc.returncode, 1, option)
            self.assertIn(b'No space left on device', proc.stderr)
            proc = subprocess.run(['bash', '-c', '"$0" %s >&-' % option, RANGE], capture_output=True, timeout=TIMEOUT)
            self.assertEqual(proc.returncode, 1, option)
            self.assertIn(b'Bad file descriptor', proc.stderr)

    def test_mpfr_decisions_on_worker_threads(self):
        # A range in which worker threads take MPFR decisions: under the
        # AddressSanitizer build, memory MPFR kept for a thread and never
        # freed ends the run with LeakSanitizer's status.
        proc = run('--from', '31500000000', '--below', '32841796875', '--threads', '1')
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        self.assertGreater(len(tsv_hits(proc.stdout)), 100)

    def test_the_peak_memory_of_a_listing_at_the_most_threads(self):
        if SANITIZED:
            self.skipTest("a sanitizer's shadow memory and allocator are in the peak")
        # 1024 is the most --threads allows; both roads.
        for threads in ('64', '1024'):
            for args in (LATTICE, WALK):
                status, peak = peak_kb(args + ['--threads', threads, '--quiet'])
                self.assertEqual(status, 0)
                self.assertLess(peak, 64 * 1024, 'KB at %s threads, %s' % (threads, args[-1]))

    def test_the_peak_memory_of_a_long_lattice_listing(self):
        if SANITIZED:
            self.skipTest("a sanitizer's shadow memory and allocator are in the peak")
        # Past the first pieces the lattice's listing holds more than the
        # short one above: 40,000 blocks reach the level it keeps (about 68
        # MiB on one or two threads; more threads creep up over long ranges,
        # 64 MiB here, 78 MiB after 4.5 * 10^15 K at 64 threads). At 1024
        # threads each thread's stack pages and its share of a piece's runs
        # come on top, and on contended cores a thread that kept its core
        # takes more blocks than its share (79.9 MiB once on a loaded
        # machine): 72 MiB and 12 KiB a thread.
        args = ['--from', '1e18', '--below', str(10**18 + 40000 * T), '--method', 'lattice', '--quiet']
        for threads, bound_mib in (('1', 72), ('2', 72), ('1024', 72 + 12)):
            status, peak = peak_kb(args + ['--threads', threads])
            self.assertEqual(status, 0)
            self.assertLess(peak, bound_mib * 1024, 'KB at %s threads' % threads)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    for argument in [a for a in sys.argv[1:] if a.startswith('--sanitize=')]:
        sys.argv.remove(argument)
        SANITIZED = argument != '--sanitize='
    unittest.main(verbosity=2)
