#!/usr/bin/env python3
"""torvane-range, the real binary, against the faults a long run meets: two
runs on one output, a part file changed under its state, states forged with
a right check, paths that are not regular files or that clash, closed
standard descriptors, a file size limit, a non-blocking output, too little
memory, threads that cannot start, and a terminal nobody reads.

    long_run_faults_test.py PATH_TO_TORVANE_RANGE [--sanitize=LIST] [--long] [unittest arguments]

--long runs the full sweeps (20 pairs of runs, 200 byte flips, the address
space from 20 MB to 200 MB in steps of 4 MB at 1, 4 and 16 threads, 10 stops
by each signal on a terminal); without it, a few of each, so that the
default suite stays short. A run is stopped, or met by a second one, once it
has done something (written so many bytes, blocked in a write), never after
a time (run_events.py). Where a time is measured (how soon a stop ends the
run) it is printed; the verdict bounds it only generously, to tell an end
from a hang.
"""
import hashlib
import json
import os
import pty
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from range_end_to_end_test import tsv_hits  # noqa: E402
from run_events import blocked_in, file_size, freeze_when, has_open, stop_when, thaw, wait_until  # noqa: E402

RANGE = None
SANITIZED = False
LONG = False
TIMEOUT = 300
T = 1500000000

# A listing by the walk (2000 blocks, 16 MB), stopped once it has written so
# much for the part files to damage, and met by a second run on its output.
WALK = ['--from', '2e15', '--below', str(2 * 10**15 + 2000 * T), '--method', 'walk', '--quiet']
LATTICE = ['--from', '1e18', '--below', str(10**18 + 6000 * T)]


