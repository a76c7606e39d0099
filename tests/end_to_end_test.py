#!/usr/bin/env python3
"""The built program end to end: its bytes, its exit status, its wait for
Enter, and what a terminal shows.

    end_to_end_test.py PATH_TO_TORVANE [unittest arguments]
"""
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_events import blocked_in, child_of, wait_until  # noqa: E402

BINARY = None

REPORT_LINE = re.compile(
    rb'Fk Found! K=([0-9]+), First9="([0-9]+)", Last9="([0-9]+)", Ticks=[0-9]+\r\n')
CLOSING_LINE = b'\r\nTorvane finished. Tested up to K=999999999'
RUN_TIMEOUT = 300


def fixture_hits():
    """The 135 hits (K, First9, Last9) of hit_fixture.h, which the oracle
    tests hold to the true digits."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'hit_fixture.h')
    with open(path) as f:
        return [tuple(int(g) for g in m.groups())
                for m in re.finditer(r'\{([0-9]+)u, ([0-9]+)u, ([0-9]+)u\}', f.read())]


FIXTURE = fixture_hits()


def split_output(data):
    """Report lines (K, First9, Last9) and whatever follows them."""
    hits = []
    pos = 0
    while True:
        match = REPORT_LINE.match(data, pos)
        if not match:
            break
        hits.append(tuple(int(g) for g in match.groups()))
        pos = match.end()
    return hits, data[pos:]


def read_file(path):
    with open(path, 'rb') as f:
        return f.read()


def run_redirected(stdin, extra_shell=''):
    """Runs the program with standard output to a file; returns
    (status, output bytes, standard error bytes)."""
    with tempfile.TemporaryFile() as out:
        if extra_shell:
            proc = subprocess.run(['bash', '-c', 'exec "$0" ' + extra_shell, BINARY],
                                  stdin=stdin, stdout=out, stderr=subprocess.PIPE,
                                  timeout=RUN_TIMEOUT)
        else:
            proc = subprocess.run([BINARY], stdin=stdin, stdout=out,
                                  stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        out.seek(0)
        return proc.returncode, out.read(), proc.stderr


def full_disk_run(command, timeout=RUN_TIMEOUT):
    """Runs command with standard output on /dev/full."""
    with open('/dev/full', 'wb') as full:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                              timeout=timeout)


def closed_output_run(command, timeout=RUN_TIMEOUT):
    """Runs command with standard output closed."""
    return subprocess.run(['bash', '-c', 'exec "$0" "$@" >&-'] + list(command), stdin=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=timeout)


def without_ticks(data):
    return re.sub(rb'Ticks=[0-9]+', b'Ticks=', data)


def emulated_output(command, env=None, timeout=600):
    """(exit status, redirected standard output) of command, with empty
    input."""
    with tempfile.TemporaryFile() as out:
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                timeout=timeout, env=env).returncode
        out.seek(0)
        return status, out.read()


def assert_same_as_native(case, command, native, env=None):
    """A build for another platform, run through command (its emulator and
    its program): status 0, the fixture's lines, the closing line, CR LF
    alone (no CR CR LF from a text-mode stream), and the native build's bytes
    but for the Ticks digits."""
    status, output = emulated_output(command, env)
    native_status, native_output = emulated_output([native])
    case.assertEqual(status, 0)
    case.assertEqual(native_status, 0)
    hits, rest = split_output(output)
    case.assertEqual(hits, FIXTURE)
    case.assertEqual(rest, CLOSING_LINE)
    case.assertEqual(output.count(b'\r\n'), 136)
    case.assertEqual(output.count(b'\r'), 136)
    case.assertEqual(without_ticks(output), without_ticks(native_output))


def text_colours(screen):
    """Maps each non-blank line of a tmux capture (with -e) to the
    (foreground, background) SGR codes in force at its first character;
    None is the terminal's default."""
    foreground = background = None
    colours = {}
    for line in screen.splitlines():
        text = ''
        first = None
        for piece in re.split(r'(\x1b\[[0-9;]*m)', line):
            if piece.startswith('\x1b['):
                for code in [int(p) for p in piece[2:-1].split(';') if p] or [0]:
                    if code == 0:
                        foreground = background = None
                    elif 30 <= code <= 37 or 90 <= code <= 97:
                        foreground = code
                    elif code == 39:
                        foreground = None
                    elif 40 <= code <= 48 or 100 <= code <= 107:
                        background = code
                    elif code == 49:
                        background = None
            elif piece.strip():
                if first is None:
                    first = (foreground, background)
                text += piece
        if first is not None:
            colours[text.strip()] = first
    return colours


