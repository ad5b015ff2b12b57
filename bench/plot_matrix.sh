#!/bin/sh
# Draws the shape matrix that bench/run.py wrote: ns per value for jolly, the
# plain std::cin + std::set program, the skilled peer (bench/skilled_peer.cpp)
# and the write floor, per shape, log-scale
# y, the shapes grouped by kind and ordered by case size (and an older jolly,
# where run.py had --before).
#
#   bench/plot_matrix.sh [DATA] [PNG]  (defaults: build/bench-matrix.dat, docs/performance-matrix.png)
#
# The data file: a comment line naming the columns, then one line per shape,
# a blank line between kinds:
#   1 x         position on the x axis (a gap of one between kinds)
#   2 kind      random, zigzag, nearly, early, mixedws
#   3 size      case size as in the shape's name (2, 513, 1e3, ...)
#   4 n         case size
#   5 values    values in the input, counts not included
#   6-9         ns per value: jolly, write floor, plain program, older jolly
#               (NaN without --before); each the median time / values
#   10-13       the median times in seconds, in the same order
#   14          jolly's median peak RSS in KiB
#   15-16       the skilled peer: ns per value, median seconds
#
# Needs gnuplot; on Debian: apt-get install -y gnuplot-nox
set -eu
data=${1:-build/bench-matrix.dat}
png=${2:-docs/performance-matrix.png}
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "plot_matrix.sh: gnuplot is missing; install it with: apt-get install -y gnuplot-nox" >&2
  exit 1
fi
[ -r "$data" ] || { echo "plot_matrix.sh: cannot read $data: run bench/run.py first" >&2; exit 1; }
mkdir -p "$(dirname "$png")"
# One label per kind, centred over its shapes.
labels=$(awk '!/^#/ && NF { if (!($2 in lo)) { lo[$2] = $1; order[++k] = $2 } hi[$2] = $1 }
  END { for (i = 1; i <= k; i++) printf "set label \"%s\" at %g, graph 0.96 center\n", order[i], (lo[order[i]] + hi[order[i]]) / 2 }' "$data")
last=$(awk '!/^#/ && NF { x = $1 } END { print x + 1.5 }' "$data")
# y from half the least to eight times the largest figure, room for the labels.
yrange=$(awk '!/^#/ && NF { for (i = 6; i <= 15; i++) if ((i <= 9 || i == 15) && $i == $i + 0 && $i > 0) {
    if (lo == "" || $i < lo) lo = $i; if ($i > hi) hi = $i } }
  END { printf "[%g:%g]", lo / 2, hi * 8 }' "$data")
before=""
if awk '!/^#/ && NF && $9 != "NaN" && $9 != "nan" { found = 1 } END { exit !found }' "$data"; then
  before=", \"$data\" using 1:9 with linespoints lw 2 pt 9 dt 2 title \"jolly before\""
fi
gnuplot <<GNUPLOT
set terminal pngcairo size 1400,560 font ",11"
set output "$png"
set title "ns per value, 10^7 values per shape (medians); shapes by kind and case size n"
set logscale y
set format y "10^{%L}"
set xrange [-1:$last]
set yrange $yrange
set xtics rotate by -45 nomirror
set xlabel "case size n"
set ylabel "ns per value"
set grid ytics
set key outside right top
$labels
plot "$data" using 1:8:xtic(3) with linespoints lw 2 pt 5 title "plain (std::cin, std::set)", \
     "$data" using 1:15 with linespoints lw 2 pt 11 title "skilled peer", \
     "$data" using 1:6 with linespoints lw 2 pt 7 title "jolly", \
     "$data" using 1:7 with linespoints lw 2 pt 13 title "write floor"$before
GNUPLOT
echo "plot_matrix.sh: wrote $png"
