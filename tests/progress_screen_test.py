#!/usr/bin/env python3
"""torvane-range's progress line as a person at a terminal sees it.

The program runs on a real pty, in a detached tmux pane of fixed size; the
screen is sampled every 50 ms with `tmux capture-pane -p` while it runs, and
every byte the pane gets is kept with `tmux pipe-pane`. The range's hits
come from one plain run of the program over the whole range.

    progress_screen_test.py PATH_TO_TORVANE_RANGE [unittest arguments]

Without tmux it says so and exits with status 77 (skipped), except under
CI=true, where a missing tmux is a failure.
"""
import bisect
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import TmuxPane  # noqa: E402

RANGE = None
BLOCK = 1500000000  # K in a period block
FROM = 10**12
# The range's end: enough period blocks for about 4.5 s of the block walk on
# one thread at the speed measured before the tests (2,000 blocks or so
# here, fewer under a sanitizer), long enough for the first second's
# "estimating" and many updates after it.
BELOW = None
RUN_SECONDS = 4.5
WIDTH, HEIGHT = 120, 40
SAMPLE_EVERY = 0.05
TIMEOUT = 120

PROGRESS = re.compile(r'K ([0-9]+) \(([0-9]+\.[0-9])%\), ([0-9]+) hits, '
                      r'(estimating the time left|([0-9]+)m ([0-9]{2})s left|([0-9]+\.[0-9]) h left)')
# What the pane may get: a progress line drawn over the current line, that
# line cleared, a hit line.
TOKEN = re.compile(rb'\r(K [^\r\n\x1b]*)\x1b\[K|(\r\x1b\[K)|([0-9]+\t[0-9]{9}\t[0-9]{9})\r\n')
HIT_ROW = re.compile(r'[0-9]+ +[0-9]{9} +[0-9]{9}')


class Pane(TmuxPane):
    """torvane-range in a WIDTH x HEIGHT pane of a tmux server of its own,
    in folder (its socket too). The pane's shell waits for a file `go`, so that the log of
    the pane's bytes is in place before the program writes any, and leaves
    the program's exit status in the file `status`."""

    def __init__(self, folder, args):
        self.env = None
        # The server's socket in the folder, which goes with it.
        self.tmux = ['tmux', '-S', os.path.join(folder, 'tmux.socket'), '-f', '/dev/null']
        self.folder = folder
        self.log = os.path.join(folder, 'pane.log')
        script = ('while [ ! -e go ]; do sleep 0.01; done; "$0" "$@"; echo $? > status.new; '
                  'mv status.new status; exec sleep 600')
        line = ' '.join(shlex.quote(word) for word in ['sh', '-c', script, RANGE] + list(args))
        # No history: the pane's lines scrolled away are not kept, which
        # spares tmux work when lines flood in.
        subprocess.run(self.tmux + ['start-server', ';', 'set-option', '-g', 'history-limit', '0', ';',
                                    'new-session', '-d', '-x', str(WIDTH), '-y', str(HEIGHT), '-c', folder, line],
                       check=True, timeout=30)
        self.ask('pipe-pane', '-o', 'cat > ' + shlex.quote(self.log))

    def run(self):
        """Starts the program and samples the screen until it has ended.
        Returns the samples (seconds since the start when asked, the screen's
        rows), the run's duration in seconds and its exit status."""
        status = os.path.join(self.folder, 'status')
        samples = []
        start = time.monotonic()
        open(os.path.join(self.folder, 'go'), 'w').close()
        while True:
            asked = time.monotonic()
            screen = self.ask('capture-pane', '-p')
            if os.path.exists(status):
                break
            if asked - start > TIMEOUT:
                raise AssertionError('still running after %d s:\n%s' % (TIMEOUT, screen))
            samples.append((asked - start, screen.splitlines()))
            time.sleep(max(0.0, asked + SAMPLE_EVERY - time.monotonic()))
        duration = asked - start
        with open(status) as f:
            return samples, duration, int(f.read())

    def settled(self):
        """The pane's bytes, once its log has stopped growing, and the
        screen's rows and cursor then."""
        size, still = -1, 0
        deadline = time.monotonic() + 30
        while still < 3 and time.monotonic() < deadline:
            time.sleep(0.1)
            now = os.path.getsize(self.log) if os.path.exists(self.log) else 0
            still = still + 1 if now == size else 0
            size = now
        with open(self.log, 'rb') as f:
            data = f.read()
        rows = self.ask('capture-pane', '-p').splitlines()
        cursor = tuple(int(n) for n in self.show('#{cursor_x},#{cursor_y}').split(','))
        return data, rows, cursor


