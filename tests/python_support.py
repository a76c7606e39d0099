"""What the tests of the Python package torvane share: the package taken
from the directory a test is given and nowhere else, F(k) computed with
Python's own integers as the oracle, the fixture's 135 hits, and children
run with a given package.

Each test runs as

    PYTHONPATH=DIR python_..._test.py DIR VERSION [unittest arguments]

where DIR holds the package (a build's python/, an installed site-packages)
and VERSION is its expected version.
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from end_to_end_test import FIXTURE  # noqa: E402,F401 - the 135 hits of hit_fixture.h

TOP = 2**64 - 1
SEARCH_LIMIT = 999999999
CI = os.environ.get('CI') == 'true'
# The K of every 1.5 * 10^9 at which F mod 10^9 repeats: the engine's blocks.
PERIOD = 1500000000


class Given:
    directory = None
    version = None


def start(doc):
    """Takes DIR and VERSION off the command line and imports torvane,
    which must come from DIR/torvane."""
    if len(sys.argv) < 3:
        sys.exit(doc)
    Given.directory = os.path.abspath(sys.argv.pop(1))
    Given.version = sys.argv.pop(1)
    import torvane
    where = os.path.dirname(os.path.realpath(torvane.__file__))
    if where != os.path.realpath(os.path.join(Given.directory, 'torvane')):
        sys.exit('torvane was imported from %s, not from %s' % (where, Given.directory))
    return torvane


def child(code, *args, timeout=300, env=None, **kwargs):
    """Runs code in a new Python with the same torvane (and this module);
    what it prints last is JSON, which is returned with the process."""
    environment = dict(os.environ if env is None else env)
    environment['PYTHONPATH'] = os.pathsep.join(
        [Given.directory, HERE] + [p for p in environment.get('PYTHONPATH', '').split(os.pathsep) if p])
    proc = subprocess.run([sys.executable, '-c', code] + [str(a) for a in args], capture_output=True,
                          timeout=timeout, env=environment, **kwargs)
    lines = proc.stdout.decode().strip().splitlines()
    try:
        result = json.loads(lines[-1]) if lines else None
    except ValueError:
        result = None
    return proc, result


def fibonacci_pair(k, modulus=None):
    """(F(k), F(k+1)) by fast doubling, exactly or modulo modulus."""
    a, b = 0, 1
    for bit in bin(k)[2:]:
        c = a * (2 * b - a)
        d = a * a + b * b
        if modulus:
            c, d = c % modulus, d % modulus
        a, b = (d, c + d) if bit == '1' else (c, d)
        if modulus:
            b %= modulus
    return a, b


def leading_nine(k):
    if hasattr(sys, 'set_int_max_str_digits'):
        sys.set_int_max_str_digits(0)
    return int(str(fibonacci_pair(k)[0])[:9])


def is_arrangement(value):
    return sorted(str(value)) == list('123456789')


def thread_count():
    """The threads of this process, the library's own too (which Python's
    threading module does not know of), once their number holds still: a
    thread just joined may still be on its way out of the system's list."""
    count = len(os.listdir('/proc/self/task'))
    for _ in range(200):
        time.sleep(0.01)
        again = len(os.listdir('/proc/self/task'))
        if again == count:
            break
        count = again
    return count


class Index:
    """Not an int, but an integer all the same (as numpy's are)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value
