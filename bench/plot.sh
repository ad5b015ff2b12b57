#!/bin/sh
# Draws bench/run.py's figures from the data files in DIR (default docs/), the
# run's release and commit in each title (needs gnuplot-nox):
#
#   bench/plot.sh [DIR]
#
# performance.png, the scale series: time and peak RSS against n, log-log,
# jolly and the plain std::cin + std::set program; performance-matrix.png: ns
# per value per shape, a line per kernel, its older build dashed over it, the
# write floor, the plain program and the skilled peer, shapes by kind and size.
set -eu
dir=${1:-docs}
command -v gnuplot > /dev/null 2>&1 || { echo "plot.sh: gnuplot is missing (apt-get install -y gnuplot-nox)" >&2; exit 1; }
use() {  # the data file the helpers below read
  data=$dir/$1
  [ -r "$data" ] || { echo "plot.sh: cannot read $data: run bench/run.py first" >&2; exit 1; }
  names=$(head -n 1 "$data" | sed 's/^# //')
  release=$(meta version | grep -E '^[0-9.]+$' || echo "(release not recorded)")
}
column() {
  n=$(echo "$names" | awk -v name="$1" '{ for (i = 1; i <= NF; i++) if ($i == name) { print i; exit } }')
  [ -n "$n" ] || { echo "plot.sh: $data has no column $1" >&2; exit 1; }
  echo "$n"
}
meta() { sed -n "s/^# $1: //p" "$data" | head -n 1; }

use performance-scale.dat
plain_rounds=$(meta rounds | sed -n 's/.*the plain program \([0-9]*\).*/\1/p')
n=$(column n)
j=$(column jolly_s); jlo=$(column jolly_min_s); jhi=$(column jolly_max_s); jrss=$(column jolly_rss_kib)
s=$(column stdio_s); slo=$(column stdio_min_s); shi=$(column stdio_max_s); srss=$(column stdio_rss_kib)
jolly="lw 2 pt 7 lc rgb \"#0060c0\"" plain="lw 2 dt 2 pt 5 lc rgb \"#e06000\""
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,520 font ",11"
set output "$dir/performance.png"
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
echo "plot.sh: wrote $dir/performance.png"

use performance-matrix.dat
x=$(column x); kind=$(column kind); size=$(column size)
kernels=$(echo "$names" | tr ' ' '\n' | sed -n 's/:ns$//p')
[ -n "$kernels" ] || { echo "plot.sh: $data has no KERNEL:ns column" >&2; exit 1; }
# What is drawn, "column|title|style" a line: the baselines, the new builds, then the older ones on top.
new="" old="" i=0
for k in $kernels; do
  i=$((i + 1))
  new="$new
$(column "$k:ns")|jolly, $k|lw 2 pt 7 ps 1 lc rgb \"$(echo '#0060c0 #008040 #202020 #8000a0' | cut -d' ' -f$i)\""
  c=$(column "$k:old_ns")
  if awk -v c="$c" '!/^#/ && NF && $c != "NaN" && $c != "nan" { found = 1 } END { exit !found }' "$data"; then
    older=$(meta builds | sed -n "s/.*before-$k=[^;(]*(\([0-9.]*\)).*/\1/p")
    old="$old
$c|older build ${older:-(release not recorded)}, $k|lw 2 dt 2 pt 6 ps 1.4 lc rgb \"$(echo '#e06000 #d00000 #c09000 #e000a0' | cut -d' ' -f$i)\""
  fi
done
lines="$(column plain_ns)|plain (std::cin, std::set)|lw 2 pt 5 lc rgb \"#a0a0a0\"
$(column peer_ns)|skilled peer|lw 2 pt 11 lc rgb \"#60a0a0\"
$(column floor_ns)|write floor|lw 2 pt 13 dt 3 lc rgb \"gray50\"$new$old"
cols=$(echo "$lines" | cut -d'|' -f1 | tr '\n' ' ')
# One label per kind, centred over its shapes, above the lines.
labels=$(awk -v xc="$x" -v kc="$kind" '!/^#/ && NF { if (!($kc in lo)) { lo[$kc] = $xc; order[++k] = $kc } hi[$kc] = $xc }
  END { for (i = 1; i <= k; i++) printf "set label \"%s\" at %g, graph 0.97 center\n", order[i], (lo[order[i]] + hi[order[i]]) / 2 }' "$data")
last=$(awk -v xc="$x" '!/^#/ && NF { v = $xc } END { print v + 2 }' "$data")
yrange=$(awk -v cols="$cols" 'BEGIN { n = split(cols, c, " ") }
  !/^#/ && NF { for (j = 1; j <= n; j++) { v = $(c[j]); if (v == v + 0 && v > 0) { if (lo == "" || v < lo) lo = v; if (v > hi) hi = v } } }
  END { printf "[%g:%g]", lo / 2, hi * 8 }' "$data")
plot=$(echo "$lines" | awk -F'|' -v data="$data" -v xc="$x" -v sc="$size" '
  { printf "%s\"%s\" using %s:%s%s with linespoints %s title \"%s\"", (NR > 1 ? ", \\\n     " : ""), data, xc, $1,
           (NR == 1 ? ":xtic(" sc ")" : ""), $3, $2 }')
gnuplot <<GNUPLOT
set terminal pngcairo size 1600,640 font ",11"
set output "$dir/performance-matrix.png"
set title "jolly $release (commit $(meta commit), $(meta date)): ns per value, 10 million values per shape (medians)\n$(meta processor)" noenhanced
set logscale y
set format y "10^{%L}"
set xrange [-1:$last]
set yrange $yrange
set xtics rotate by 90 right nomirror font ",10"
set xlabel "case size n, by kind of shape"
set ylabel "ns per value"
set grid ytics
set key outside right top
$labels
plot $plot
GNUPLOT
echo "plot.sh: wrote $dir/performance-matrix.png"
