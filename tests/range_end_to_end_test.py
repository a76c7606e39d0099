#!/usr/bin/env python3
"""torvane-range end to end: its output against torvane's and the fixture,
its usage errors, shards through GNU parallel, interrupts, a full disk, a
closed pipe, and the progress line on a terminal.

    range_end_to_end_test.py PATH_TO_TORVANE_RANGE PATH_TO_TORVANE [unittest arguments]
"""
import bisect
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import FIXTURE, closed_output_run, full_disk_run, without_ticks  # noqa: E402

RANGE = None
TORVANE = None
TIMEOUT = 300
TSV_LINE = re.compile(rb'([0-9]+)\t([0-9]{9})\t([0-9]{9})\n')
HINT = b"Try 'torvane-range --help'.\n"


def run(*args, stdin=subprocess.DEVNULL, **kwargs):
    return subprocess.run([RANGE] + list(args), stdin=stdin, capture_output=True, timeout=TIMEOUT, **kwargs)


def tsv_hits(data):
    """(K, First9, Last9) of each line; every byte must be in a whole line."""
    hits = []
    pos = 0
    while pos < len(data):
        match = TSV_LINE.match(data, pos)
        if not match:
            raise AssertionError('not a whole line at byte %d: %r' % (pos, data[pos:pos + 60]))
        hits.append(tuple(int(g) for g in match.groups()))
        pos = match.end()
    return hits


class Output(unittest.TestCase):

    def test_default_range_is_torvanes_135_hits_as_tsv(self):
        proc = run()
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b'')
        self.assertEqual(tsv_hits(proc.stdout), FIXTURE)

    def test_report_format_is_torvanes_lines(self):
        proc = run('--format', 'report', '--threads', '3')
        self.assertEqual(proc.returncode, 0)
        torvane = subprocess.run([TORVANE], stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT).stdout
        closing = torvane.index(b'\r\nTorvane finished.')
        self.assertEqual(without_ticks(proc.stdout), without_ticks(torvane[:closing]))

    def test_help_and_version_on_standard_output(self):
        for option, start in (('--help', b'Usage: torvane-range [OPTION]...\n'), ('--version', b'torvane-range (Torvane) ')):
            proc = run(option)
            self.assertEqual(proc.returncode, 0, option)
            self.assertTrue(proc.stdout.startswith(start), proc.stdout)
            self.assertEqual(proc.stderr, b'')

    def test_nothing_on_standard_error_when_it_is_not_a_terminal(self):
        proc = run('--from', '1e12', '--below', '1003e9', '--threads', '1')
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b'')
        self.assertGreater(len(tsv_hits(proc.stdout)), 100)


class UsageErrors(unittest.TestCase):

    def test_each_bad_input_gets_its_message_and_status_2(self):
        cases = [
            (['--frm', '1'], b"unknown option: '--frm'"),
            (['--bogus=5'], b"unknown option: '--bogus=5'"),
            (['--thr=2'], b"unknown option: '--thr=2'"),
            (['--shard', '8/7'], b"--shard: out of range (1 <= I <= N): '8/7'"),
            (['--below'], b'--below: missing value'),
            (['--below', 'x'], b"--below: not a number: 'x'"),
            (['--from', '1e39'], b"--from: out of range: '1e39'"),
            (['--below', str(2**128)], b"--below: out of range: '%d'" % 2**128),
            (['--below', '2^128'], b"--below: out of range: '2^128'"),
            (['--below', '35e37'], b"--below: out of range: '35e37'"),
            (['--nth', '2^128-0'], b"--nth: out of range: '2^128-0'"),
            (['--from', '3-4'], b"--from: out of range: '3-4'"),
            (['--from', '2^64-2^3'], b"--from: not a number: '2^64-2^3'"),
            (['--below', '2 ^64'], b"--below: not a number: '2 ^64'"),
            (['--below', '1e9-1-1'], b"--below: not a number: '1e9-1-1'"),
            (['--from', '2^128-1'],
             b'the range is empty: --from %d is not below --below 999999999' % (2**128 - 1)),
            (['--from', '2^64', '--below', '18446744073709551616'],
             b'the range is empty: --from %d is not below --below %d' % (2**64, 2**64)),
            (['--from', '0'], b"--from: out of range (at least 1): '0'"),
            (['--from', '5', '--below', '5'], b'the range is empty: --from 5 is not below --below 5'),
            (['--from', '9e9', '--below', '1e9'], b'the range is empty: --from 9000000000 is not below --below 1000000000'),
            (['--threads', '0'], b"--threads: out of range (1 to 1024): '0'"),
            (['--format', 'json'], b"--format: not a format (tsv, report or bfile): 'json'"),
            (['--ends', 'middle'], b"--ends: not an ends (both, first or last): 'middle'"),
            (['--ends'], b'--ends: missing value'),
            (['--nth', '0'], b"--nth: out of range (at least 1): '0'"),
            (['--nth', '3', '--count'], b"--nth: not with --count (it prints the N-th hit's line, not a number)"),
            (['--nth', '3', '--output', 'x'], b'--nth: not with --output (its one line goes to standard output)'),
        ]
        for args, message in cases:
            proc = run(*args)
            self.assertEqual(proc.returncode, 2, args)
            self.assertEqual(proc.stdout, b'', args)
            self.assertEqual(proc.stderr, b'torvane-range: ' + message + b'\n' + HINT, args)


