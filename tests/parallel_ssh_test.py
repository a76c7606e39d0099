#!/usr/bin/env python3
"""torvane-range's shards of a long run through GNU parallel, on this host
and on a second "host" reached by ssh, one shard killed on its way and
taken up again by parallel's retry; then merged by their records and the
whole proven by --check.

The second host is an sshd of the test's own: another loopback address, a
free port, host and client keys made for the test, its own sshd_config and
ssh config, all in a temporary folder; nothing outside this machine is
reached. Both hosts are this machine, so the remote and local jobs write
into the same folder. The oracle is the program itself, run once as one
whole process over the whole range.

    parallel_ssh_test.py PATH_TO_TORVANE_RANGE [unittest arguments]

Without sshd, ssh, ssh-keygen or GNU parallel it says so and exits with
status 77 (skipped), except under CI=true, where that is a failure.
"""
import ctypes
import getpass
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

RANGE = None
TIMEOUT = 300
ALIAS = 'torvane-second'
BLOCK = 1500000000  # K in a period block
# Four shards, the first and last with the range's partial ends, each of as
# many period blocks as the block walk does in about 8 s on one thread, as
# measured first at the quickest of three tries (some 3,800 here, fewer
# under a sanitizer): long enough for a state to be saved (every 2 s) before
# the kill, even when the measurement ran on a busier machine than the
# shards do.
FROM = 10**13 + 12345
BELOW = None
SHARD_SECONDS = 8.0
SHARDS = 4
THREADS = 1
KILLED = 2

# Run by parallel for every shard: the killed shard's first attempt is
# SIGKILLed once its state vouches for some lines and its .part holds more
# than that (so that the retry must cut it back); its retry is watched, so
# that the test knows it went on from the state rather than from nothing.
WRAPPER = r'''#!{python}
import os, subprocess, sys, time
shard, marker, output, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
try:
    with open(marker) as f:
        notes = f.read()
except FileNotFoundError:
    notes = ''
if shard != '{killed}' or 'resumed' in notes:
    os.execv(command[0], command)


def state():
    fields = {{}}
    try:
        with open(output + '.state') as f:
            for line in f:
                key, _, value = line.rstrip('\n').partition(' ')
                fields[key] = value
    except OSError:
        pass
    return int(fields.get('bytes', 0)), int(fields.get('reached', 0))


def part_size():
    try:
        return os.path.getsize(output + '.part')
    except OSError:
        return None


def note(text):
    with open(marker, 'a') as f:
        f.write(text + '\n')


if not notes:
    note('first attempt on %s' % os.environ.get('SSH_CONNECTION', 'this host'))
    proc = subprocess.Popen(command)
    while proc.poll() is None:
        saved, reached = state()
        size = part_size()
        if saved > 0 and size is not None and size > saved:
            proc.kill()
            proc.wait()
            note('killed state-bytes %d reached %d part %d' % (saved, reached, part_size()))
            sys.exit(137)
        time.sleep(0.005)
    note('ended with status %d before it could be killed' % proc.returncode)
    sys.exit(proc.returncode or 3)

saved, reached = state()
size = part_size()
note('retry on %s' % os.environ.get('SSH_CONNECTION', 'this host'))
proc = subprocess.Popen(command)
smallest = size
while proc.poll() is None:
    now = part_size()
    if now is not None:
        smallest = now if smallest is None else min(smallest, now)
    time.sleep(0.002)
note('resumed state-bytes %d reached %d part %d smallest %d status %d'
     % (saved, reached, -1 if size is None else size, -1 if smallest is None else smallest,
        proc.returncode))
sys.exit(proc.returncode)
'''


