#!/usr/bin/env bash
# Builds the patch-document fuzz target with clang (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   scripts/fuzz.sh [seconds]      (default 60, or QUORVANE_FUZZ_SECONDS)
# Exits non-zero when the fuzzer finds a crash, leak, timeout or sanitizer report;
# the reproducing input is left in the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${QUORVANE_FUZZ_SECONDS:-60}}
dir=${QUORVANE_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_DEBUG_INFO=1 \
  -DQUORVANE_FUZZ=ON -DQUORVANE_SANITIZE=ON -DQUORVANE_BUILD_TESTS=OFF
cmake --build "$dir" -j "$(nproc)" --target document_fuzzer

# New inputs go to a scratch corpus; the checked-in seeds are only read.
corpus="$dir/document-fuzz-corpus"
mkdir -p "$corpus"

# The document writes many diagnostics to stderr for broken patches:
# close_fd_mask=2 silences them while keeping libFuzzer's and the sanitizers' reports.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/document/fuzz/document_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -close_fd_mask=2 -dict=document/fuzz/patch.dict -artifact_prefix="$dir/" \
    "$corpus" document/fuzz/corpus
