#!/bin/bash
# One task of a Slurm job array that lists a range with torvane-range: task
# I of an array numbered 1..N (or 0..N-1), in steps of one, runs
# `torvane-range --shard I/N` of the range on the CPUs Slurm gave it, into
# a results folder named by the array's job id:
#
#   A=$(sbatch --parsable --array=1-48 --cpus-per-task=4 --time=2:00:00 \
#         tools/slurm/torvane-array.sbatch --from 1e16 --below 2e16)
#   sbatch --dependency=afterok:$A tools/slurm/torvane-merge.sbatch $A --from 1e16 --below 2e16
#
# The arguments are torvane-range's (the range, --format, --count,
# --method); the script adds --shard, --threads, --quiet, --output and
# --record. Task I writes torvane-JOB/shard-I.tsv (.txt for --format
# report, .count for --count) and its record shard-I.json; its log goes to
# torvane-JOB_I.log in the folder sbatch was run from.
#
# Stops. torvane-range saves its state every 2 seconds and at SIGTERM, and
# the same command run again goes on from it, so a task that runs again
# (requeued by `scontrol requeue`, by a node's failure or by preemption with
# PreemptMode=REQUEUE) loses at most those seconds. Slurm's SIGTERM at such
# a stop reaches every process of the task; the script forwards it to
# torvane-range too. Before the time limit, Slurm sends the script SIGUSR1
# (--signal=B:USR1@120, 120 seconds ahead, or up to 60 more): the script
# then stops torvane-range the same way and requeues its own task, which
# goes on from where it stopped. (Not SIGTERM for that early warning: a
# task cancelled or requeued gets SIGTERM too, and must not requeue itself.)
# A task that made no progress at all since it started is not requeued
# again: give it a longer --time. Set:
#   --time           long enough for a few minutes of work past 180 s
#   --cpus-per-task  the threads of each task (default here 2)
#   --requeue        (set here) so that Slurm may requeue the task
#
# Environment: TORVANE_RANGE, the program (default: torvane-range on the
# PATH); TORVANE_RESULTS, the results folder (default torvane-JOB, JOB the
# array's job id), for instance to take up the states of an earlier array of
# the same range and cut.
#
#SBATCH --job-name=torvane
#SBATCH --cpus-per-task=2
#SBATCH --time=1:00:00
#SBATCH --requeue
#SBATCH --signal=B:USR1@120
#SBATCH --open-mode=append
#SBATCH --output=torvane-%A_%a.log

say() { echo "torvane-array.sbatch: $*" >&2; }

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  say "not a task of a job array: submit it with sbatch --array=1-N"
  exit 2
fi
min=${SLURM_ARRAY_TASK_MIN:-} max=${SLURM_ARRAY_TASK_MAX:-} count=${SLURM_ARRAY_TASK_COUNT:-}
step=${SLURM_ARRAY_TASK_STEP:-1}
for bound in "$min" "$max" "$count" "$step"; do
  case $bound in
  '' | *[!0-9]*)
    say "Slurm gave no array bounds (SLURM_ARRAY_TASK_MIN, _MAX, _COUNT, _STEP): '$min' '$max' '$count' '$step'"
    exit 2
    ;;
  esac
done
if [ "$step" != 1 ] || { [ "$min" != 0 ] && [ "$min" != 1 ]; } || [ $((max - min + 1)) != "$count" ]; then
  say "the array is $min-$max in steps of $step ($count tasks): number it 1-N or 0-(N-1), in steps of one"
  exit 2
fi
shards=$count
shard=$((SLURM_ARRAY_TASK_ID - min + 1))

extension=tsv
previous=
for argument in "$@"; do
  case $argument in
  --shard | --shard=* | --output | --output=* | --record | --record=* | --check | --check=* | --merge)
    say "$argument: the script sets the shard and the files itself"
    exit 2
    ;;
  --count) extension=count ;;
  --format=report) extension=txt ;;
  esac
  [ "$previous" = --format ] && [ "$argument" = report ] && extension=txt
  previous=$argument
done

tool=${TORVANE_RANGE:-torvane-range}
results=${TORVANE_RESULTS:-torvane-$SLURM_ARRAY_JOB_ID}
case $results in /*) ;; *) results=${SLURM_SUBMIT_DIR:-.}/$results ;; esac
mkdir -p "$results" || exit 1
output=$results/shard-$shard.$extension
threads=()
[ -n "${SLURM_CPUS_PER_TASK:-}" ] && threads=(--threads "$SLURM_CPUS_PER_TASK")

# The K the state says every hit below is written, or nothing.
reached() { sed -n 's/^reached //p' "$output.state" 2>/dev/null; }

say "task $SLURM_ARRAY_TASK_ID of job $SLURM_ARRAY_JOB_ID (run $((${SLURM_RESTART_COUNT:-0} + 1))):" \
  "shard $shard/$shards into $output, ${SLURM_CPUS_PER_TASK:-default} threads"
before=$(reached)
early=0 pid=
trap 'early=1; [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' USR1
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' TERM INT HUP
"$tool" "$@" --shard "$shard/$shards" "${threads[@]}" --quiet --output "$output" --record "$results/shard-$shard.json" &
pid=$!
[ "$early" = 1 ] && kill -TERM "$pid" 2>/dev/null
# A signal the script traps ends a wait at once: wait again for the program.
while :; do
  wait "$pid"
  status=$?
  [ "$status" -gt 128 ] && kill -0 "$pid" 2>/dev/null && continue
  break
done

if [ "$status" = 0 ]; then
  say "shard $shard/$shards done: $output"
  exit 0
fi
if [ "$early" = 1 ]; then
  after=$(reached)
  if [ -z "$after" ] || [ "$after" = "$before" ]; then
    say "stopped before the time limit with no progress since it started (K=${after:-none}): not requeued;" \
      "give the tasks a longer --time"
    exit 1
  fi
  say "stopped before the time limit at K=$after; requeued, to go on from there"
  scontrol requeue "${SLURM_ARRAY_JOB_ID}_$SLURM_ARRAY_TASK_ID" && exit 0
  say "scontrol requeue failed: run the same array task again to go on"
  exit 1
fi
say "torvane-range ended with status $status; its state is kept: the task run again goes on from it"
exit "$status"
