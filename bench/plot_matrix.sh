#!/bin/sh
# Draws the shape matrix that bench/run.py wrote: ns per value per shape for
# each jolly build (a line per kernel, and its older build dashed where
# run.py timed one), beside the write floor, the plain std::cin + std::set
# program and the skilled peer (bench/skilled_peer.cpp); log-scale y, the
# shapes grouped by kind and ordered by case size.
#
#   bench/plot_matrix.sh [DATA] [PNG]  (defaults: docs/performance-matrix.dat, docs/performance-matrix.png)
#
# The columns are found by the names in the data file's header line, which
# bench/run.py defines (MATRIX_COLUMNS): x, kind, size, floor_ns, plain_ns,
# peer_ns, and KERNEL:ns and KERNEL:old_ns for each kernel.
#
# Needs gnuplot; on Debian: apt-get install -y gnuplot-nox
set -eu
data=${1:-docs/performance-matrix.dat}
png=${2:-docs/performance-matrix.png}
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "plot_matrix.sh: gnuplot is missing; install it with: apt-get install -y gnuplot-nox" >&2
  exit 1
fi
[ -r "$data" ] || { echo "plot_matrix.sh: cannot read $data: run bench/run.py first" >&2; exit 1; }
# The header line: "# name name ...".
names=$(head -n 1 "$data" | sed 's/^# //')
column() {
  n=$(echo "$names" | awk -v name="$1" '{ for (i = 1; i <= NF; i++) if ($i == name) { print i; exit } }')
  [ -n "$n" ] || { echo "plot_matrix.sh: $data has no column $1" >&2; exit 1; }
  echo "$n"
}
x=$(column x); kind=$(column kind); size=$(column size)
floor=$(column floor_ns); plain=$(column plain_ns); peer=$(column peer_ns)
kernels=$(echo "$names" | tr ' ' '\n' | sed -n 's/:ns$//p')
[ -n "$kernels" ] || { echo "plot_matrix.sh: $data has no KERNEL:ns column" >&2; exit 1; }
# What is drawn, "column|title|style" a line, and every column of them for the range.
lines="$plain|plain (std::cin, std::set)|lw 2 pt 5
$peer|skilled peer|lw 2 pt 11
$floor|write floor|lw 2 pt 13 dt 3 lc rgb \"gray50\""
for k in $kernels; do
  lines="$lines
$(column "$k:ns")|jolly, $k|lw 2 pt 7"
  old=$(column "$k:old_ns")
  if awk -v c="$old" '!/^#/ && NF && $c != "NaN" && $c != "nan" { found = 1 } END { exit !found }' "$data"; then
    lines="$lines
$old|jolly before, $k|lw 2 pt 9 dt 2"
  fi
done
cols=$(echo "$lines" | cut -d'|' -f1 | tr '\n' ' ')
mkdir -p "$(dirname "$png")"
# One label per kind, centred over its shapes.
labels=$(awk -v xc="$x" -v kc="$kind" '!/^#/ && NF { if (!($kc in lo)) { lo[$kc] = $xc; order[++k] = $kc } hi[$kc] = $xc }
  END { for (i = 1; i <= k; i++) printf "set label \"%s\" at %g, graph 0.96 center\n", order[i], (lo[order[i]] + hi[order[i]]) / 2 }' "$data")
last=$(awk -v xc="$x" '!/^#/ && NF { v = $xc } END { print v + 1.5 }' "$data")
# y from half the least to eight times the largest figure, room for the labels.
yrange=$(awk -v cols="$cols" 'BEGIN { n = split(cols, c, " ") }
  !/^#/ && NF { for (j = 1; j <= n; j++) { v = $(c[j]); if (v == v + 0 && v > 0) { if (lo == "" || v < lo) lo = v; if (v > hi) hi = v } } }
  END { printf "[%g:%g]", lo / 2, hi * 8 }' "$data")
plot=$(echo "$lines" | awk -F'|' -v data="$data" -v xc="$x" -v sc="$size" '
  { printf "%s\"%s\" using %s:%s%s with linespoints %s title \"%s\"", (NR > 1 ? ", \\\n     " : ""), data, xc, $1,
           (NR == 1 ? ":xtic(" sc ")" : ""), $3, $2 }')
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
plot $plot
GNUPLOT
echo "plot_matrix.sh: wrote $png"
