"""What the end-to-end scripts wait for: what a running program has done,
never a time. A run is stopped once it has written so many bytes, opened
its file or blocked in a write, as seen while it is frozen (SIGSTOP, waited
for), so that what was seen still holds when the signal reaches it; the
sleeps here only pace the looking, and every wait has a generous timeout
that says what never came.
"""
import fcntl
import os
import signal
import subprocess
import sys
import termios
import time

# Seconds between two looks: the pace of a loop, never a verdict.
PACE = 0.005
# How long anything is waited for before the wait is a failure.
TIMEOUT = 300


def wait_until(ready, what, timeout=TIMEOUT, proc=None):
    """Looks at ready() until it holds; fails naming `what` if proc ended
    first or after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not ready():
        if proc is not None and proc.poll() is not None:
            raise AssertionError('the run ended with status %s before %s' % (proc.returncode, what))
        if time.monotonic() > deadline:
            raise AssertionError('waited %d s for %s' % (timeout, what))
        time.sleep(PACE)


def freeze(proc):
    """Stops proc (a subprocess.Popen) with SIGSTOP and waits until it is
    stopped: True. False if it ended first; its status is then in
    proc.returncode."""
    if proc.returncode is not None:
        return False
    os.kill(proc.pid, signal.SIGSTOP)
    _, status = os.waitpid(proc.pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        return True
    proc.returncode = os.waitstatus_to_exitcode(status)
    return False


def thaw(proc, number=None):
    """Sends a frozen proc the signal `number`, if any, then SIGCONT: a
    catchable signal is pending before the process runs again, so it meets
    the process where it was frozen."""
    if number is not None:
        os.kill(proc.pid, number)
    if number != signal.SIGKILL:
        os.kill(proc.pid, signal.SIGCONT)


def freeze_when(proc, ready, what, timeout=TIMEOUT):
    """Lets proc run a short slice at a time, frozen after each, and leaves
    it frozen at the first freeze at which ready() holds. Fails naming
    `what` if the process ended first or after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        if not freeze(proc):
            raise AssertionError('the run ended with status %s before %s' % (proc.returncode, what))
        if ready():
            return
        if time.monotonic() > deadline:
            proc.kill()
            raise AssertionError('waited %d s for %s' % (timeout, what))
        os.kill(proc.pid, signal.SIGCONT)
        time.sleep(PACE)


def stop_when(proc, ready, number, what, timeout=TIMEOUT):
    """freeze_when, then the signal `number` (thaw)."""
    freeze_when(proc, ready, what, timeout)
    thaw(proc, number)


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


def has_open(pid, path):
    """Whether process pid has the file at path open."""
    wanted = os.path.realpath(path)
    folder = '/proc/%d/fd' % pid
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(folder, name)) == wanted:
                return True
        except OSError:
            pass
    return False


def readable_bytes(descriptor):
    """The bytes waiting to be read at descriptor (a pipe or a pty's
    master)."""
    return int.from_bytes(fcntl.ioctl(descriptor, termios.FIONREAD, bytes(4)), sys.byteorder, signed=True)


def pipe_capacity(descriptor):
    return fcntl.fcntl(descriptor, getattr(fcntl, 'F_GETPIPE_SZ', 1032)) if sys.platform == 'linux' else 65536


def _syscall(pid):
    """The fields of /proc/PID/syscall (the call a blocked thread waits in
    and its arguments, or 'running'), or None where it cannot be read."""
    try:
        with open('/proc/%d/syscall' % pid) as f:
            return f.read().split()
    except OSError:
        return None


def _state(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0]
    except (OSError, IndexError):
        return None


_NUMBERS = {}


def _number_of(call):
    """The number /proc/PID/syscall shows for `call` ('read' or 'write'):
    that of a Python of our own blocked reading an empty pipe, or writing
    into a full one."""
    if call in _NUMBERS:
        return _NUMBERS[call]
    read_end, write_end = os.pipe()
    try:
        if call == 'read':
            child = subprocess.Popen([sys.executable, '-c', 'import os; os.write(1, b"x"); os.read(0, 1)'],
                                     stdin=read_end, stdout=subprocess.PIPE)
            os.close(read_end)
            read_end = None
            child.stdout.read(1)
            descriptor = 0
        else:
            child = subprocess.Popen([sys.executable, '-c', 'import os; os.write(1, bytes(1 << 22))'],
                                     stdout=write_end)
            os.close(write_end)
            write_end = None
            capacity = pipe_capacity(read_end)
            wait_until(lambda: readable_bytes(read_end) >= capacity, 'a full pipe', proc=child)
            descriptor = 1
        try:
            def blocked():
                fields = _syscall(child.pid)
                return fields is None or (fields[0] not in ('running', '-1') and int(fields[1], 16) == descriptor)
            wait_until(blocked, 'a Python blocked in %s' % call, proc=child)
            fields = _syscall(child.pid)
            _NUMBERS[call] = fields[0] if fields else None
        finally:
            child.kill()
            child.wait()
            if child.stdout:
                child.stdout.close()
    finally:
        for descriptor in (read_end, write_end):
            if descriptor is not None:
                os.close(descriptor)
    return _NUMBERS[call]


def blocked_in(pid, call, descriptors):
    """Whether process pid's first thread is blocked in `call` ('read' or
    'write') on one of descriptors. Where /proc/PID/syscall cannot be read,
    whether that thread sleeps at all."""
    number = _number_of(call)
    fields = _syscall(pid)
    if number is None or fields is None:
        return _state(pid) == 'S'
    return fields[0] == number and int(fields[1], 16) in descriptors


def child_of(pid):
    """The one child process of pid, or None."""
    try:
        with open('/proc/%d/task/%d/children' % (pid, pid)) as f:
            children = [int(word) for word in f.read().split()]
    except OSError:
        return None
    return children[0] if len(children) == 1 else None
