# Sourced by the demo and the benches. `descendants PID` appends the children of
# process PID, theirs, and so on, to the array `found_descendants`, without
# starting a process of its own (which would count among them).
found_descendants=()
descendants() {
  local task kid
  local -a kids
  for task in /proc/"$1"/task/*; do
    kids=()
    read -r -a kids 2>/dev/null <"$task/children" || true
    for kid in "${kids[@]}"; do
      found_descendants+=("$kid")
      descendants "$kid"
    done
  done
}
