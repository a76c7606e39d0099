#!/usr/bin/env python3
"""The Windows build end to end under Wine: its redirected bytes against the
Linux build's, and a run in a terminal, where Wine gives it a real console.

    windows_end_to_end_test.py PATH_TO_TORVANE_EXE PATH_TO_LINUX_TORVANE
"""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import TmuxPane, assert_same_as_native, text_colours  # noqa: E402

EXE = None
LINUX = None
WINE = shutil.which('wine64') or shutil.which('wine')
TIMEOUT = 300
ENV = dict(os.environ, WINEDEBUG='-all')


class Redirected(unittest.TestCase):

    def test_same_bytes_as_the_linux_build_but_ticks(self):
        assert_same_as_native(self, [WINE, EXE], LINUX, env=ENV)


@unittest.skipUnless(shutil.which('tmux'), 'tmux is not installed')
class Console(unittest.TestCase):

    def test_bright_white_closing_line_and_the_wait_for_enter(self):
        pane = TmuxPane(['env', 'WINEDEBUG=-all', WINE, EXE], env=ENV)
        try:
            pane.wait_for_text('Torvane finished. Tested up to K=999999999', TIMEOUT)
            time.sleep(0.5)
            self.assertIsNone(pane.exit_status(), 'did not wait for Enter')
            colours = text_colours(pane.ask('capture-pane', '-p', '-e'))
            shown = {line: c for line, c in colours.items()
                     if line.startswith('Fk Found!') or line.startswith('Torvane finished')}
            self.assertIn('Torvane finished. Tested up to K=999999999', shown)
            for line, (foreground, background) in shown.items():
                self.assertEqual((foreground, background), (97, None), line)
            pane.ask('send-keys', 'Enter')
            self.assertEqual(pane.wait_for_exit(30), '0')
        finally:
            pane.close()


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if not WINE:
        sys.exit('windows_end_to_end_test.py: wine is not installed')
    EXE = os.path.abspath(sys.argv.pop(1))
    LINUX = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
