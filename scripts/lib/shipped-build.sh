# The build type of what users get, for the scripts that source this:
# scripts/install.sh (and so scripts/run.sh) installs it and
# scripts/bench.sh measures it, so the figures the benchmarks print are the
# speed of what ships.
QUORVANE_SHIPPED_BUILD_TYPE=Release
