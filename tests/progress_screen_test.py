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
from run_events import wait_until  # noqa: E402

RANGE = None
BLOCK = 1500000000  # K in a period block
FROM = 10**12
# The range's end: enough period blocks for about 4.5 s of the block walk on
# one thread at the quickest of three speeds measured before the tests
# (4,000 blocks, the most it takes, here; fewer under a sanitizer). The
# checks that need a long run (three texts, a text in the second half of the
# range: some 0.3 s of it; an estimate, past the first second, where the
# run lasted over two) have a margin of more than ten times then, whatever the
# machine's load: a busier machine only makes the run longer.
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
# What the pane's shell prints once the program has ended: a title, which
# leaves the screen as it was.
MARK = b'\x1b]2;torvane-test-done\x07'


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
                  'printf "\\033]2;torvane-test-done\\007"; mv status.new status; exec sleep 600')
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

    def logged(self):
        try:
            with open(self.log, 'rb') as f:
                return f.read()
        except OSError:
            return b''

    def settled(self):
        """The pane's bytes up to the mark (a title) its shell prints once
        the program has ended, every one of them (tmux hands them on in
        order as it reads them, once it has drawn them), and the screen's
        rows and cursor then."""
        wait_until(lambda: MARK in self.logged(), "the pane's mark in its log", timeout=TIMEOUT)
        data = self.logged().split(MARK)[0]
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
        quickest = None
        for _ in range(3):
            start = time.monotonic()
            subprocess.run([RANGE, '--from', str(FROM), '--below', str(FROM + 300 * BLOCK), '--method', 'walk',
                            '--threads', '1'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                           timeout=TIMEOUT)
            seconds = time.monotonic() - start
            quickest = seconds if quickest is None else min(quickest, seconds)
        per_second = 300 / quickest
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

    def check_progress_lines(self, samples, data, duration, must_be_seen):
        """What the screen and the pane's bytes show. The verdict rests on
        what holds however busy the machine: every sample shows at most one
        progress line, its K never going back, its share and hits those of
        that K; the bytes' progress texts start within the first tenth of
        the range, are renewed and reach its second half, say "estimating"
        only before any estimate, and every estimate is one the program's
        own clock could give (implied elapsed times past the first second,
        in order, within the run). How soon the line was first seen and how
        often it was on the screen depend on the machine's load and on how
        fast the terminal keeps up: they are printed, not judged, except
        that a line drawn alone (must_be_seen) is seen at all. Returns the
        share of samples that showed it and when it was first seen."""
        shown = []
        for asked, rows in samples:
            lines = [PROGRESS.fullmatch(row.rstrip()) for row in rows]
            lines = [m for m in lines if m]
            self.assertLessEqual(len(lines), 1, '\n'.join(rows))
            if lines:
                shown.append((asked, lines[0]))
        # (How many samples there are is the machine's pace too: the run's
        # length is judged by the bytes' renewals below.)
        if must_be_seen:
            self.assertTrue(shown, 'never shown')
        reached = [int(m.group(1)) for _, m in shown]
        self.assertEqual(reached, sorted(reached), 'the K shown went back')
        for asked, m in shown:
            self.check_text(m)
        texts = [PROGRESS.fullmatch(t[0].decode()) for t in tokens(data) if t[0]]
        self.assertTrue(all(texts), 'a progress text that is none')
        self.assertGreaterEqual(len(set(m.group(0) for m in texts)), 3, 'never renewed')
        ks = [int(m.group(1)) for m in texts]
        self.assertEqual(ks, sorted(ks), 'the K drawn went back')
        self.assertLessEqual((ks[0] - FROM) / (BELOW - FROM), 0.1, 'first drawn at %s' % texts[0].group(0))
        self.assertGreaterEqual((ks[-1] - FROM) / (BELOW - FROM), 0.5, 'last drawn at %s' % texts[-1].group(0))
        estimates = [left_seconds(m) is not None for m in texts]
        if duration > 2:  # the program's first second is over well before the end
            self.assertTrue(any(estimates), 'never an estimate')
        self.assertEqual(estimates, sorted(estimates), '"estimating" after an estimate')
        # left = elapsed (1 - share) / share, cut to whole seconds: the
        # elapsed time it implies lies in [left, left + 1) * share / (1 -
        # share). The program shows none before its first second, and its
        # clock runs within the test's.
        implied = []
        for m in texts:
            left = left_seconds(m)
            if left is None or m.group(7) is not None:
                continue
            self.check_text(m)
            share = (int(m.group(1)) - FROM) / (BELOW - FROM)
            if share >= 1:
                # Drawn at the range's end (a slow machine's last draw):
                # nothing is left, and the estimate implies no elapsed time.
                self.assertEqual(left, 0, m.group(0))
                continue
            ratio = share / (1 - share)
            low, high = left * ratio, (left + 1) * ratio
            self.assertGreaterEqual(high, 1.0, 'an estimate before the first second: %s' % m.group(0))
            self.assertLessEqual(low, duration + 0.2, 'an estimate the run\'s clock cannot give: %s' % m.group(0))
            implied.append((low, high, m.group(0)))
        for (low, _, before), (_, high, after) in zip(implied, implied[1:]):
            self.assertLessEqual(low, high + 0.01, 'the clock behind the estimates went back: %s, then %s'
                                 % (before, after))
        first = shown[0][0] if shown else None
        since = len([asked for asked, _ in samples if first is not None and asked >= first])
        return (len(shown) / since if since else 0.0), first

    def check_text(self, m):
        """A progress text's share and hits are those of its K."""
        k = int(m.group(1))
        self.assertTrue(FROM <= k <= BELOW, m.group(0))
        self.assertAlmostEqual(float(m.group(2)), 100 * (k - FROM) / (BELOW - FROM), delta=0.051, msg=m.group(0))
        self.assertEqual(int(m.group(3)), bisect.bisect_left(self.ks, k), m.group(0))

    def test_output_to_a_file_progress_on_the_terminal(self):
        samples, duration, data, rows, cursor = self.run_in_pane('--output', 'hits.tsv')
        share, first = self.check_progress_lines(samples, data, duration, must_be_seen=True)
        with open(os.path.join(self.folder, 'hits.tsv'), 'rb') as f:
            self.assertEqual(f.read(), self.whole)
        # The terminal got progress lines and their clearing only, the text
        # renewed at most ten times a second, each drawn once. (The test's
        # clock, from the go to the status, holds the program's run within
        # it, however busy the machine: the bound is the first text and ten a
        # second after it, and one more for the cut of the seconds.)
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
        seen = 'never seen' if first is None else 'first seen at %.2f s, then on the screen in %.0f%% of the samples' % (
            first, 100 * share)
        print('\n  %.1f s, %s (%d in all), %d draws' % (duration, seen, len(samples), draws), file=sys.stderr)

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
        # a time, and a batch is some 7 KB. How often the line is on the
        # screen then is the terminal's pace against the program's (a third
        # to three quarters of the samples on an idle machine here, a few in
        # a hundred on a busy one): printed, not judged. What makes it seen
        # at all, the redraw after each batch, is checked in the bytes below.
        share, first = self.check_progress_lines(samples, data, duration, must_be_seen=False)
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
