#!/usr/bin/env python3
"""Every long call of the package torvane (counts, lists, arrays, the
iterator, nth_hit) lets the GIL go, so that another Python thread keeps running, and
ends with KeyboardInterrupt soon after a SIGINT, leaving none of the
library's threads behind.

    PYTHONPATH=DIR python_long_call_test.py DIR VERSION [unittest arguments]
"""
import os
import sys
import threading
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
started = []
# The SIGINT comes once the call's own threads run (beside this one and the
# sender): the call is under way, whatever the machine's pace.
returned = threading.Event()
def interrupt():
    deadline = time.monotonic() + 60
    while (len(os.listdir('/proc/self/task')) <= threads + 1 and not returned.is_set() and
           time.monotonic() < deadline):
        time.sleep(0.001)
    started.append(len(os.listdir('/proc/self/task')) > threads + 1)
    if returned.is_set():
        return
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
sender = threading.Thread(target=interrupt, daemon=True)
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
returned.set()
sender.join()
gc.collect()
print(json.dumps([outcome, stopped - sent[0] if sent else None, thread_count() - threads, started[0]]))
'''

# The bound on the time from SIGINT to KeyboardInterrupt: the library polls
# every 50 ms; measured here on an idle machine, the calls ended 0.007 to
# 0.14 s after the signal (the iterators the slowest), so the bound keeps a
# margin of seven times the slowest. A loaded machine may delay one try, so
# the best of TRIES counts.
BOUND = 1.0
TRIES = 3


class Interrupt(unittest.TestCase):

    def test_sigint_ends_every_long_call(self):
        for name, call in ENDLESS.items():
            with self.subTest(name):
                latencies = []
                for attempt in range(TRIES):
                    proc, result = child(INTERRUPTED, call, timeout=120)
                    self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors='replace')[-3000:])
                    outcome, latency, threads_left, started = result
                    self.assertTrue(started, "the call's threads were never seen: no call under way to stop")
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
        # While a thread counts the whole 64-bit range on two threads, finds a
        # hit by counts, or lists 99 period blocks, this one keeps running:
        # it sees the call's own threads at work, again and again, before
        # the call returns. Were the GIL held, it would stand still from the
        # call's start to its end, and could look at most once while those
        # threads ran (a look begun just before).
        start_k, below = 10**18, 10**18 + 99 * PERIOD
        # (Two threads of the library's own, so that they are at work for
        # the whole call: one thread's call may do some of its work on the
        # calling thread alone, where a look, on a busy machine, may never
        # fall.)
        calls = {
            'count_hits': lambda: torvane.count_hits(1, TOP, 2),
            'count_hits first': lambda: torvane.count_hits(1, TOP, 2, ends='first'),
            'nth_hit': lambda: torvane.nth_hit(2 * 10**12, 1, TOP, 2),
            'hits': lambda: torvane.hits(start_k, below, 2),
            'hits_array': lambda: torvane.hits_array(start_k, below, 2),
            'iter_hits batch': lambda: next(torvane.iter_hits(start_k, below, 2, batch=TOP)),
            'iter_hits': lambda: sum(1 for _ in torvane.iter_hits(start_k, below, 2)),
        }
        for name, call in calls.items():
            with self.subTest(name):
                window = []

                def work():
                    window.append('called')
                    call()
                    window.append('returned')

                worker = threading.Thread(target=work)
                # This thread and the worker, then the call's own threads.
                base = len(os.listdir('/proc/self/task')) + 1
                seen = 0
                worker.start()
                while worker.is_alive():
                    running = len(os.listdir('/proc/self/task')) > base
                    if running and len(window) == 1:
                        seen += 1
                worker.join()
                self.assertGreaterEqual(seen, 10, "looks that saw the call's threads at work")


if __name__ == '__main__':
    torvane = start(__doc__)
    unittest.main(verbosity=2)
