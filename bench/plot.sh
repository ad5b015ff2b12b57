#!/bin/sh
# Draws the scale series that bench/run.py wrote: wall time and peak RSS
# against the number of values, log-log, for jolly and the iostream baseline,
# the release and commit of the run in the title.
#
#   bench/plot.sh [DATA] [PNG]    (defaults: docs/performance-scale.dat, docs/performance.png)
#
# The columns are found by the names in the data file's header line. Needs
# gnuplot (apt-get install -y gnuplot-nox).
set -eu
data=${1:-docs/performance-scale.dat}
png=${2:-docs/performance.png}
command -v gnuplot > /dev/null 2>&1 || { echo "plot.sh: gnuplot is missing (apt-get install -y gnuplot-nox)" >&2; exit 1; }
[ -r "$data" ] || { echo "plot.sh: cannot read $data: run bench/run.py first" >&2; exit 1; }
names=$(head -n 1 "$data" | sed 's/^# //')
column() {
  n=$(echo "$names" | awk -v name="$1" '{ for (i = 1; i <= NF; i++) if ($i == name) { print i; exit } }')
  [ -n "$n" ] || { echo "plot.sh: $data has no column $1" >&2; exit 1; }
  echo "$n"
}
meta() { sed -n "s/^# $1: //p" "$data" | head -n 1; }
release=$(meta version | grep -E '^[0-9.]+$' || echo "(release not recorded)")
plain_rounds=$(meta rounds | sed -n 's/.*the plain program \([0-9]*\).*/\1/p')
n=$(column n)
j=$(column jolly_s); jlo=$(column jolly_min_s); jhi=$(column jolly_max_s); jrss=$(column jolly_rss_kib)
s=$(column stdio_s); slo=$(column stdio_min_s); shi=$(column stdio_max_s); srss=$(column stdio_rss_kib)
jolly="lw 2 pt 7 lc rgb \"#0060c0\"" plain="lw 2 dt 2 pt 5 lc rgb \"#e06000\""
mkdir -p "$(dirname "$png")"
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,520 font ",11"
set output "$png"
set multiplot layout 1,2 title "jolly $release (commit $(meta commit), $(meta date)) against std::cin + std::set + std::endl: one case of n values\n(medians of $(meta rounds | sed 's/ (.*//') rounds, the plain program's of its first ${plain_rounds:-?}; bars: min-max)"
set logscale xy
set xrange [500:2e8]
set format x "10^{%L}"
set xlabel "values in the case (n)"
set grid
set key top left
set ylabel "wall time (s)"
set title "time"
plot "$data" using $n:$j:$jlo:$jhi with yerrorlines $jolly title "jolly", \
     "$data" using $n:$s:$slo:$shi with yerrorlines $plain title "plain (std::cin, std::set)"
set ylabel "peak RSS (MiB)"
set title "peak memory"
plot "$data" using $n:(\$$jrss/1024) with linespoints $jolly title "jolly", \
     "$data" using $n:(\$$srss/1024) with linespoints $plain title "plain (std::cin, std::set)"
unset multiplot
GNUPLOT
echo "plot.sh: wrote $png"
