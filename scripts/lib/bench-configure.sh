# How scripts/bench-compare.sh configures its two benchmark builds (Release,
# benchmarks on, tests off). ccache speeds them up where it is installed;
# nothing installs it, so it is used only when it is there. Source it.
#   bench_configure <source folder> <build folder>
bench_configure() {
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=ON \
    -DQUORVANE_BUILD_TESTS=OFF "${launcher[@]}"
}
