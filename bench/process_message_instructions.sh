#!/bin/sh
# Instructions of one "set-locale" POST of a signed-in client through the request handler, and
# of the same document through the dispatcher alone, measured with callgrind as the difference
# between a run of N and one of N + 1000 requests, divided by 1000.
#
#   bench/process_message_instructions.sh [BUILD_DIR]     (default: build/default)
set -eu
build_dir=${1:-build/default}
bench="$build_dir/bin/process_message_bench"
[ -x "$bench" ] || { echo "build process_message_bench first: ninja -C $build_dir process_message_bench" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total instructions (Ir) of one run.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" "$@" >/dev/null 2>&1
  sed -n 's/^totals: \([0-9]*\).*/\1/p' "$work/out"
}

per_request() {
  base=$(instructions 1000 "$@")
  more=$(instructions 2000 "$@")
  echo $(( (more - base) / 1000 ))
}

handler=$(per_request)
dispatcher=$(per_request dispatcher)
echo "set-locale POST through ProcessMessage: $handler instructions"
echo "same document through ProcessClientRequest alone: $dispatcher instructions"
echo "request handler's own share: $(( handler - dispatcher )) instructions"
