#!/bin/sh
# Draws the scale series that bench/run.py wrote: wall time and peak RSS
# against the number of values, log-log, for jolly and the iostream baseline.
#
#   bench/plot.sh [DATA] [PNG]    (defaults: docs/performance-scale.dat, docs/performance.png)
#
# The columns are found by the names in the data file's header line, which
# bench/run.py defines (SCALE_COLUMNS).
#
# Needs gnuplot; on Debian: apt-get install -y gnuplot-nox
set -eu
data=${1:-docs/performance-scale.dat}
png=${2:-docs/performance.png}
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "plot.sh: gnuplot is missing; install it with: apt-get install -y gnuplot-nox" >&2
  exit 1
fi
[ -r "$data" ] || { echo "plot.sh: cannot read $data: run bench/run.py first" >&2; exit 1; }
names=$(head -n 1 "$data" | sed 's/^# //')
column() {
  n=$(echo "$names" | awk -v name="$1" '{ for (i = 1; i <= NF; i++) if ($i == name) { print i; exit } }')
  [ -n "$n" ] || { echo "plot.sh: $data has no column $1" >&2; exit 1; }
  echo "$n"
}
n=$(column n)
j=$(column jolly_s); jlo=$(column jolly_min_s); jhi=$(column jolly_max_s); jrss=$(column jolly_rss_kib)
s=$(column stdio_s); slo=$(column stdio_min_s); shi=$(column stdio_max_s); srss=$(column stdio_rss_kib)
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
plot "$data" using $n:$j:$jlo:$jhi with yerrorlines lw 2 pt 7 title "jolly", \
     "$data" using $n:$s:$slo:$shi with yerrorlines lw 2 pt 5 title "baseline (std::cin, std::set)"
set ylabel "peak RSS (MiB)"
set title "peak memory"
plot "$data" using $n:(\$$jrss/1024) with linespoints lw 2 pt 7 title "jolly", \
     "$data" using $n:(\$$srss/1024) with linespoints lw 2 pt 5 title "baseline (std::cin, std::set)"
unset multiplot
GNUPLOT
echo "plot.sh: wrote $png"