def tokens(data):
    """The pane's bytes as (progress text, clear, hit line) triples, one
    set; every byte must belong to one."""
    found = []
    pos = 0
    while pos < len(data):
        match = TOKEN.match(data, pos)
        if not match:
            raise AssertionError('the pane got bytes that are no progress line and no whole hit line at %d: %r'
                                 % (pos, data[max(0, pos - 40):pos + 60]))
        found.append(match.groups())
        pos = match.end()
    return found


def left_seconds(match):
    if match.group(5) is not None:
        return int(match.group(5)) * 60 + int(match.group(6))
    if match.group(7) is not None:
        return float(match.group(7)) * 3600
    return None


class ProgressOnScreen(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        global BELOW
        start = time.monotonic()
        subprocess.run([RANGE, '--from', str(FROM), '--below', str(FROM + 300 * BLOCK), '--method', 'walk',
                        '--threads', '1'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                       timeout=TIMEOUT)
        per_second = 300 / (time.monotonic() - start)
        BELOW = FROM + int(min(4000, max(300, RUN_SECONDS * per_second))) * BLOCK
        # The oracle: the whole range in one plain run to a file (by the
        # default road, the lattice; the panes run the block walk), on
        # several threads.
        proc = subprocess.run([RANGE, '--from', str(FROM), '--below', str(BELOW), '--threads', '3'],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        assert proc.returncode == 0 and proc.stderr == b'', proc
        cls.whole = proc.stdout
        cls.ks = [int(line.split(b'\t')[0]) for line in cls.whole.splitlines()]
        assert len(cls.ks) > 10000

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='torvane-progress-')
        self.pane = None

    def tearDown(self):
        if self.pane:
            self.pane.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_in_pane(self, *args):
        args = ['--from', str(FROM), '--below', str(BELOW), '--method', 'walk', '--threads', '1'] + list(args)
        self.pane = Pane(self.folder, args)
        samples, duration, status = self.pane.run()
        self.assertEqual(status, 0)
        data, rows, cursor = self.pane.settled()
        self.assertEqual(len(rows), HEIGHT)
        return samples, duration, data, rows, cursor

    def check_progress_lines(self, samples, duration, least_share):
        """What the samples show: at most one progress line each, the first
        within 1.5 s (the program's start and its first batch; more under a
        sanitizer), then in at least least_share of them; its K never going
        back, its share and hits those of that K, an estimate of the time
        left only after the first second and never absurd, and near the end
        at the end. Returns the share and when it was first shown."""
        shown = []
        for asked, rows in samples:
            lines = [PROGRESS.fullmatch(row.rstrip()) for row in rows]
            lines = [m for m in lines if m]
            self.assertLessEqual(len(lines), 1, '\n'.join(rows))
            if lines:
                shown.append((asked, lines[0]))
        self.assertGreater(len(samples), 30, 'the run was too short to see')
        self.assertTrue(shown, 'never shown')
        first = shown[0][0]
        self.assertLessEqual(first, 1.5, 'first shown at %.2f s' % first)
        since = len([asked for asked, _ in samples if asked >= first])
        share = len(shown) / since
        self.assertGreaterEqual(share, least_share,
                                'the progress line was on the screen in %d of %d samples from %.2f s'
                                % (len(shown), since, first))
        reached = [int(m.group(1)) for _, m in shown]
        self.assertEqual(reached, sorted(reached), 'the K shown went back')
        self.assertGreater(len(set(reached)), 10, 'too few updates')
        for asked, m in shown:
            k = int(m.group(1))
            self.assertTrue(FROM <= k <= BELOW, m.group(0))
            self.assertAlmostEqual(float(m.group(2)), 100 * (k - FROM) / (BELOW - FROM), delta=0.051, msg=m.group(0))
            self.assertEqual(int(m.group(3)), bisect.bisect_left(self.ks, k), m.group(0))
            left = left_seconds(m)
            if asked < 1.0:
                self.assertIsNone(left, 'an estimate in the first second: %s at %.2f s' % (m.group(0), asked))
            if asked > 2.0:
                self.assertIsNotNone(left, 'still no estimate at %.2f s' % asked)
            if left is not None:
                self.assertLessEqual(left, 5 * duration, 'absurd at %.2f s of %.2f: %s' % (asked, duration, m.group(0)))
        self.assertGreaterEqual(float(shown[-1][1].group(2)), 90.0, shown[-1][1].group(0))
        return share, first

    def test_output_to_a_file_progress_on_the_terminal(self):
        samples, duration, data, rows, cursor = self.run_in_pane('--output', 'hits.tsv')
        share, first = self.check_progress_lines(samples, duration, 0.8)
        with open(os.path.join(self.folder, 'hits.tsv'), 'rb') as f:
            self.assertEqual(f.read(), self.whole)
        # The terminal got progress lines and their clearing only, the text
        # renewed at most ten times a second, each drawn once.
        found = tokens(data)
        self.assertFalse([t for t in found if t[2]], 'hit lines on the terminal')
        draws = [t[0] for t in found if t[0]]
        self.assertLessEqual(len(draws), 10 * duration + 2,
                             '%d progress lines drawn in %.1f s' % (len(draws), duration))
        self.assertFalse([a for a, b in zip(draws, draws[1:]) if a == b], 'a text drawn twice')
        self.assertEqual(found[-1][1], b'\r\x1b[K', 'not cleared at the end')
        # And the screen is left clean.
        self.assertEqual([row for row in rows if row.strip()], [])
        self.assertEqual(cursor[0], 0)
        self.report(duration, first, share, samples, len(draws))

    @staticmethod
    def report(duration, first, share, samples, draws):
        print('\n  %.1f s, first shown at %.2f s, then on the screen in %.0f%% of the samples (%d in all), '
              '%d draws' % (duration, first, 100 * share, len(samples), draws), file=sys.stderr)

    def check_lines_on_screen(self, data, rows, cursor):
        """The pane got the range's lines, whole and in order, the progress
        line only between them; the screen shows the last of them, and
        below them the cursor on a clean row."""
        found = tokens(data)
        self.assertEqual(b''.join(t[2] + b'\n' for t in found if t[2]), self.whole)
        tail = [line.split(b'\t') for line in self.whole.splitlines()[-(HEIGHT - 1):]]
        self.assertEqual([row.split() for row in rows[:HEIGHT - 1]], [[w.decode() for w in t] for t in tail])
        self.assertEqual(rows[HEIGHT - 1].strip(), '')
        self.assertEqual(cursor, (0, HEIGHT - 1))
        return found

    def check_rows_between(self, samples):
        """Every row of every sample is empty, a whole hit line or the
        progress line; the lowest row with text may be either still being
        written."""
        for _, rows in samples:
            texts = [row.rstrip() for row in rows if row.strip()]
            for i, row in enumerate(texts):
                if HIT_ROW.fullmatch(row) or PROGRESS.fullmatch(row):
                    continue
                self.assertTrue(i == len(texts) - 1 and re.fullmatch(r'[0-9][0-9 ]*|K [0-9].*', row), '\n'.join(rows))

    def test_lines_and_progress_on_one_terminal(self):
        samples, duration, data, rows, cursor = self.run_in_pane()
        self.check_rows_between(samples)
        # About 100,000 lines a second go to the pane (fewer under a
        # sanitizer), and the progress line is necessarily off the screen
        # while a batch of them is on its way to it: tmux reads a pty 4 KB at
        # a time, and a batch is some 7 KB. Where tmux falls behind, the line
        # was on the screen in a third (two busy CPUs) to three quarters (15)
        # of the samples here; without the redraw after each batch, in about
        # 1 in 100.
        share, first = self.check_progress_lines(samples, duration, 0.25)
        found = self.check_lines_on_screen(data, rows, cursor)
        self.assertEqual(found[-1][1], b'\r\x1b[K', 'not cleared at the end')
        # Each batch of lines comes after the progress line is cleared (or
        # before it is first drawn) and is followed by the line drawn again;
        # the text itself is renewed at most ten times a second.
        drawn = False
        for i, (text, clear, hit) in enumerate(found):
            if hit and i > 0 and not found[i - 1][2]:
                self.assertFalse(drawn and not found[i - 1][1], 'lines over the progress line at token %d' % i)
            if hit and i + 1 < len(found) and not found[i + 1][2]:
                self.assertTrue(found[i + 1][0], 'a batch of lines not followed by the progress line, token %d' % i)
            drawn = drawn or bool(text)
        texts = [t[0] for t in found if t[0]]
        renewals = sum(1 for a, b in zip([None] + texts, texts) if a != b)
        self.assertLessEqual(renewals, 10 * duration + 2, '%d texts in %.1f s' % (renewals, duration))
        self.report(duration, first, share, samples, len(texts))

    def test_quiet_shows_the_lines_alone(self):
        samples, duration, data, rows, cursor = self.run_in_pane('--quiet')
        self.check_rows_between(samples)
        for asked, rows_then in samples:
            self.assertFalse([row for row in rows_then if row.startswith('K ')], '\n'.join(rows_then))
        found = self.check_lines_on_screen(data, rows, cursor)
        self.assertEqual([t for t in found if not t[2]], [], 'more than the lines')


def main():
    global RANGE
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    if not shutil.which('tmux'):
        if os.environ.get('CI') == 'true':
            sys.exit('progress_screen_test: tmux is missing; under CI=true that is a failure '
                     '(.ci/run installs it)')
        print('progress_screen_test: SKIPPED: tmux is not installed (Debian: apt-get install tmux)')
        sys.exit(77)
    unittest.main(verbosity=2)


if __name__ == '__main__':
    main()