@unittest.skipUnless(shutil.which('parallel'), 'GNU parallel is not installed')
class Shards(unittest.TestCase):

    def test_shards_through_gnu_parallel_joined_are_the_whole(self):
        start, end = 2999000000, 7600000000
        whole = run('--from', str(start), '--below', str(end), '--threads', '2').stdout
        self.assertGreater(len(tsv_hits(whole)), 200)
        cuts = [start, 3000000000, 4500000001, 4500000002, 6123456789, end]
        shards = ['%d %d' % (a, b) for a, b in zip(cuts, cuts[1:])]
        proc = subprocess.run(
            ['parallel', '--will-cite', '-k', '-j', '3', '--colsep', ' ',
             RANGE + ' --from {1} --below {2} --threads 1'],
            input='\n'.join(shards).encode(), capture_output=True, timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, whole)


class Failures(unittest.TestCase):

    def signal_mid_run(self, number):
        # A range of minutes; the signal comes once lines are out.
        with tempfile.NamedTemporaryFile() as out:
            proc = subprocess.Popen([RANGE, '--from', '1e12', '--below', '1e16', '--threads', '2'],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
            try:
                deadline = time.monotonic() + 60
                while os.path.getsize(out.name) < 2000:
                    self.assertIsNone(proc.poll(), 'ended early')
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.01)
                proc.send_signal(number)
                status = proc.wait(timeout=10)
            finally:
                proc.kill()
                proc.wait()
            out.seek(0)
            data = out.read()
        self.assertEqual(status, -number)
        hits = tsv_hits(data)
        # What was printed is exactly the start of the range's hits.
        again = tsv_hits(run('--from', '1e12', '--below', str(hits[-1][0] + 1)).stdout)
        self.assertEqual(hits, again)

    def test_interrupt_ends_the_run_with_whole_lines(self):
        self.signal_mid_run(signal.SIGINT)

    def test_terminate_ends_the_run_with_whole_lines(self):
        self.signal_mid_run(signal.SIGTERM)

    def test_full_disk_gives_status_1_and_one_line(self):
        proc = full_disk_run([RANGE])
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, b'torvane-range: cannot write results: No space left on device\n')

    def test_closed_output_gives_status_1_and_one_line(self):
        proc = closed_output_run([RANGE])
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, b'torvane-range: cannot write results: Bad file descriptor\n')

    def test_closed_pipe_ends_the_run_quietly(self):
        proc = subprocess.run(['bash', '-c', '"$0" --below 1e16 | head -n 2; echo "${PIPESTATUS[0]}" >&2', RANGE],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(len(tsv_hits(proc.stdout)), 2)
        self.assertEqual(proc.stderr, b'%d\n' % (128 + signal.SIGPIPE))


UPDATE = re.compile(rb'\rK ([0-9]+) \(([0-9.]+)%\), ([0-9]+) hits, ([^\x1b]+) left\x1b\[K')


class Progress(unittest.TestCase):

    def run_on_terminal(self, *args, stop_after=None):
        """Runs with standard error on a pty, standard output to a file;
        returns what the terminal got, the output and the exit status. With
        stop_after, SIGINT comes once the terminal has shown that many
        progress texts (the text is renewed at most ten times a second,
        however long the run: a run of minutes is stopped so)."""
        master, slave = pty.openpty()
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen([RANGE] + list(args), stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
            os.close(slave)
            shown = b''
            deadline = time.monotonic() + TIMEOUT
            try:
                while True:
                    self.assertLess(time.monotonic(), deadline, shown[-200:])
                    ready, _, _ = select.select([master], [], [], 1.0)
                    if not ready:
                        continue
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    shown += chunk
                    if stop_after and len(UPDATE.findall(shown)) >= stop_after:
                        proc.send_signal(signal.SIGINT)
                        stop_after = None
                status = proc.wait(timeout=TIMEOUT)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                os.close(master)
            out.seek(0)
            return shown, out.read(), status

    def check_line(self, shown, output):
        """One line drawn in place, its K never going back, its hits those
        of the output below that K, cleared at the end; the K of each
        text."""
        updates = UPDATE.findall(shown)
        reached = [int(u[0]) for u in updates]
        self.assertEqual(reached, sorted(reached))
        ks = [hit[0] for hit in tsv_hits(output)]
        for k, update in zip(reached, updates):
            self.assertEqual(int(update[2]), bisect.bisect_left(ks, k), update)
        self.assertNotIn(b'\n', shown)
        self.assertTrue(shown.endswith(b'\r\x1b[K'), shown[-40:])
        return reached

    def test_one_line_in_place_cleared_at_the_end(self):
        # A run to its end: the first text is drawn at once, whatever the
        # run's length.
        shown, output, status = self.run_on_terminal('--from', '1e12', '--below', '2e12', '--threads', '1')
        self.assertEqual(status, 0)
        self.assertGreater(len(tsv_hits(output)), 10000)
        self.assertGreaterEqual(len(self.check_line(shown, output)), 1, shown[:200])

    def test_the_line_renewed_as_the_run_goes_on(self):
        # A run of minutes, stopped by SIGINT once three texts were shown:
        # each text another K, the line cleared at the stop too.
        shown, output, status = self.run_on_terminal('--from', '1e12', '--below', '1e16', '--threads', '1',
                                                     stop_after=3)
        self.assertEqual(status, -signal.SIGINT)
        reached = self.check_line(shown, output)
        self.assertGreaterEqual(len(set(reached)), 3, shown[:300])

    def test_quiet_shows_nothing(self):
        shown, _, status = self.run_on_terminal('--from', '1e12', '--below', '1003e9', '--quiet')
        self.assertEqual(status, 0)
        self.assertEqual(shown, b'')


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    TORVANE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