def run(*args, **kwargs):
    kwargs.setdefault('stdin', subprocess.DEVNULL)
    kwargs.setdefault('timeout', TIMEOUT)
    return subprocess.run([RANGE] + list(args), capture_output=True, **kwargs)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def snapshot(folder):
    """Every name in folder with its kind and bytes (a link's target, not
    followed)."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        mode = os.lstat(path).st_mode
        if stat.S_ISLNK(mode):
            found[name] = ('link', os.readlink(path))
        elif stat.S_ISREG(mode):
            found[name] = ('file', read(path))
        else:
            found[name] = ('other', stat.S_IFMT(mode))
    return found


def stop_with_state(args, out, wanted):
    """A run with --output stopped by SIGTERM once it has written `wanted`
    bytes to its part file: the state saved at the signal vouches for them."""
    part = out + '.part'
    with subprocess.Popen([RANGE] + args + ['--output', out], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE) as proc:
        stop_when(proc, lambda: has_open(proc.pid, part) and file_size(part) >= wanted, signal.SIGTERM,
                  '%d bytes in %s' % (wanted, part))
        assert proc.wait(timeout=TIMEOUT) == -signal.SIGTERM, proc.stderr.read()


def state_fields(path):
    with open(path) as f:
        return dict(line.rstrip('\n').split(' ', 1) for line in f if ' ' in line)


def forge(path, **changes):
    """The state at path with fields changed and its check made right, as a
    hand that knows the format would do it."""
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    body = ''
    for line in lines:
        key = line.split(' ', 1)[0]
        if key == 'check':
            break
        body += key + ' ' + str(changes[key]) + '\n' if key in changes else line
    with open(path, 'w') as f:
        f.write(body + 'check ' + hashlib.sha256(body.encode()).hexdigest()[:16] + '\n')


class References:
    """The output of an uninterrupted run, with no limit, on the default
    threads (the output is the same whatever the threads)."""
    cache = {}

    @classmethod
    def of(cls, args):
        args = list(args)
        if '--threads' in args:
            at = args.index('--threads')
            del args[at:at + 2]
        key = tuple(args)
        if key not in cls.cache:
            proc = run(*args)
            assert proc.returncode == 0, proc.stderr
            cls.cache[key] = proc.stdout
        return cls.cache[key]


class Folder(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='torvane-faults-')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)


class OneRunPerOutput(Folder):
    """A second run on an output while the first writes it: refused at once,
    naming the file, with status 2, and the first's file that of an
    uninterrupted run."""

    def test_a_second_run_is_refused_while_the_first_goes_on(self):
        # The first run is frozen once it holds its files (its part open,
        # its state saved) and has written a share of its bytes; the second
        # run meets it so, and the first then goes on.
        expected = References.of(WALK)
        rng = random.Random(19)
        shares = [rng.uniform(0.0, 0.9) for _ in range(20)] if LONG else [0.0, 0.3, 0.7]
        for i, share in enumerate(shares):
            out = self.path('pair-%d.tsv' % i)
            part, wanted = out + '.part', int(share * len(expected))
            with subprocess.Popen([RANGE] + WALK + ['--threads', '2', '--output', out, '--record', out + '.json'],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as first:
                freeze_when(first, lambda: (has_open(first.pid, part) and os.path.exists(out + '.state') and
                                            file_size(part) >= wanted), '%d bytes in %s' % (wanted, part))
                try:
                    second = run(*WALK, '--output', out)
                finally:
                    thaw(first)
                self.assertEqual(second.returncode, 2, second.stderr)
                self.assertIn((out + ': another run is writing it').encode(), second.stderr)
                self.assertEqual(first.wait(timeout=TIMEOUT), 0, first.stderr.read())
            self.assertEqual(read(out), expected, 'the first run\'s file, the second met it at byte %d' % wanted)
            with open(out + '.json') as f:
                self.assertEqual(json.load(f)['sha256'], hashlib.sha256(expected).hexdigest())
            self.assertFalse(os.path.exists(out + '.lock'), 'a done run leaves no lock file')
        print('\n  %d second runs refused, met at %s of the first\'s bytes'
              % (len(shares), ', '.join('%.0f%%' % (100 * s) for s in shares[:5])), file=sys.stderr)


class ResumeChecks(Folder):
    """A resume reads back what its state vouches for: any byte changed
    there, or a state forged with a right check that says what cannot be,
    is refused with status 2 and nothing touched; the true files then go on
    to the uninterrupted bytes."""

    def setUp(self):
        super().setUp()
        self.out = self.path('hits.tsv')
        stop_with_state(WALK + ['--threads', '2'], self.out, len(References.of(WALK)) // 4)
        self.vouched = int(state_fields(self.out + '.state')['bytes'])
        self.assertGreater(self.vouched, 100000)
        self.before = snapshot(self.folder)

    def refused(self, what):
        proc = run(*WALK, '--output', self.out)
        self.assertEqual(proc.returncode, 2, '%s: %s' % (what, proc.stderr))
        self.assertIn(self.out.encode(), proc.stderr)
        return proc

    def resumes_to_the_whole(self):
        proc = run(*WALK, '--output', self.out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(self.out), References.of(WALK))

    def test_every_changed_byte_is_refused(self):
        rng = random.Random(20261226)
        part = self.out + '.part'
        flips = 200 if LONG else 20
        original = read(part)
        for trial in range(flips):
            at = rng.randrange(self.vouched)
            damaged = bytearray(original)
            damaged[at] ^= 1 << rng.randrange(8)
            with open(part, 'wb') as f:
                f.write(damaged)
            damaged_snapshot = snapshot(self.folder)
            self.refused('byte %d flipped' % at)
            self.assertEqual(snapshot(self.folder), damaged_snapshot, 'touched after the flip of byte %d' % at)
        # 4 KB zeroed.
        damaged = bytearray(original)
        damaged[self.vouched // 2:self.vouched // 2 + 4096] = bytes(4096)
        with open(part, 'wb') as f:
            f.write(damaged)
        self.refused('4 KB zeroed')
        with open(part, 'wb') as f:
            f.write(original)
        self.assertEqual(snapshot(self.folder), self.before)
        print('\n  %d flips refused' % flips, file=sys.stderr)
        self.resumes_to_the_whole()

    def test_states_that_cannot_be_are_refused(self):
        state = self.out + '.state'
        fields = state_fields(state)
        true_state = read(state)
        below = int(fields['below'])
        cases = [
            dict(reached=0),                             # would list the range again
            dict(reached=below + 1),                     # past the end
            dict(reached=-1),
            dict(reached='0x10'),
            dict(reached=fields['reached'] + 'xyz'),
            dict(hits=fields['hits'] + 'xyz'),
            dict(bytes=self.vouched - 1),                # not the digest's count
            dict(done=1),                                # done before the end
        ]
        for change in cases:
            forge(state, **change)
            forged = snapshot(self.folder)
            self.refused(change)
            self.assertEqual(snapshot(self.folder), forged, change)
            with open(state, 'wb') as f:
                f.write(true_state)
        self.resumes_to_the_whole()


class PathsOfItsOwn(Folder):
    """Paths the run would write that are not regular files, and --record
    naming one of --output's files, are refused before any work: status 2,
    nothing on standard output, nothing touched."""

    def refused(self, *args, status=2):
        before = snapshot(self.folder)
        proc = run(*args, cwd=self.folder, timeout=30)
        self.assertEqual(proc.returncode, status, (args, proc.stderr))
        self.assertEqual(proc.stdout, b'')
        self.assertTrue(proc.stderr.startswith(b'torvane-range: '), proc.stderr)
        self.assertEqual(snapshot(self.folder), before, args)
        return proc.stderr

    def test_paths_that_are_not_regular_files(self):
        with open(self.path('target'), 'w') as f:
            f.write('keep\n')
        cases = [('record.json', 'link'), ('X.part', 'link'), ('X.state.new', 'link'), ('X.lock', 'link'),
                 ('X', 'link'), ('X.part', 'fifo'), ('X.state', 'fifo'), ('X', 'folder'), ('X.part', 'folder'),
                 ('record.json.new', 'link')]
        if os.geteuid() == 0:
            cases += [('record.json', 'device'), ('X.part', 'device')]
        for name, kind in cases:
            path = self.path(name)
            if kind == 'link':
                os.symlink('target', path)
            elif kind == 'fifo':
                os.mkfifo(path)
            elif kind == 'folder':
                os.mkdir(path)
            else:
                os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # as /dev/null
            message = self.refused('--from', '1e12', '--below', '2e12', '--output', 'X', '--record', 'record.json')
            self.assertIn(name.encode() + b': ', message)
            self.assertEqual(read(self.path('target')), b'keep\n')
            if kind == 'folder':
                os.rmdir(path)
            else:
                os.unlink(path)
        # (The system's own names, /dev/null and /dev/stdout, are such a
        # device and such a link: the folder's own stand for them, since a
        # failure here would replace them.)

    def test_output_and_record_naming_one_file(self):
        for record in ('X', './X', 'X.state', 'X.part', 'X.lock', 'X.state.new', 'sub/../X'):
            os.makedirs(self.path('sub'), exist_ok=True)
            message = self.refused('--from', '1e12', '--below', '2e12', '--output', 'X', '--record', record)
            self.assertIn(b'--record', message)
        self.refused('--from', '1e12', '--below', '2e12', '--output', 'R.new', '--record', 'R')

    def test_a_part_no_state_claims_and_a_file_no_state_claims(self):
        for name in ('X.part', 'X'):
            with open(self.path(name), 'w') as f:
                f.write('mine\n')
            self.refused('--from', '1e12', '--below', '2e12', '--output', 'X')
            os.unlink(self.path(name))

    def test_a_records_folder_that_cannot_be_written_is_found_first(self):
        message = self.refused('--from', '1e12', '--below', '2e12', '--output', 'X', '--record', 'missing/r.json',
                               status=1)
        self.assertIn(b'missing/r.json', message)

    def test_closed_standard_error_keeps_the_output_clean(self):
        # The message has nowhere to go; the status says it, and no file of
        # the run takes descriptor 2.
        proc = subprocess.run(['bash', '-c', '"$0" "$@" 2>&-', RANGE, '--output', 'o.tsv', '--record',
                               'missing/r.json'], cwd=self.folder, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(os.listdir(self.folder), [])
        proc = subprocess.run(['bash', '-c', '"$0" "$@" 2>&-', RANGE, '--output', 'o.tsv', '--record', 'r.json'],
                              cwd=self.folder, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(tsv_hits(read(self.path('o.tsv'))), tsv_hits(run().stdout))
        self.assertEqual(sorted(os.listdir(self.folder)), ['o.tsv', 'o.tsv.state', 'r.json'])


class Limits(Folder):
    """A file size limit, a non-blocking output, too little memory and too
    few threads: a message and status 1, or the right output; never a death
    by a signal, an abort or a hang."""

    def test_a_file_size_limit_is_a_message_every_time(self):
        out = self.path('big.tsv')
        for attempt in range(2):  # the rerun meets the limit again
            proc = subprocess.run(['bash', '-c', 'ulimit -f 1024; exec "$0" "$@"', RANGE] + WALK + ['--output', out],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
            self.assertEqual(proc.returncode, 1, (attempt, proc.stderr))
            self.assertIn(b'cannot write ' + out.encode() + b'.part: File too large', proc.stderr)
        proc = run(*WALK, '--output', out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(read(out), References.of(WALK))
        # To standard output too.
        with open(self.path('stdout.tsv'), 'wb') as f:
            proc = subprocess.run(['bash', '-c', 'ulimit -f 1024; exec "$0" "$@"', RANGE] + WALK, stdin=subprocess.DEVNULL,
                                  stdout=f, stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b'cannot write results: File too large', proc.stderr)

    def test_a_non_blocking_output_gets_every_line(self):
        script = ('import fcntl, os, subprocess, sys, time\n'
                  'r, w = os.pipe()\n'
                  'fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)\n'
                  'p = subprocess.Popen(sys.argv[1:], stdout=w)\n'
                  'os.close(w)\n'
                  'data = b""\n'
                  'while True:\n'
                  '    time.sleep(0.001)\n'
                  '    chunk = os.read(r, 1000)\n'
                  '    if not chunk: break\n'
                  '    data += chunk\n'
                  'sys.stdout.buffer.write(data)\n'
                  'sys.exit(p.wait())\n')
        args = ['--below', '3e11', '--threads', '4']
        proc = subprocess.run([sys.executable, '-c', script, RANGE] + args, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, run(*args).stdout)

    def test_too_little_memory_is_a_message_or_the_right_output(self):
        if SANITIZED:
            self.skipTest('a sanitizer reserves terabytes of address space')
        runs = {'listing': LATTICE, 'count': LATTICE + ['--count'],
                'walk': ['--from', '31500000000', '--below', '32841796875']}  # MPFR decisions on the workers
        limits = range(20, 201, 4) if LONG else (20, 48, 88, 104, 112, 200)
        outcomes = {}
        for name, args in runs.items():
            expected = References.of(args + ['--quiet'])
            for limit in limits:
                for threads in ('1', '4', '16'):
                    proc = subprocess.run(['bash', '-c', 'ulimit -v %d; exec "$0" "$@"' % (limit * 1024), RANGE] +
                                          args + ['--threads', threads, '--quiet'], stdin=subprocess.DEVNULL,
                                          capture_output=True, timeout=TIMEOUT)
                    where = '%s at %d MB, %s threads: %r' % (name, limit, threads, proc.stderr[-300:])
                    self.assertIn(proc.returncode, (0, 1), where)
                    if proc.returncode == 0:
                        self.assertEqual(proc.stdout, expected, where)
                    else:
                        self.assertRegex(proc.stderr, rb'^torvane-range: (out of memory|cannot start a thread: .*)\n$',
                                         where)
                        if name != 'count':
                            tsv_hits(proc.stdout)  # the lines out before, whole
                    outcomes[proc.returncode] = outcomes.get(proc.returncode, 0) + 1
        print('\n  %d runs: %d with the right output, %d with a message' % (sum(outcomes.values()), outcomes.get(0, 0),
                                                                          outcomes.get(1, 0)), file=sys.stderr)
        self.assertGreater(outcomes.get(0, 0), 0)
        self.assertGreater(outcomes.get(1, 0), 0)

    def test_threads_that_cannot_start_are_a_message(self):
        # A limit on processes counts every thread of the user's: only for a
        # user of the test's own choosing, nobody, which needs root to become.
        setpriv = shutil.which('setpriv')
        if os.geteuid() != 0 or not setpriv:
            self.skipTest('needs root and setpriv to run as nobody under ulimit -u (the CI runs as root)')
        if SANITIZED:
            self.skipTest("a sanitizer's own threads need the same limit")
        os.chmod(self.folder, 0o777)
        saved = self.path('saved.tsv')
        walk = ['--from', '2e15', '--below', str(2 * 10**15 + 300 * T), '--method', 'walk']
        # (arguments, the run whose output is the right one); the last with
        # the state's saver, a thread of torvane-range's own, beside 8
        # workers.
        runs = [(LATTICE + ['--method', 'lattice'], LATTICE), (LATTICE + ['--count'], LATTICE + ['--count']),
                (walk, walk), (WALK + ['--output', saved], WALK)]
        statuses = []
        for args, reference in runs:
            expected = References.of(reference)
            for limit in (1, 3, 6, 9, 10, 12, 20):
                for name in os.listdir(self.folder):
                    os.unlink(self.path(name))
                proc = subprocess.run([setpriv, '--reuid=nobody', '--regid=nogroup', '--clear-groups', 'bash', '-c',
                                       'ulimit -u %d; exec "$0" "$@"' % limit, RANGE] + args + ['--threads', '8',
                                                                                              '--quiet'],
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                where = '%s under ulimit -u %d: %r' % (args[-1], limit, proc.stderr[-300:])
                self.assertIn(proc.returncode, (0, 1), where)
                if proc.returncode == 1:
                    self.assertRegex(proc.stderr, rb'^torvane-range: cannot start a thread: .*\n$', where)
                elif '--output' in args:
                    self.assertEqual(read(saved), expected, where)
                else:
                    self.assertEqual(proc.stdout, expected, where)
                statuses.append(proc.returncode)
        self.assertIn(1, statuses)
        self.assertIn(0, statuses)


class TerminalNobodyReads(unittest.TestCase):
    """Output and progress to a terminal that stopped reading (Ctrl+S, a
    stalled ssh client): SIGINT, SIGTERM and SIGHUP end the run, by that
    signal."""

    def test_each_stop_signal_ends_the_run(self):
        tries = 10 if LONG else 2
        times = []
        for quiet in (['--quiet'], []):
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                for trial in range(tries):
                    master, slave = pty.openpty()
                    proc = subprocess.Popen([RANGE, '--below', '1e16'] + quiet, stdin=subprocess.DEVNULL,
                                            stdout=slave, stderr=slave, start_new_session=True)
                    os.close(slave)
                    try:
                        # Once the terminal holds all it takes, a write
                        # waits; later tries take some of it first, so that
                        # the write waits elsewhere in the output.
                        blocked = lambda: blocked_in(proc.pid, 'write', (1, 2))  # noqa: E731
                        wait_until(blocked, 'a write waiting on the terminal', proc=proc)
                        if trial:
                            taken = 0
                            while taken < 3000 * trial:
                                taken += len(os.read(master, 3000 * trial - taken))
                            wait_until(blocked, 'a write waiting on the terminal again', proc=proc)
                        started = time.monotonic()
                        proc.send_signal(number)
                        try:
                            status = proc.wait(timeout=10)
                        except subprocess.TimeoutExpired:
                            status = 'a hang'
                        times.append(time.monotonic() - started)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                        os.close(master)
                    self.assertEqual(status, -number, '%s %s, try %d' % (number.name, quiet, trial))
        print('\n  %d stops on a terminal nobody reads, each ended in %.2f s at most'
              % (len(times), max(times)), file=sys.stderr)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    for argument in [a for a in sys.argv[1:] if a.startswith('--sanitize=') or a == '--long']:
        sys.argv.remove(argument)
        if argument == '--long':
            LONG = True
        else:
            SANITIZED = argument != '--sanitize='
    unittest.main(verbosity=2)
