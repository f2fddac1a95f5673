#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer: tools/fuzz.sh [SECONDS [TARGET...]]
# (20 seconds for each target by default, every target unless named). Builds build-fuzz/ with
# clang when needed; then, for each target, replays its committed regression inputs
# (tests/fuzz/regressions/TARGET/) once, which must pass, and fuzzes it from its seeds
# (tests/fuzz/corpus/TARGET/). A libFuzzer process keeps to one core, so as many targets run at
# once as there are cores, each for its full SECONDS. Exits non-zero on any crash, leak or
# timeout, naming the input it saved under build-fuzz/fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_targets=(manifest install_record page_call rfc3339 response_head unpacked_size file_list
  chunk_table release_signature)
seconds=${1:-20}
if [[ ! $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: tools/fuzz.sh [SECONDS [TARGET...]]; targets: ${all_targets[*]}" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("${@:-${all_targets[@]}}")
for t in "${targets[@]}"; do
  if [[ ! " ${all_targets[*]} " == *" $t "* ]]; then
    echo "fuzz: no target named $t; targets: ${all_targets[*]}" >&2
    exit 2
  fi
done

build="build-fuzz"
work=$build/fuzz
binaries=()
for t in "${targets[@]}"; do binaries+=("torva-fuzz-$t"); done
# libFuzzer is clang's, so this build folder is clang's alone (the compiler is fixed when the
# folder is first configured); only the fuzz targets and the libraries they link are built.
CC=clang CXX=clang++ BUILD_TARGETS="${binaries[*]}" \
  bash tools/scripts/build.sh "$build" -DTORVA_FUZZ=ON -DTORVA_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

# Undefined behaviour already aborts (the build asks for no recovery); this names where.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
limits=(-timeout=10 -rss_limit_mb=2048)
shopt -s nullglob

# Replays and fuzzes one target, saying how it went on standard output and error.
fuzz_target() {
  local t=$1
  local bin=$build/bin/torva-fuzz-$t log=$work/logs/$t.log
  local artifacts=$work/artifacts/$t/ corpus=$work/corpus/$t
  mkdir -p "$artifacts" "$corpus"

  # Every fault found so far, fixed: each input must still run clean.
  local regressions=(tests/fuzz/regressions/"$t"/*)
  if ((${#regressions[@]})) && ! "$bin" "${limits[@]}" "${regressions[@]}" >"$log" 2>&1; then
    echo "fuzz: $t: a committed regression input fails again; see $log" >&2
    return 1
  fi

  # The fuzzer adds what it finds to the first folder it is given: a working copy in the build
  # folder, so the committed seeds stay as they are and later runs start from what it found.
  cp -R "tests/fuzz/corpus/$t/." "$corpus/" || return 1
  local dict=()
  if [[ -f tests/fuzz/$t.dict ]]; then dict=(-dict="tests/fuzz/$t.dict"); fi
  local status=0
  "$bin" -max_total_time="$seconds" "${limits[@]}" "${dict[@]}" -artifact_prefix="$artifacts" \
    "$corpus" >>"$log" 2>&1 || status=$?
  local last saved
  last=$(grep -E 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  echo "$t: ${last:-no coverage line; see $log}"
  if ((status != 0)); then
    saved=$(grep -o 'Test unit written to .*' "$log" | tail -n 1 || true)
    echo "fuzz: $t failed (exit status $status): ${saved:-no input saved}; the log is $log" >&2
    return 1
  fi
}

# Each target's report waits in a file of its own and is printed in the targets' order once all
# have ended, so targets running side by side do not interleave their lines.
reports=$work/reports
rm -rf "$reports"
mkdir -p "$work/logs" "$reports"
running=0
for t in "${targets[@]}"; do
  if ((running >= $(nproc))); then
    wait -n || true
    running=$((running - 1))
  fi
  (
    status=0
    fuzz_target "$t" >"$reports/$t.out" 2>"$reports/$t.err" || status=$?
    echo "$status" >"$reports/$t.status"
  ) &
  running=$((running + 1))
done
wait

failed=()
for t in "${targets[@]}"; do
  cat "$reports/$t.out"
  cat "$reports/$t.err" >&2
  if [[ $(cat "$reports/$t.status" 2>/dev/null) != 0 ]]; then failed+=("$t"); fi
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a crash, leak or timeout"