def end_with_this_process():
    """For a child: SIGTERM when the test's process is gone, however it
    ended (Linux; elsewhere nothing)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def find_tool(name):
    return shutil.which(name) or shutil.which(name, path='/usr/sbin:/sbin:/usr/local/sbin')


def descendants(pid):
    """The ids of pid's living descendants, from /proc."""
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    parent = int(f.read().rsplit(')', 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def kill_tree(proc):
    """Ends proc and everything it started, by their ids."""
    if proc is None:
        return
    if proc.poll() is None:
        stray = descendants(proc.pid)
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    else:
        stray = []
    for pid in stray:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def host_shares(cpus):
    """(sshlogin, jobs) for the second host and this one. Both are this
    machine, so they share its CPUs: the second host gets half (at least
    one), this one the rest; each runs as many jobs of THREADS threads as
    its CPUs hold, and no more jobs than half the shards."""
    remote = max(1, cpus // 2)
    shares = [(ALIAS, remote), (':', cpus - remote)]
    return [(login, min(share // THREADS, SHARDS // 2)) for login, share in shares if share // THREADS > 0]


class SecondHost:
    """sshd of the test's own, in folder, as a child; `config` is the ssh
    config that reaches it as ALIAS."""

    def __init__(self, folder, sshd):
        self.folder = folder
        self.proc = None
        self.log_path = os.path.join(folder, 'sshd.log')
        path = lambda name: os.path.join(folder, name)  # noqa: E731
        for key in ('host_key', 'client_key'):
            subprocess.run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', 'torvane-test', '-f', path(key)],
                           check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        shutil.copy(path('client_key.pub'), path('authorized_keys'))
        user = getpass.getuser()
        address = self.loopback_address()
        if os.geteuid() == 0:
            # sshd's privilege separation folder, which the package's
            # service would make; it stays (other sshd may use it).
            os.makedirs('/run/sshd', mode=0o755, exist_ok=True)
        for _ in range(5):
            port = self.free_port(address)
            with open(path('sshd_config'), 'w') as f:
                f.write('\n'.join([
                    'Port %d' % port,
                    'ListenAddress %s' % address,
                    'HostKey %s' % path('host_key'),
                    'PidFile %s' % path('sshd.pid'),
                    'AuthorizedKeysFile %s' % path('authorized_keys'),
                    'StrictModes no',
                    'PubkeyAuthentication yes',
                    'PasswordAuthentication no',
                    'KbdInteractiveAuthentication no',
                    'UsePAM no',
                    'PermitRootLogin prohibit-password',
                    'AllowUsers %s' % user,
                    'PrintMotd no',
                    'LogLevel VERBOSE',
                    '']))
            with open(self.log_path, 'wb') as log:
                self.proc = subprocess.Popen([sshd, '-D', '-e', '-f', path('sshd_config')],
                                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                             preexec_fn=end_with_this_process)
            if self.wait_listening():
                break
            kill_tree(self.proc)
            self.proc = None
            if b'Address already in use' not in self.log():
                raise AssertionError('sshd did not start:\n' + self.log().decode(errors='replace'))
        else:
            raise AssertionError('sshd found no free port:\n' + self.log().decode(errors='replace'))
        try:
            self.write_client_files(address, port, user)
        except BaseException:
            self.stop()
            raise

    def write_client_files(self, address, port, user):
        path = lambda name: os.path.join(self.folder, name)  # noqa: E731
        with open(path('host_key.pub')) as f:
            kind, key = f.read().split()[:2]
        with open(path('known_hosts'), 'w') as f:
            f.write('[%s]:%d %s %s\n' % (address, port, kind, key))
        self.config = path('ssh_config')
        with open(self.config, 'w') as f:
            f.write('\n'.join([
                'Host %s' % ALIAS,
                '  HostName %s' % address,
                '  Port %d' % port,
                '  User %s' % user,
                '  IdentityFile %s' % path('client_key'),
                '  IdentitiesOnly yes',
                '  UserKnownHostsFile %s' % path('known_hosts'),
                '  GlobalKnownHostsFile /dev/null',
                '  StrictHostKeyChecking yes',
                '  BatchMode yes',
                '  ConnectTimeout 20',
                '  LogLevel ERROR',
                '']))
        self.address, self.port = address, port

    @staticmethod
    def loopback_address():
        for address, family in (('127.0.0.2', socket.AF_INET), ('::1', socket.AF_INET6)):
            try:
                with socket.socket(family, socket.SOCK_STREAM) as s:
                    s.bind((address, 0))
                return address
            except OSError:
                continue
        raise AssertionError('no second loopback address (127.0.0.2 or ::1) to listen on')

    @staticmethod
    def free_port(address):
        family = socket.AF_INET6 if ':' in address else socket.AF_INET
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.bind((address, 0))
            return s.getsockname()[1]

    def log(self):
        with open(self.log_path, 'rb') as f:
            return f.read()

    def wait_listening(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if b'Server listening on' in self.log():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def stop(self):
        kill_tree(self.proc)
        self.proc = None


def run_group(command, timeout=TIMEOUT, **kwargs):
    """subprocess.run in a session of its own, whose every process is ended
    if it runs out of time."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True, preexec_fn=end_with_this_process, **kwargs)
    try:
        out, err = proc.communicate(timeout=timeout)
    except BaseException:
        stray = descendants(proc.pid)
        os.killpg(proc.pid, signal.SIGKILL)
        for pid in stray:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait()
        raise
    return subprocess.CompletedProcess(command, proc.returncode, out, err)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def first_difference(paths, whole):
    """None when the files in paths, joined, are whole's bytes; else where
    they first differ."""
    with open(whole, 'rb') as w:
        offset = 0
        for path in paths:
            with open(path, 'rb') as f:
                for block in iter(lambda: f.read(1 << 20), b''):
                    expected = w.read(len(block))
                    if block != expected:
                        at = next((i for i, (a, b) in enumerate(zip(block, expected)) if a != b),
                                  min(len(block), len(expected)))
                        return 'byte %d (in %s): %r, not %r' % (offset + at, os.path.basename(path),
                                                                  block[at:at + 40], expected[at:at + 40])
                    offset += len(block)
        rest = w.read(1)
        return 'the shards end at byte %d, the whole goes on' % offset if rest else None


class ShardsOverSsh(unittest.TestCase):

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
        BELOW = FROM + SHARDS * int(min(12000, max(300, SHARD_SECONDS * per_second))) * BLOCK
        cls.folder = tempfile.mkdtemp(prefix='torvane-shards-')
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.host = SecondHost(cls.folder, find_tool('sshd'))
        cls.addClassCleanup(cls.host.stop)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_the_second_host_is_reached_by_ssh(self):
        proc = run_group(['ssh', '-F', self.host.config, ALIAS, 'echo $SSH_CONNECTION'], timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr + self.host.log())
        self.assertEqual(proc.stdout.split()[2:], [self.host.address.encode(), str(self.host.port).encode()])

    def test_shards_on_two_hosts_one_killed_and_retried_join_to_the_whole(self):
        # The oracle: the whole range in one process (by the default road,
        # the lattice; the shards run the block walk), and its count, on
        # several threads.
        whole = run_group([RANGE, '--from', str(FROM), '--below', str(BELOW), '--threads', '3', '--quiet',
                           '--output', self.path('whole.tsv'), '--record', self.path('whole.json')])
        self.assertEqual(whole.returncode, 0, whole.stderr)
        count = run_group([RANGE, '--count', '--from', str(FROM), '--below', str(BELOW), '--threads', '3'])
        self.assertEqual(count.returncode, 0, count.stderr)
        total = int(count.stdout)
        self.assertGreater(total, 100000)

        # Jobs times threads on each host no more than its CPUs, both hosts
        # being this machine.
        cpus = len(os.sched_getaffinity(0))
        shares = host_shares(cpus)
        self.assertLessEqual(sum(jobs for _, jobs in shares) * THREADS, cpus)
        wrapper = self.path('kill-once.py')
        with open(wrapper, 'w') as f:
            f.write(WRAPPER.format(python=sys.executable, killed=KILLED))
        os.chmod(wrapper, 0o755)
        marker = self.path('killed-shard.txt')
        command = ['parallel', '--will-cite', '--ssh', 'ssh -F ' + self.host.config,
                   '--sshlogin', ','.join('%d/%s' % (jobs, login) for login, jobs in shares),
                   '--retries', '2', '--joblog', self.path('jobs.log'),
                   wrapper, '{}', marker, self.path('shard-{}.tsv'),
                   RANGE, '--from', str(FROM), '--below', str(BELOW), '--shard', '{}/%d' % SHARDS,
                   '--method', 'walk', '--threads', str(THREADS), '--quiet',
                   '--output', self.path('shard-{}.tsv'), '--record', self.path('shard-{}.json'),
                   ':::'] + [str(i) for i in range(1, SHARDS + 1)]
        started = time.monotonic()
        proc = run_group(command)
        seconds = time.monotonic() - started
        notes = ''
        if os.path.exists(marker):
            with open(marker) as f:
                notes = f.read()
        self.assertEqual(proc.returncode, 0, b'%s\n%s\n%s' % (proc.stdout, proc.stderr, notes.encode()))

        # The chosen shard was killed after a state was saved, and its retry
        # went on from that state: its .part never fell below the bytes the
        # state vouched for (a fresh start would empty it).
        words = {line.split()[0]: line.split() for line in notes.splitlines()}
        self.assertIn('killed', words, notes)
        self.assertIn('resumed', words, notes)
        killed = dict(zip(words['killed'][1::2], map(int, words['killed'][2::2])))
        resumed = dict(zip(words['resumed'][1::2], map(int, words['resumed'][2::2])))
        self.assertGreater(killed['state-bytes'], 0)
        self.assertGreater(killed['part'], killed['state-bytes'])
        self.assertEqual((resumed['state-bytes'], resumed['part']), (killed['state-bytes'], killed['part']))
        self.assertGreaterEqual(resumed['smallest'], resumed['state-bytes'], notes)
        self.assertEqual(resumed['status'], 0)

        # Every shard done, on both hosts, in the end with status 0.
        with open(self.path('jobs.log')) as f:
            rows = [line.rstrip('\n').split('\t') for line in f][1:]
        done = {int(row[0]): (row[1], int(row[6])) for row in rows}
        self.assertEqual(sorted(done), list(range(1, SHARDS + 1)))
        self.assertEqual([status for _, status in done.values()], [0] * SHARDS)
        self.assertEqual({host for host, _ in done.values()}, {login for login, _ in shares})

        # The shards joined in order are the whole run's bytes; nothing is
        # left half done.
        shard_files = [self.path('shard-%d.tsv' % i) for i in range(1, SHARDS + 1)]
        self.assertIsNone(first_difference(shard_files, self.path('whole.tsv')))
        self.assertEqual([f for f in os.listdir(self.folder) if f.endswith('.part')], [])

        # Each record: its shard of the range, in order and adjoining, its
        # hits and the SHA-256 of its file; the hits add up to the count,
        # the candidates to the whole's.
        with open(self.path('whole.json')) as f:
            whole_record = json.load(f)
        self.assertEqual((whole_record['from'], whole_record['below'], whole_record['hits']), (FROM, BELOW, total))
        self.assertEqual(whole_record['sha256'], sha256_of(self.path('whole.tsv')))
        records = []
        for i, path in enumerate(shard_files, 1):
            with open(self.path('shard-%d.json' % i)) as f:
                record = json.load(f)
            records.append(record)
            with open(path, 'rb') as f:
                lines = sum(block.count(b'\n') for block in iter(lambda: f.read(1 << 20), b''))
            self.assertEqual(record['hits'], lines, i)
            self.assertGreater(record['hits'], 0, i)
            self.assertEqual(record['sha256'], sha256_of(path), i)
            self.assertEqual((record['format'], record['version']), ('tsv', whole_record['version']))
        self.assertEqual(records[0]['from'], FROM)
        self.assertEqual(records[-1]['below'], BELOW)
        for a, b in zip(records, records[1:]):
            self.assertEqual(a['below'], b['from'])
        self.assertEqual(sum(r['hits'] for r in records), total)
        self.assertEqual(sum(r['candidates'] for r in records), whole_record['candidates'])

        # Merged by their records, and proven: the whole run's bytes, with a
        # record that agrees with the whole run's.
        merged = self.path('hits.tsv')
        merge = run_group([RANGE, '--merge'] + [self.path('shard-%d.json' % i) for i in range(1, SHARDS + 1)] +
                          ['--from', str(FROM), '--below', str(BELOW), '--output', merged,
                           '--record', self.path('hits.json')])
        self.assertEqual(merge.returncode, 0, merge.stderr)
        self.assertIsNone(first_difference([merged], self.path('whole.tsv')))
        with open(self.path('hits.json')) as f:
            merged_record = json.load(f)
        self.assertEqual({k: v for k, v in merged_record.items() if k not in ('seconds', 'output')},
                         {k: v for k, v in whole_record.items() if k not in ('seconds', 'output')})
        check = run_group([RANGE, '--check', merged, '--record', self.path('hits.json')])
        self.assertEqual(check.returncode, 0, check.stderr)

        # The same command again finds every shard done and changes nothing.
        digests = [sha256_of(path) for path in shard_files]
        again = run_group(command)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual([sha256_of(path) for path in shard_files], digests)
        print('\n  %d CPUs, --sshlogin %s, --threads %d: %.1f s; %s' % (
            cpus, ','.join('%d/%s' % (jobs, login) for login, jobs in shares), THREADS, seconds,
            '; '.join(notes.splitlines())), file=sys.stderr)


def main():
    global RANGE
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    missing = [tool for tool in ('sshd', 'ssh', 'ssh-keygen', 'parallel') if not find_tool(tool)]
    if missing:
        if os.environ.get('CI') == 'true':
            sys.exit('parallel_ssh_test: %s missing; under CI=true that is a failure (.ci/run installs '
                     'openssh-server, openssh-client and parallel)' % ', '.join(missing))
        print('parallel_ssh_test: SKIPPED: %s not installed (Debian: openssh-server, openssh-client, parallel)'
              % ', '.join(missing))
        sys.exit(77)
    unittest.main(verbosity=2)


if __name__ == '__main__':
    main()
