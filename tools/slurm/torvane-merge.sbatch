#!/bin/bash
# The Slurm job that merges the shards of a torvane-array.sbatch job array,
# run once every task has ended well:
#
#   A=$(sbatch --parsable --array=1-48 --cpus-per-task=4 --time=2:00:00 \
#         tools/slurm/torvane-array.sbatch --from 1e16 --below 2e16)
#   sbatch --dependency=afterok:$A tools/slurm/torvane-merge.sbatch $A --from 1e16 --below 2e16
#
# The first argument is the array's job id; the rest are the array's own
# arguments (the range must be the same). `torvane-range --merge` checks
# that the shards' records in torvane-JOB cover the range exactly once, of
# one version and format, each file of the size and SHA-256 its record
# says, and writes torvane-JOB.tsv (.txt, .count) and its record
# torvane-JOB.json beside the folder; on any fault it names the shard and
# writes nothing, and the job fails. Its log: torvane-merge-JOBID.log.
#
# Environment: TORVANE_RANGE and TORVANE_RESULTS as for the array.
#
#SBATCH --job-name=torvane-merge
#SBATCH --cpus-per-task=1
#SBATCH --time=1:00:00
#SBATCH --output=torvane-merge-%j.log

say() { echo "torvane-merge.sbatch: $*" >&2; }

job=${1:-}
case $job in
'' | *[!0-9]*)
  say "the first argument is the array's job id, not '$job'"
  exit 2
  ;;
esac
shift
extension=tsv
previous=
for argument in "$@"; do
  case $argument in
  --count) extension=count ;;
  --format=report) extension=txt ;;
  esac
  [ "$previous" = --format ] && [ "$argument" = report ] && extension=txt
  previous=$argument
done
tool=${TORVANE_RANGE:-torvane-range}
results=${TORVANE_RESULTS:-torvane-$job}
case $results in /*) ;; *) results=${SLURM_SUBMIT_DIR:-.}/$results ;; esac

"$tool" --merge "$results" "$@" --output "$results.$extension" --record "$results.json"
