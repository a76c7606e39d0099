#!/usr/bin/env python3
"""torvane-range's first nine digits alone under too little memory: the
return times' listing and the floor sums' count (--ends first, their roads
forced) run by the real binary under an address-space limit swept from 20 MB
to 200 MB, on one thread and on four. Each run ends in the right output, or
in the message "out of memory" (or that a thread cannot start) with status 1
and every line written before it whole: never an abort, a signal or another
status. Their arithmetic, the arrangements' ends (MPFR) and the continued
fractions, takes GMP and MPFR only inside the library's memory sections,
whose failures are exceptions, not GMP's abort.

    ends_memory_test.py PATH_TO_TORVANE_RANGE [--sanitize=LIST] [unittest arguments]
"""
import os
import re
import resource
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from range_end_to_end_test import tsv_hits  # noqa: E402

RANGE = None
SANITIZED = False
TIMEOUT = 300
MB = 1 << 20

RUNS = {
    # About 77,000 hits, by the return times.
    'listing': ['--ends', 'first', '--method', 'lattice', '--from', '1e15', '--below', str(10**15 + 2 * 10**8)],
    # Every K below 10^18 by the floor sums.
    'count': ['--ends', 'first', '--method', 'lattice', '--count', '--below', '1e18'],
}
LIMITS_MB = range(20, 201, 6)
MESSAGE = re.compile(rb'^torvane-range: (out of memory|cannot start a thread: .*)\n$')


def limited(megabytes):
    """A preexec_fn: the child's address space held to the limit."""
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (megabytes * MB, megabytes * MB))
    return apply


def run(args, limit=None):
    return subprocess.run([RANGE] + args + ['--quiet'], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT, preexec_fn=limited(limit) if limit else None)


class TooLittleMemory(unittest.TestCase):
    def test_first_nine_listing_and_count_end_right_or_with_a_message(self):
        if SANITIZED:
            self.skipTest('a sanitizer reserves terabytes of address space')
        outcomes = {0: 0, 1: 0}
        for name, args in RUNS.items():
            reference = run(args)
            self.assertEqual(reference.returncode, 0, reference.stderr)
            if name == 'listing':
                self.assertGreater(len(tsv_hits(reference.stdout)), 70000)
            for limit in LIMITS_MB:
                for threads in ('1', '4') if limit % 18 == 2 else ('1',):
                    proc = run(args + ['--threads', threads], limit)
                    where = '%s at %d MB, %s threads: status %d, %r' % (name, limit, threads, proc.returncode,
                                                                        proc.stderr[-300:])
                    self.assertIn(proc.returncode, (0, 1), where)
                    if proc.returncode == 0:
                        self.assertEqual(proc.stdout, reference.stdout, where)
                        self.assertEqual(proc.stderr, b'', where)
                    else:
                        self.assertRegex(proc.stderr, MESSAGE, where)
                        if name == 'listing':
                            lines = tsv_hits(proc.stdout)  # whole lines, the listing's first ones
                            self.assertEqual(proc.stdout, reference.stdout[:len(proc.stdout)], where)
                            self.assertLessEqual(len(lines), len(tsv_hits(reference.stdout)), where)
                        else:
                            self.assertEqual(proc.stdout, b'', where)
                    outcomes[proc.returncode] += 1
        print('\n  %d runs: %d with the right output, %d with a message' % (
            sum(outcomes.values()), outcomes[0], outcomes[1]), file=sys.stderr)
        # The sweep reaches both ends: limits too low to start, and enough.
        self.assertGreater(outcomes[0], 0)
        self.assertGreater(outcomes[1], 0)


if __name__ == '__main__':
    RANGE = sys.argv.pop(1)
    for argument in list(sys.argv[1:]):
        if argument.startswith('--sanitize='):
            SANITIZED = argument != '--sanitize='
            sys.argv.remove(argument)
    unittest.main()
