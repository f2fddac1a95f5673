#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer: tools/fuzz.sh [SECONDS [TARGET...]]
# (20 seconds for each target by default, every target unless named). Builds build-fuzz/ with
# clang when needed; then, for each target, replays its committed regression inputs
# (tests/fuzz/regressions/TARGET/) once, which must pass, and fuzzes it from its seeds
# (tests/fuzz/corpus/TARGET/). Exits non-zero on any crash, leak or timeout, naming the input
# it saved under build-fuzz/fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_targets=(manifest install_record page_call rfc3339 response_head unpacked_size file_list
  release_signature)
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
failed=()
shopt -s nullglob
for t in "${targets[@]}"; do
  bin=$build/bin/torva-fuzz-$t
  log=$work/logs/$t.log
  artifacts=$work/artifacts/$t/
  corpus=$work/corpus/$t
  mkdir -p "$work/logs" "$artifacts" "$corpus"

  # Every fault found so far, fixed: each input must still run clean.
  regressions=(tests/fuzz/regressions/"$t"/*)
  if ((${#regressions[@]})) && ! "$bin" "${limits[@]}" "${regressions[@]}" >"$log" 2>&1; then
    echo "fuzz: $t: a committed regression input fails again; see $log" >&2
    failed+=("$t")
    continue
  fi

  # The fuzzer adds what it finds to the first folder it is given: a working copy in the build
  # folder, so the committed seeds stay as they are and later runs start from what it found.
  cp -R "tests/fuzz/corpus/$t/." "$corpus/"
  dict=()
  if [[ -f tests/fuzz/$t.dict ]]; then dict=(-dict="tests/fuzz/$t.dict"); fi
  status=0
  "$bin" -max_total_time="$seconds" "${limits[@]}" "${dict[@]}" -artifact_prefix="$artifacts" \
    "$corpus" >>"$log" 2>&1 || status=$?
  last=$(grep -E 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  echo "$t: ${last:-no coverage line; see $log}"
  if ((status != 0)); then
    saved=$(grep -o 'Test unit written to .*' "$log" | tail -n 1 || true)
    echo "fuzz: $t failed (exit status $status): ${saved:-no input saved}; the log is $log" >&2
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a crash, leak or timeout"
