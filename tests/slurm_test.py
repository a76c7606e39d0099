#!/usr/bin/env python3
"""torvane-range's Slurm job array (tools/slurm/torvane-array.sbatch) and its
merge job (tools/slurm/torvane-merge.sbatch) on a real Slurm cluster of one
node, started by the test on this machine.

The cluster is Debian's munged, slurmctld and slurmd, each started in the
foreground as a child of the test, with a munge key, a slurm.conf (this
node's figures from `slurmd -C`, free ports, no cgroup plugin), pid files,
spool and state folders and logs all in a temporary folder; nothing else of
the machine is used. The test is the subreaper of what the daemons start,
so the job steps and jobs left behind become its children: at the end,
pass or fail, every daemon is stopped by its pid and anything of the
test's still alive is ended by its id, and the test fails if it had to.

An array of six tasks, two CPUs each, lists [1, 4.5 * 10^10); one task is
requeued while it runs (scontrol requeue) and another gets the early
warning of its time limit (SIGUSR1 to the batch shell, as --signal=B:USR1
sends it); both go on from their state when they run again. Their program
(a wrapper the test puts in TORVANE_RANGE) holds them stopped once they
have written some lines, so that Slurm's signals come while they run, and
records what the reruns did (strace: the .part file opened without being
emptied, cut back to the bytes its state vouches for). The merge job then
joins the shards, which must be the bytes of one torvane-range run over the
whole range, with a record that agrees; --check passes on it. The same
array numbered 0..5 merges to the same; arrays numbered otherwise are
refused; a shard corrupted on purpose makes the merge job fail with its
message and write nothing.

    slurm_test.py PATH_TO_TORVANE_RANGE [unittest arguments]

Where Slurm's daemons, its client, munge or strace are missing, or the test
is not root (slurmd starts jobs as their users), it says so and exits with
status 77 (skipped), except under CI=true, where that is a failure.
"""
import ctypes
import getpass
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from parallel_ssh_test import descendants, find_tool  # noqa: E402
ARRAY = os.path.join(HERE, '..', 'tools', 'slurm', 'torvane-array.sbatch')
MERGE = os.path.join(HERE, '..', 'tools', 'slurm', 'torvane-merge.sbatch')
RANGE = None
TIMEOUT = 300
FROM, BELOW = 1, 45 * 10**9
RANGE_ARGS = ['--from', '1', '--below', '45e9']
TASKS = 6
REQUEUED, SIGNALLED = 2, 5
TOOLS = ['munged', 'slurmctld', 'slurmd', 'sbatch', 'scontrol', 'squeue', 'scancel', 'strace']
PR_SET_CHILD_SUBREAPER = 36

# The program the array's tasks run (TORVANE_RANGE): torvane-range itself,
# but for the tasks in TORVANE_TEST_HOLD. Their first run goes under strace,
# which holds each write to the .part after the first for HOLD_SECONDS (and
# ignores Slurm's SIGTERM itself), so that the task is still running when
# Slurm's signals come, however fast the machine; a signal waits for the
# write in hand, then ends the run as it would any other. Their second run
# is traced too: how it opens the .part. Each run notes what it found and
# did, a line of JSON in TORVANE_TEST_NOTES.
HOLD_SECONDS = 4
WRAPPER = r'''#!{python}
import json, os, signal, subprocess, sys, time
real, notes = os.environ['TORVANE_TEST_REAL'], os.environ['TORVANE_TEST_NOTES']
if 'SLURM_ARRAY_TASK_ID' not in os.environ or '--output' not in sys.argv:
    os.execv(real, [real] + sys.argv[1:])  # the merge job
task = os.environ['SLURM_ARRAY_TASK_ID']
run = int(os.environ.get('SLURM_RESTART_COUNT') or 0)
args = sys.argv[1:]
output = args[args.index('--output') + 1]
part = output + '.part'

def state():
    try:
        with open(output + '.state') as f:
            fields = dict(line.rstrip('\n').partition(' ')[::2] for line in f)
    except OSError:
        fields = {{}}
    return {{key: int(fields[key]) for key in ('reached', 'bytes', 'done') if key in fields}}

def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1

def note(**fields):
    fields.update(job=os.environ['SLURM_ARRAY_JOB_ID'], task=int(task), run=run)
    with open(notes, 'a') as f:
        f.write(json.dumps(fields) + '\n')

note(event='start', args=args, cpus=len(os.sched_getaffinity(0)), state=state(), part=size(part))
if task not in os.environ.get('TORVANE_TEST_HOLD', '').split(','):
    os.execv(real, [real] + args)
env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
trace = os.path.join(os.path.dirname(notes), 'strace-%s-%d.txt' % (task, run))
if run > 0:
    os.execve({strace!r}, ['strace', '-f', '-qq', '-e', 'trace=openat,ftruncate', '-o', trace, real] + args, env)

proc = subprocess.Popen([{strace!r}, '-f', '-qq', '-I', '3', '-o', trace, '-P', part, '-e', 'trace=write',
                         '-e', 'inject=write:delay_exit={delay}:when=2+', real] + args, env=env)

def program():
    try:
        with open('/proc/%d/task/%d/children' % (proc.pid, proc.pid)) as f:
            return [int(pid) for pid in f.read().split()]
    except OSError:
        return []

def forward(number, frame):
    for pid in program():
        os.kill(pid, number)
signal.signal(signal.SIGTERM, forward)
while size(part) <= 0 and proc.poll() is None:
    time.sleep(0.01)
note(event='held', state=state(), part=size(part))
status = proc.wait()
note(event='ended', status=status, state=state(), part=size(part))
sys.exit(128 - status if status < 0 else status)
'''


