#!/usr/bin/env python3
"""Every long call of the package torvane (counts, lists, arrays, the
iterator, nth_hit) lets the GIL go, so that another Python thread keeps running, and
ends with KeyboardInterrupt soon after a SIGINT, leaving none of the
library's threads behind.

    PYTHONPATH=DIR python_long_call_test.py DIR VERSION [unittest arguments]
"""
import sys
import threading
import time
import unittest

from python_support import PERIOD, TOP, child, start

torvane = None

# Calls that would run for hours: a SIGINT is the only way they end. On two
# threads, so that the machine's other work slows them less.
ENDLESS = {
    'count_hits': 'torvane.count_hits(1, TOP, 2, road="walk")',
    'count_hits first': 'torvane.count_hits(1, TOP, 2, road="walk", ends="first")',
    'nth_hit': 'torvane.nth_hit(TOP, 1, TOP, 2, road="walk")',
    'nth_hit first': 'torvane.nth_hit(TOP, 1, TOP, 2, road="walk", ends="first")',
    'hits': 'torvane.hits(1, TOP, 2)',
    'hits_array': 'torvane.hits_array(1, TOP, 2)',
    'iter_hits': 'for hit in torvane.iter_hits(1, TOP, 2): pass',
    'iter_hits batch': 'next(torvane.iter_hits(1, TOP, 2, batch=TOP))',
}

INTERRUPTED = '''
import gc, json, os, signal, sys, threading, time
import torvane
from python_support import thread_count
TOP = 2**64 - 1
# A first thread, started and joined, so that what a runtime starts beside
# the first one (a sanitizer's own thread) is in the count before the call.
first = threading.Thread(target=lambda: None)
first.start()
first.join()
threads = thread_count()
sent = []
def interrupt():
    time.sleep(float(sys.argv[2]))
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
sender = threading.Thread(target=interrupt)
sender.start()
# Compiled first: exec of a str would mark a KeyboardInterrupt from it as
# unhandled, and the interpreter would end by SIGINT on its way out.
call = compile(sys.argv[1], '<call>', 'exec')
try:
    exec(call)
    outcome = 'returned'
except KeyboardInterrupt:
    outcome = 'KeyboardInterrupt'
stopped = time.monotonic()
sender.join()
gc.collect()
print(json.dumps([outcome, stopped - sent[0], thread_count() - threads]))
'''

# The bound on the time from SIGINT to KeyboardInterrupt. The library polls
# every 50 ms; a loaded machine may delay one try, so the best of TRIES
# counts.
BOUND = 1.0
TRIES = 3


class Interrupt(unittest.TestCase):

    def test_sigint_ends_every_long_call(self):
        for name, call in ENDLESS.items():
            with self.subTest(name):
                latencies = []
                for attempt in range(TRIES):
                    proc, result = child(INTERRUPTED, call, 0.5 + 0.25 * attempt, timeout=120)
                    self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
                    outcome, latency, threads_left = result
                    # Whatever the timing: stopped by the signal, not ended,
                    # and every thread of the library joined.
                    self.assertEqual(outcome, 'KeyboardInterrupt')
                    self.assertEqual(threads_left, 0)
                    latencies.append(latency)
                    if latency < BOUND:
                        break
                print('  %s: KeyboardInterrupt %s s after SIGINT' % (
                    name, ', '.join('%.3f' % t for t in latencies)), file=sys.stderr)
                self.assertLess(min(latencies), BOUND, latencies)


class Gil(unittest.TestCase):

    def test_other_threads_run_during_long_calls(self):
        # While a thread counts the whole 64-bit range on one core (about a
        # second; the first nine alone less), finds a hit by counts, or lists
        # 99 period blocks (about 0.2 s), this one keeps
        # running; were the GIL held, it would stand still from the call's
        # start to its end.
        start_k, below = 10**18, 10**18 + 99 * PERIOD
        calls = {
            'count_hits': lambda: torvane.count_hits(1, TOP, 1),
            'count_hits first': lambda: torvane.count_hits(1, TOP, 1, ends='first'),
            'nth_hit': lambda: torvane.nth_hit(2 * 10**12, 1, TOP, 1),
            'hits': lambda: torvane.hits(start_k, below, 1),
            'hits_array': lambda: torvane.hits_array(start_k, below, 1),
            'iter_hits batch': lambda: next(torvane.iter_hits(start_k, below, 1, batch=TOP)),
            'iter_hits': lambda: sum(1 for _ in torvane.iter_hits(start_k, below, 1)),
        }
        for name, call in calls.items():
            with self.subTest(name):
                window = []

                def work():
                    window.append(time.monotonic())
                    call()
                    window.append(time.monotonic())

                worker = threading.Thread(target=work)
                stamps = []
                worker.start()
                while worker.is_alive():
                    stamps.append(time.monotonic())
                    time.sleep(0.001)
                worker.join()
                begin, end = window
                inside = [t for t in stamps if begin < t < end]
                self.assertGreater(end - begin, 0.05, 'the call is too short to tell')
                self.assertGreater(len(inside), 10, (end - begin, len(inside)))


if __name__ == '__main__':
    torvane = start(__doc__)
    unittest.main(verbosity=2)