class TmuxPane:
    """A command in a tmux pane of its own server. The pane's shell prints
    the command's exit status when it ends (tmux itself sometimes marks a
    pane dead without learning its status)."""

    def __init__(self, command, env=None):
        self.env = env
        self.tmux = ['tmux', '-L', 'torvane-test-%d' % os.getpid(), '-f', '/dev/null']
        line = ' '.join(shlex.quote(word) for word in command) + '; echo torvane-exit=$?; sleep 60'
        subprocess.run(self.tmux + ['new-session', '-d', '-x', '160', '-y', '50', 'sh', '-c', line],
                       check=True, timeout=30, env=env)

    def ask(self, *args):
        return subprocess.run(self.tmux + list(args), capture_output=True, text=True, timeout=30,
                              env=self.env).stdout

    def show(self, what):
        return self.ask('display-message', '-p', what).strip()

    def exit_status(self):
        """The command's exit status, or None while it runs."""
        match = re.search(r'torvane-exit=([0-9]+)', self.ask('capture-pane', '-p', '-S', '-100'))
        return match.group(1) if match else None

    def wait_for_text(self, text, timeout):
        deadline = time.monotonic() + timeout
        while text not in self.ask('capture-pane', '-p'):
            if self.exit_status() is not None or time.monotonic() > deadline:
                raise AssertionError('%r never shown:\n%s' % (text, self.ask('capture-pane', '-p')))
            time.sleep(0.1)

    def wait_for_exit(self, timeout):
        deadline = time.monotonic() + timeout
        while self.exit_status() is None:
            if time.monotonic() > deadline:
                raise AssertionError('still running:\n' + self.ask('capture-pane', '-p'))
            time.sleep(0.05)
        return self.exit_status()

    def close(self):
        subprocess.run(self.tmux + ['kill-server'], capture_output=True, timeout=30)


class FullRun(unittest.TestCase):
    """One full run to a file, shared by the checks on its bytes."""

    @classmethod
    def setUpClass(cls):
        cls.status, cls.output, cls.errors = run_redirected(subprocess.DEVNULL)
        cls.hits, cls.rest = split_output(cls.output)

    def test_exit_status_zero_and_nothing_on_stderr(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.errors, b'')

    def test_the_135_hits_of_the_fixture_in_increasing_k(self):
        self.assertEqual(len(FIXTURE), 135)
        self.assertEqual(self.hits, FIXTURE)
        ks = [k for k, _, _ in self.hits]
        self.assertEqual(ks, sorted(set(ks)))

    def test_closing_line_last_without_line_end(self):
        self.assertEqual(self.rest, CLOSING_LINE)

    def test_crlf_everywhere_and_no_escape_bytes(self):
        self.assertEqual(self.output.count(b'\n'), self.output.count(b'\r\n'))
        self.assertEqual(self.output.count(b'\r'), self.output.count(b'\r\n'))
        self.assertEqual(self.output.count(b'\r\n'), 136)
        self.assertNotIn(b'\x1b', self.output)
        self.assertNotIn(b'\x07', self.output)


class Input(unittest.TestCase):

    def test_a_waiting_line_ends_the_program_after_the_closing_line(self):
        # The pipe stays open: only the line already in it can end the wait.
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=out)
            proc.stdin.write(b'\n')
            proc.stdin.flush()
            try:
                status = proc.wait(timeout=RUN_TIMEOUT)
            finally:
                proc.kill()
                proc.stdin.close()
            out.seek(0)
            data = out.read()
        self.assertEqual(status, 0)
        self.assertTrue(data.endswith(CLOSING_LINE))

    def test_closed_input_ends_the_wait_at_once(self):
        status, data, _ = run_redirected(None, '<&-')
        self.assertEqual(status, 0)
        self.assertTrue(data.endswith(CLOSING_LINE))

    def test_without_input_the_program_waits_after_the_closing_line(self):
        # An open, empty pipe: the program must still be waiting once the
        # closing line is out, and end as soon as a line arrives.
        with tempfile.NamedTemporaryFile() as out:
            proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=out)
            try:
                deadline = time.monotonic() + RUN_TIMEOUT
                while not read_file(out.name).endswith(CLOSING_LINE):
                    self.assertIsNone(proc.poll(), 'ended before the closing line')
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.01)
                # It waits in a read of its input, and is there still.
                wait_until(lambda: blocked_in(proc.pid, 'read', (0,)), 'a read of the input', proc=proc)
                self.assertIsNone(proc.poll(), 'did not wait for input')
                proc.stdin.write(b'\n')
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=10), 0)
            finally:
                proc.kill()


class OutputFailure(unittest.TestCase):

    def test_full_disk_gives_status_1_and_one_line(self):
        proc = full_disk_run([BINARY])
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, b'torvane: cannot write results: No space left on device\n')

    def test_closed_output_gives_status_1_and_one_line(self):
        proc = closed_output_run([BINARY])
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, b'torvane: cannot write results: Bad file descriptor\n')