def living(pids):
    """Those of pids that are neither gone nor zombies."""
    found = []
    for pid in pids:
        try:
            with open('/proc/%d/stat' % pid) as f:
                if f.read().rsplit(')', 1)[1].split()[0] != 'Z':
                    found.append(pid)
        except (OSError, IndexError):
            pass
    return found


def reap():
    """Waits for the children that are done: the job steps the test
    inherited as their subreaper."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def command_line(pid):
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as f:
            return f.read().replace(b'\0', b' ').decode(errors='replace').strip()
    except OSError:
        return '?'


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Cluster:
    """munged, slurmctld and slurmd of the test's own, in folder."""

    def __init__(self, folder):
        self.folder = folder
        self.daemons = []  # (name, Popen, pid file)
        self.env = dict(os.environ, SLURM_CONF=self.path('slurm.conf'))

    def start_all(self):
        os.chmod(self.folder, 0o755)  # munged wants its socket's folders open to all
        for name in ('munge', 'state', 'spool', 'log'):
            os.mkdir(self.path(name), 0o755)
        os.chmod(self.path('munge'), 0o755)
        key = self.path('munge', 'munge.key')
        with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), 'wb') as f:
            f.write(os.urandom(1024))
        self.socket = self.path('munge', 'munge.socket')
        self.start('munged', [find_tool('munged'), '-F', '--key-file=' + key, '--socket=' + self.socket,
                              '--pid-file=' + self.path('munge', 'munged.pid'),
                              '--log-file=' + self.path('log', 'munged.log'),
                              '--seed-file=' + self.path('munge', 'munged.seed')],
                   self.path('munge', 'munged.pid'))
        self.wait_for(lambda: os.path.exists(self.socket), 'munged to make its socket', 'munged.log')
        self.node = self.write_config()
        self.start('slurmctld', [find_tool('slurmctld'), '-D', '-f', self.path('slurm.conf')],
                   self.path('slurmctld.pid'))
        self.wait_for(lambda: self.run(['scontrol', 'ping'], check=False).stdout.find(b'UP') >= 0,
                      'slurmctld to answer', 'slurmctld.log')
        self.start('slurmd', [find_tool('slurmd'), '-D', '-f', self.path('slurm.conf'), '-N', self.node],
                   self.path('slurmd.pid'))
        self.wait_for(lambda: self.run(['sinfo', '-h', '-o', '%T'], check=False).stdout.strip() == b'idle',
                      'the node to be idle', 'slurmd.log')

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def write_config(self):
        figures = subprocess.run([find_tool('slurmd'), '-C'], capture_output=True, check=True,
                                 timeout=60).stdout.decode().splitlines()[0].split()
        node = dict(field.split('=', 1) for field in figures)
        name = node.pop('NodeName')
        self.cpus = int(node['CPUs'])
        user = getpass.getuser()
        lines = [
            'ClusterName=torvanetest',
            'SlurmctldHost=%s(127.0.0.1)' % name,
            'SlurmctldPort=%d' % free_port(),
            'SlurmdPort=%d' % free_port(),
            'SlurmUser=%s' % user,
            'SlurmdUser=%s' % user,
            'AuthType=auth/munge',
            'CredType=cred/munge',
            # A requeued job waits for the credentials of its last run to
            # expire (120 s by default).
            'AuthInfo=socket=%s,cred_expire=5' % self.socket,
            'StateSaveLocation=%s' % self.path('state'),
            'SlurmdSpoolDir=%s' % self.path('spool'),
            'SlurmctldPidFile=%s' % self.path('slurmctld.pid'),
            'SlurmdPidFile=%s' % self.path('slurmd.pid'),
            'SlurmctldLogFile=%s' % self.path('log', 'slurmctld.log'),
            'SlurmdLogFile=%s' % self.path('log', 'slurmd.log'),
            'PlugStackConfig=%s' % self.path('plugstack.conf'),
            'MailProg=/bin/true',
            # No cgroups (no systemd here): processes tracked by their
            # parents, CPUs given by the affinity mask.
            'ProctrackType=proctrack/linuxproc',
            'TaskPlugin=task/affinity',
            'JobAcctGatherType=jobacct_gather/none',
            'AccountingStorageType=accounting_storage/none',
            'JobCompType=jobcomp/none',
            'SelectType=select/cons_tres',
            'SelectTypeParameters=CR_CPU',
            'MpiDefault=none',
            'ReturnToService=2',
            'MinJobAge=3600',
            # Longer than a held write (HOLD_SECONDS), after which the
            # program saves its state at SIGTERM.
            'KillWait=30',
            'NodeName=%s NodeAddr=127.0.0.1 %s State=UNKNOWN' % (name, ' '.join('%s=%s' % kv for kv in node.items()
                                                                                 if kv[0] != 'UpTime')),
            'PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP' % name,
            '']
        with open(self.path('slurm.conf'), 'w') as f:
            f.write('\n'.join(lines))
        open(self.path('plugstack.conf'), 'w').close()
        return name

    def start(self, name, command, pid_file):
        log = open(self.path('log', name + '.out'), 'wb')
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                env=self.env)
        log.close()
        self.daemons.append((name, proc, pid_file))

    def log(self, name):
        text = ''
        for path in (self.path('log', name), self.path('log', name.split('.')[0] + '.out')):
            if os.path.exists(path):
                with open(path, errors='replace') as f:
                    text += '--- %s ---\n%s' % (path, f.read()[-4000:])
        return text

    def wait_for(self, ready, what, log, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ready():
                return
            for name, proc, _ in self.daemons:
                if proc.poll() is not None:
                    raise AssertionError('%s ended with status %d, waiting for %s\n%s'
                                         % (name, proc.returncode, what, self.log(name + '.log')))
            time.sleep(0.2)
        raise AssertionError('waited %d s for %s\n%s' % (timeout, what, self.log(log)))

    def run(self, command, check=True, cwd=None, env=None):
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              env=dict(self.env, **(env or {})), cwd=cwd)
        if check and proc.returncode != 0:
            raise AssertionError('%s: status %d\n%s%s' % (' '.join(command), proc.returncode,
                                                          proc.stdout.decode(), proc.stderr.decode()))
        return proc

    def stop(self):
        """Every daemon by the pid in its pid file (else by its own), then
        whatever of the test's is left, by id; returns what had to be ended
        so."""
        for name, proc, pid_file in reversed(self.daemons):
            pid = proc.pid
            try:
                with open(pid_file) as f:
                    pid = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
            for target in {pid, proc.pid}:
                try:
                    os.kill(target, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.daemons = []
        left = []
        deadline = time.monotonic() + 15
        while True:
            reap()
            alive = living(descendants(os.getpid()))
            if not alive:
                return left
            if time.monotonic() > deadline:
                for pid in alive:
                    left.append('%d %s' % (pid, command_line(pid)))
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                deadline = time.monotonic() + 5
            time.sleep(0.2)


def job_fields(cluster, job):
    """scontrol's fields of a job (of each task of an array), by task."""
    proc = cluster.run(['scontrol', '-o', 'show', 'job', str(job)], check=False)
    jobs = {}
    for line in proc.stdout.decode().splitlines():
        fields = dict(re.findall(r'(\S+?)=(\S*)', line))
        jobs[fields.get('ArrayTaskId', fields.get('JobId'))] = fields
    return jobs


FINAL = {'COMPLETED', 'FAILED', 'CANCELLED', 'TIMEOUT', 'NODE_FAIL', 'PREEMPTED', 'OUT_OF_MEMORY', 'BOOT_FAIL',
         'DEADLINE'}


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class Slurm(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='torvane-slurm-')
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.cluster = Cluster(cls.folder)
        cls.addClassCleanup(cls.stop_cluster)
        cls.cluster.start_all()
        cls.jobs = os.path.join(cls.folder, 'jobs')
        os.mkdir(cls.jobs)
        cls.notes = os.path.join(cls.jobs, 'notes.jsonl')
        cls.wrapper = os.path.join(cls.folder, 'torvane-range-held')
        with open(cls.wrapper, 'w') as f:
            f.write(WRAPPER.format(python=sys.executable, strace=find_tool('strace'), delay=HOLD_SECONDS * 10**6))
        os.chmod(cls.wrapper, 0o755)
        # The oracle: one run over the whole range, and its count.
        cls.whole = os.path.join(cls.folder, 'whole.tsv')
        proc = subprocess.run([RANGE, *RANGE_ARGS, '--output', cls.whole, '--record', cls.whole + '.json'],
                              capture_output=True, timeout=TIMEOUT)
        assert proc.returncode == 0, proc.stderr
        cls.count = int(subprocess.run([RANGE, *RANGE_ARGS, '--count'], capture_output=True, timeout=TIMEOUT,
                                       check=True).stdout)

    @classmethod
    def stop_cluster(cls):
        left = cls.cluster.stop()
        if left:
            LEFT.extend(left)

    def submit(self, *args, hold=''):
        env = {'TORVANE_RANGE': self.wrapper, 'TORVANE_TEST_REAL': RANGE, 'TORVANE_TEST_NOTES': self.notes,
               'TORVANE_TEST_HOLD': hold}
        proc = self.cluster.run(['sbatch', '--parsable', *args], cwd=self.jobs, env=env)
        return proc.stdout.decode().strip().split(';')[0]

    def notes_of(self, **match):
        if not os.path.exists(self.notes):
            return []
        with open(self.notes) as f:
            notes = [json.loads(line) for line in f]
        return [n for n in notes if all(n.get(k) == v for k, v in match.items())]

    def wait_until_done(self, *jobs, timeout=TIMEOUT, on_the_way=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if on_the_way:
                on_the_way()
            states = {}
            for job in jobs:
                for task, fields in job_fields(self.cluster, job).items():
                    states['%s_%s' % (job, task)] = fields.get('JobState')
            if states and all(state in FINAL for state in states.values()):
                return
            time.sleep(0.5)
        squeue = self.cluster.run(['squeue', '-a', '-l'], check=False).stdout.decode()
        self.fail('jobs %s not done in %d s:\n%s\n%s\n%s' % (jobs, timeout, squeue, self.logs(),
                                                             self.cluster.log('slurmctld.log')))

    def logs(self):
        text = ''
        for name in sorted(os.listdir(self.jobs)):
            if name.endswith('.log') or name.endswith('.jsonl'):
                with open(os.path.join(self.jobs, name), errors='replace') as f:
                    text += '--- %s ---\n%s' % (name, f.read()[-3000:])
        return text

    def log_of(self, name):
        with open(os.path.join(self.jobs, name), errors='replace') as f:
            return f.read()

    def assert_states(self, job, wanted):
        fields = job_fields(self.cluster, job)
        states = {task: f.get('JobState') for task, f in fields.items()}
        self.assertEqual(states, wanted, self.logs())
        return fields

    def assert_resumed(self, array, task, results):
        """The task's first run was held with lines written and ended by
        SIGTERM with its state saved; its second went on from that state."""
        held = self.notes_of(job=array, task=task, event='held')
        ended = self.notes_of(job=array, task=task, event='ended')
        again = self.notes_of(job=array, task=task, run=1, event='start')
        self.assertEqual((len(held), len(ended), len(again)), (1, 1, 1), self.logs())
        self.assertGreater(held[0]['part'], 0)
        self.assertEqual(ended[0]['status'], -signal.SIGTERM, ended)
        saved = ended[0]['state']
        self.assertEqual(saved.get('done'), 0)
        self.assertGreater(saved['bytes'], 0)
        # The shard of 5 period blocks (30 in the range, 6 shards) it ran.
        shard_from, shard_below = max(FROM, (task - 1) * BELOW // TASKS), task * BELOW // TASKS
        self.assertGreater(saved['reached'], shard_from)
        self.assertLess(saved['reached'], shard_below)
        self.assertEqual(again[0]['state'], saved)
        # The rerun opened the .part as it was (not emptied, not made anew)
        # and cut it back to the bytes the state vouches for.
        with open(os.path.join(self.jobs, 'strace-%d-1.txt' % task)) as f:
            trace = f.read()
        opened = re.findall(r'openat\((?:AT_FDCWD|\d+), "(?:%s/)?shard-%d\.tsv\.part", ([A-Z_|]+)(?:, \w+)?\) = (\d+)'
                            % (re.escape(results), task), trace)
        self.assertGreaterEqual(len(opened), 1, trace)
        for flags, _ in opened:
            self.assertNotIn('O_TRUNC', flags, trace)
            self.assertNotIn('O_CREAT', flags, trace)
        self.assertTrue(any(re.search(r'ftruncate\(%s, %d\)\s+= 0' % (fd, saved['bytes']), trace) for _, fd in opened),
                        trace)

    def test_an_array_requeued_and_warned_merges_into_the_whole(self):
        array = self.submit('--array=1-%d' % TASKS, '--cpus-per-task=2', ARRAY, *RANGE_ARGS,
                            hold='%d,%d' % (REQUEUED, SIGNALLED))
        merge = self.submit('--dependency=afterok:%s' % array, MERGE, array, *RANGE_ARGS)
        acted = set()

        def act_on_held_tasks():
            for note in self.notes_of(job=array, event='held'):
                task = note['task']
                if task in acted:
                    continue
                acted.add(task)
                if task == REQUEUED:
                    self.cluster.run(['scontrol', 'requeue', '%s_%d' % (array, task)])
                else:
                    self.cluster.run(['scancel', '--batch', '--signal=USR1', '%s_%d' % (array, task)])
        self.wait_until_done(array, merge, on_the_way=act_on_held_tasks)
        self.assertEqual(acted, {REQUEUED, SIGNALLED}, self.logs())

        # Every task done, the two stopped ones after a second run.
        fields = self.assert_states(array, {str(t): 'COMPLETED' for t in range(1, TASKS + 1)})
        restarts = {int(task): int(f.get('Restarts', 0)) for task, f in fields.items()}
        self.assertEqual(restarts, {t: int(t in (REQUEUED, SIGNALLED)) for t in range(1, TASKS + 1)})
        self.assert_states(merge, {merge: 'COMPLETED'})
        results = os.path.join(self.jobs, 'torvane-%s' % array)
        for task in (REQUEUED, SIGNALLED):
            self.assert_resumed(array, task, results)
        self.assertIn('requeued, to go on from there', self.log_of('torvane-%s_%d.log' % (array, SIGNALLED)))
        # Each task ran shard I/6 on the 2 CPUs it was given.
        for note in self.notes_of(job=array, event='start'):
            args = note['args']
            self.assertEqual(args[args.index('--shard') + 1], '%d/%d' % (note['task'], TASKS))
            self.assertEqual(args[args.index('--threads') + 1], '2')
            self.assertEqual(note['cpus'], 2)

        # The merge: the whole run's bytes and count, a record that agrees,
        # and --check's proof.
        merged = os.path.join(self.jobs, 'torvane-%s.tsv' % array)
        self.assertEqual(read(merged), read(self.whole))
        with open(os.path.join(self.jobs, 'torvane-%s.json' % array)) as f:
            record = json.load(f)
        with open(self.whole + '.json') as f:
            whole = json.load(f)
        self.assertEqual(record['hits'], self.count)
        for r in (record, whole):
            del r['seconds'], r['output']
        self.assertEqual(record, whole)
        check = subprocess.run([RANGE, '--check', merged, '--record', os.path.join(self.jobs, 'torvane-%s.json'
                                                                                     % array)],
                               capture_output=True, timeout=TIMEOUT)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertIn(b'right and complete: %d hits' % self.count, check.stdout)

        # A shard spoiled: the merge job fails, naming it, and writes nothing.
        shard = os.path.join(results, 'shard-3.tsv')
        data = bytearray(read(shard))
        data[40] = ord('5') if data[40] != ord('5') else ord('6')
        with open(shard, 'wb') as f:
            f.write(bytes(data))
        for name in ('torvane-%s.tsv' % array, 'torvane-%s.json' % array):
            os.remove(os.path.join(self.jobs, name))
        again = self.submit('--dependency=afterok:%s' % array, MERGE, array, *RANGE_ARGS)
        self.wait_until_done(again)
        self.assert_states(again, {again: 'FAILED'})
        self.assertRegex(self.log_of('torvane-merge-%s.log' % again),
                         r'torvane-range: merge: %s \(of %s\): its SHA-256 is [0-9a-f]{64}, not the [0-9a-f]{64} '
                         r'its record says' % (re.escape(shard), re.escape(shard[:-4] + '.json')))
        self.assertFalse(os.path.exists(merged))
        self.assertFalse(os.path.exists(merged[:-4] + '.json'))
        print('\n' + ''.join(self.log_of('torvane-%s_%d.log' % (array, task)) for task in (REQUEUED, SIGNALLED)),
              file=sys.stderr)

    def test_arrays_numbered_from_zero_merge_and_others_are_refused(self):
        array = self.submit('--array=0-%d' % (TASKS - 1), '--cpus-per-task=2', ARRAY, *RANGE_ARGS)
        merge = self.submit('--dependency=afterok:%s' % array, MERGE, array, *RANGE_ARGS)
        steps = self.submit('--array=1-7:2', ARRAY, *RANGE_ARGS)
        shifted = self.submit('--array=2-5', ARRAY, *RANGE_ARGS)
        single = self.submit(ARRAY, *RANGE_ARGS)
        self.wait_until_done(array, merge, steps, shifted, single)
        self.assert_states(array, {str(t): 'COMPLETED' for t in range(TASKS)})
        self.assert_states(merge, {merge: 'COMPLETED'})
        self.assertEqual(read(os.path.join(self.jobs, 'torvane-%s.tsv' % array)), read(self.whole))
        for job, tasks, message in ((steps, (1, 3, 5, 7), r'the array is 1-7 in steps of 2 \(4 tasks\): number it '
                                                          r'1-N or 0-\(N-1\), in steps of one'),
                                    (shifted, (2, 3, 4, 5), r'the array is 2-5 in steps of 1 \(4 tasks\)')):
            self.assert_states(job, {str(t): 'FAILED' for t in tasks})
            for t in tasks:
                self.assertRegex(self.log_of('torvane-%s_%d.log' % (job, t)), message)
        self.assert_states(single, {single: 'FAILED'})
        self.assertIn('not a task of a job array', self.log_of('torvane-%s_4294967294.log' % single))


LEFT = []


def main():
    global RANGE
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    RANGE = os.path.abspath(sys.argv.pop(1))
    missing = [tool for tool in TOOLS if not find_tool(tool)]
    why = None
    if missing:
        why = '%s not installed (Debian: slurmctld, slurmd, slurm-client, munge, strace)' % ', '.join(missing)
    elif os.geteuid() != 0:
        why = 'not root: slurmd starts jobs as their users'
    if why:
        if os.environ.get('CI') == 'true':
            sys.exit('slurm_test: %s; under CI=true that is a failure (.ci/run installs them, as root)' % why)
        print('slurm_test: SKIPPED: %s' % why)
        sys.exit(77)
    # The job steps and jobs the daemons start come to the test when their
    # parents leave them, so that it can tell when none is left.
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1) != 0:
        sys.exit('slurm_test: prctl(PR_SET_CHILD_SUBREAPER): %s' % os.strerror(ctypes.get_errno()))
    result = unittest.main(verbosity=2, exit=False).result
    if LEFT:
        print('slurm_test: processes left after the daemons stopped, ended by their ids:\n  ' + '\n  '.join(LEFT),
              file=sys.stderr)
        sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
