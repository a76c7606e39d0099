#!/usr/bin/env python3
"""The Windows build end to end under Wine: its redirected bytes against the
Linux build's, and a run in a terminal, where Wine gives it a real console.

    windows_end_to_end_test.py PATH_TO_TORVANE_EXE PATH_TO_LINUX_TORVANE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import CLOSING_LINE, text_colours  # noqa: E402

EXE = None
LINUX = None
WINE = shutil.which('wine64') or shutil.which('wine')
TIMEOUT = 300
ENV = dict(os.environ, WINEDEBUG='-all')


def without_ticks(data):
    return re.sub(rb'Ticks=[0-9]+', b'Ticks=', data)


def redirected(command):
    with tempfile.TemporaryFile() as out:
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                timeout=TIMEOUT, env=ENV).returncode
        out.seek(0)
        return status, out.read()


class Redirected(unittest.TestCase):

    def test_same_bytes_as_the_linux_build_but_ticks(self):
        status, windows = redirected([WINE, EXE])
        linux_status, linux = redirected([LINUX])
        self.assertEqual(status, 0)
        self.assertEqual(linux_status, 0)
        self.assertTrue(windows.endswith(CLOSING_LINE))
        self.assertEqual(windows.count(b'\r\n'), 136)  # no CR CR LF from a text-mode stream
        self.assertEqual(without_ticks(windows), without_ticks(linux))


@unittest.skipUnless(shutil.which('tmux'), 'tmux is not installed')
class Console(unittest.TestCase):

    def test_bright_white_closing_line_and_the_wait_for_enter(self):
        socket = 'torvane-wine-%d' % os.getpid()
        tmux = ['tmux', '-L', socket, '-f', '/dev/null']

        def ask(*args):
            return subprocess.run(tmux + list(args), capture_output=True, text=True, timeout=30,
                                  env=ENV).stdout

        subprocess.run(tmux + ['new-session', '-d', '-x', '160', '-y', '50',
                               'env', 'WINEDEBUG=-all', WINE, EXE], check=True, timeout=30, env=ENV)
        try:
            ask('set-option', '-g', 'remain-on-exit', 'on')
            deadline = time.monotonic() + TIMEOUT
            while 'Torvane finished. Tested up to K=999999999' not in ask('capture-pane', '-p'):
                self.assertLess(time.monotonic(), deadline)
                self.assertEqual(ask('display-message', '-p', '#{pane_dead}').strip(), '0',
                                 ask('capture-pane', '-p'))
                time.sleep(0.1)
            time.sleep(0.5)
            self.assertEqual(ask('display-message', '-p', '#{pane_dead}').strip(), '0',
                             'did not wait for Enter')
            colours = text_colours(ask('capture-pane', '-p', '-e'))
            shown = {line: c for line, c in colours.items()
                     if line.startswith('Fk Found!') or line.startswith('Torvane finished')}
            self.assertIn('Torvane finished. Tested up to K=999999999', shown)
            for line, (foreground, background) in shown.items():
                self.assertEqual((foreground, background), (97, None), line)
            ask('send-keys', 'Enter')
            deadline = time.monotonic() + 30
            while ask('display-message', '-p', '#{pane_dead}').strip() != '1':
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            self.assertEqual(ask('display-message', '-p', '#{pane_dead_status}').strip(), '0')
        finally:
            subprocess.run(tmux + ['kill-server'], capture_output=True, timeout=30)


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if not WINE:
        sys.exit('windows_end_to_end_test.py: wine is not installed')
    EXE = os.path.abspath(sys.argv.pop(1))
    LINUX = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
