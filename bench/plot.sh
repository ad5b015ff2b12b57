#!/bin/sh
# Draws the scale series that bench/run.py wrote: wall time and peak RSS
# against the number of values, log-log, for jolly and the iostream baseline.
#
#   bench/plot.sh [DATA] [PNG]    (defaults: build/bench-scale.dat, docs/performance.png)
#
# Needs gnuplot; on Debian: apt-get install -y gnuplot-nox
set -eu
data=${1:-build/bench-scale.dat}
png=${2:-docs/performance.png}
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "plot.sh: gnuplot is missing; install it with: apt-get install -y gnuplot-nox" >&2
  exit 1
fi
[ -r "$data" ] || { echo "plot.sh: cannot read $data: run bench/run.py first" >&2; exit 1; }
mkdir -p "$(dirname "$png")"
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,500 font ",11"
set output "$png"
set multiplot layout 1,2 title "jolly against std::cin + std::set + std::endl, one jolly case of n values (medians, bars: min-max)"
set logscale xy
set xrange [500:2e8]
set format x "10^{%L}"
set xlabel "values in the case (n)"
set grid
set key top left
set ylabel "wall time (s)"
set title "time"
plot "$data" using 1:2:3:4 with yerrorlines lw 2 pt 7 title "jolly", \
     "$data" using 1:6:7:8 with yerrorlines lw 2 pt 5 title "baseline (std::cin, std::set)"
set ylabel "peak RSS (MiB)"
set title "peak memory"
plot "$data" using 1:(\$5/1024) with linespoints lw 2 pt 7 title "jolly", \
     "$data" using 1:(\$9/1024) with linespoints lw 2 pt 5 title "baseline (std::cin, std::set)"
unset multiplot
GNUPLOT
echo "plot.sh: wrote $png"