@unittest.skipUnless(shutil.which('strace'), 'strace is not installed')
class Interrupt(unittest.TestCase):
    """SIGINT arrives on the third write of the run, whatever the scan's
    speed: the two lines already written must be in the file, whole, and
    nothing after them but what the third write itself may have finished."""

    def test_interrupt_keeps_the_lines_already_printed(self):
        _, full, _ = run_redirected(subprocess.DEVNULL)
        full_hits, _ = split_output(full)
        with tempfile.TemporaryFile() as out:
            proc = subprocess.run(
                ['strace', '-qq', '-o', '/dev/null', '-e', 'trace=write',
                 '-e', 'inject=write:signal=SIGINT:when=3', BINARY],
                stdin=subprocess.DEVNULL, stdout=out, timeout=RUN_TIMEOUT)
            out.seek(0)
            data = out.read()
        self.assertIn(proc.returncode, (-signal.SIGINT, 128 + signal.SIGINT))
        hits, rest = split_output(data)
        self.assertEqual(rest, b'', 'a partial line or the closing line was written')
        self.assertIn(len(hits), (2, 3))
        self.assertEqual(hits, full_hits[:len(hits)])


class Terminal(unittest.TestCase):

    def test_pty_gets_bright_white_foreground_title_and_waits_for_enter(self):
        pid, master = pty.fork()
        if pid == 0:
            os.execv(BINARY, [BINARY])
        data = b''
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not data.endswith(CLOSING_LINE):
                self.assertLess(time.monotonic(), deadline)
                ready, _, _ = select.select([master], [], [], 1.0)
                if ready:
                    data += os.read(master, 65536)
            # It waits in a read of the terminal, and is there still.
            while True:
                waiting = blocked_in(pid, 'read', (0,))
                if os.waitpid(pid, os.WNOHANG)[0]:
                    pid = 0  # reaped: nothing to kill
                    self.fail('did not wait for Enter')
                if waiting:
                    break
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
            os.write(master, b'\r')
            # After Enter, the terminal's default foreground again, and the end.
            while True:
                ready, _, _ = select.select([master], [], [], RUN_TIMEOUT)
                self.assertTrue(ready, 'no end after Enter')
                try:
                    piece = os.read(master, 65536)
                except OSError:  # the terminal is gone with the process
                    piece = b''
                if not piece:
                    break
                data += piece
            _, status = os.waitpid(pid, 0)
            pid = 0
            self.assertTrue(os.WIFEXITED(status))
            self.assertEqual(os.WEXITSTATUS(status), 0)
        finally:
            if pid:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            os.close(master)
        prefix = b'\x1b[97m\x1b]2;Torvane\x07'
        self.assertTrue(data.startswith(prefix), data[:40])
        # The Enter echoed, then the default foreground once more.
        suffix = b'\r\n\x1b[39m'
        self.assertTrue(data.endswith(suffix), data[-40:])
        # Nothing else is an escape: no background, no other reset.
        self.assertEqual(data.count(b'\x1b'), 3)
        # The terminal's line discipline turns each line feed into CR LF.
        hits, rest = split_output(data[len(prefix):-len(suffix)].replace(b'\r\r\n', b'\r\n'))
        self.assertEqual(hits, FIXTURE)
        self.assertEqual(rest, CLOSING_LINE)

    @unittest.skipUnless(shutil.which('tmux'), 'tmux is not installed')
    def test_tmux_shows_the_text_bright_white_and_the_title(self):
        pane = TmuxPane([BINARY])
        try:
            pane.wait_for_text('Torvane finished. Tested up to K=999999999', RUN_TIMEOUT)
            # The program, the pane's shell's one child, waits in a read of
            # the terminal.
            shell = int(pane.show('#{pane_pid}'))
            wait_until(lambda: pane.exit_status() is not None or
                       (child_of(shell) is not None and blocked_in(child_of(shell), 'read', (0,))),
                       'a read of the terminal')
            self.assertEqual(pane.show('#{pane_title}'), 'Torvane')
            self.assertIsNone(pane.exit_status(), 'did not wait for Enter')
            colours = text_colours(pane.ask('capture-pane', '-p', '-e'))
            self.assertIn('Torvane finished. Tested up to K=999999999', colours)
            self.assertGreater(len(colours), 1)
            for line, (foreground, background) in colours.items():
                self.assertEqual((foreground, background), (97, None), line)
            pane.ask('send-keys', 'Enter')
            self.assertEqual(pane.wait_for_exit(10), '0')
        finally:
            pane.close()


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
