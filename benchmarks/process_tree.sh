# Sourced by the benchmark scripts that measure a program with all its child processes.

# The pids of a process and of every process below it, the process first.
process_tree() {
  local pids=("$1") next
  local i=0
  while ((i < ${#pids[@]})); do
    for next in $(ps -o pid= --ppid "${pids[$i]}" 2>/dev/null); do pids+=("$next"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
