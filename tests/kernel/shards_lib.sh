# The sharded tests' work folder, sourced after kernel_setup: $work, with
# a BPF file system of its own at $bpf (the steering program's pins) and
# a state folder, unmounted and removed at the end.
work=$(mktemp -d)
bpf=$work/bpf
mkdir "$bpf" "$work/state"
cleanup() {
  kernel_cleanup
  umount "$bpf" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mount -t bpf bpf "$bpf" || kernel_skip "cannot mount a BPF file system"
fail=0
failed() { echo "FAIL: $*"; fail=1; }
