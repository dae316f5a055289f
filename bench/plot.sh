#!/usr/bin/env bash
# Draws the bench's figures as SVG with gnuplot: each data file <name>.dat of the data folder
# becomes <name>.svg in the picture folder. A data file is
#   # title: the plot's title
#   # x: the x axis's label
#   # y: the y axis's label
#   # log: x, y or xy, the axes drawn on a log scale (optional)
#   first column's title,series title,series title...
#   x,y,y...
# with commas between the cells: the first column is the x axis, each other a series titled by
# its header; an empty cell is a point not measured. Titles hold no comma.
# The bench scripts write such files into the folder that FIGURES names.
# Usage: bash bench/plot.sh [data_folder [picture_folder]]   (bench/figures, docs/figures)
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
data=${1:-$tree/bench/figures}
pictures=${2:-$tree/docs/figures}
if ! command -v gnuplot >/dev/null; then
    echo "plot.sh: needs gnuplot (apt-get install gnuplot-nox)" >&2
    exit 1
fi
shopt -s nullglob
files=("$data"/*.dat)
if [ ${#files[@]} -eq 0 ]; then
    echo "plot.sh: no data files (*.dat) in $data" >&2
    exit 1
fi
mkdir -p "$pictures"

# The value of the comment line "# key: value" of a data file, or empty.
setting() {
    sed -n "s/^# $2: *//p" "$1" | head -1
}

# A text as a gnuplot string in single quotes, where a quote is written twice.
quoted() {
    printf "'%s'" "${1//\'/\'\'}"
}

for file in "${files[@]}"; do
    name=$(basename "$file" .dat)
    header=$(grep -v '^#' "$file" | head -1)
    IFS=, read -r -a columns <<<"$header"
    if [ ${#columns[@]} -lt 2 ]; then
        echo "plot.sh: $file: its header names no series" >&2
        exit 1
    fi
    log=$(setting "$file" log)
    case $log in
    "" | x | y | xy) ;;
    *)
        echo "plot.sh: $file: log is x, y or xy, not \"$log\"" >&2
        exit 1
        ;;
    esac
    # Written to a file of the picture folder and then moved, so that a failed drawing leaves
    # the old picture.
    if ! {
        echo "set terminal svg size 800,500 noenhanced font 'sans,12' background rgb 'white'"
        echo "set output $(quoted "$pictures/.$name.svg")"
        echo "set datafile separator comma"
        echo "set title $(quoted "$(setting "$file" title)")"
        echo "set xlabel $(quoted "$(setting "$file" x)")"
        echo "set ylabel $(quoted "$(setting "$file" y)")"
        [ -z "$log" ] || echo "set logscale $log"
        echo "set grid"
        echo "set key outside right top"
        echo "plot for [i=2:${#columns[@]}] $(quoted "$file") using 1:i with linespoints" \
            "pointsize 1 title columnheader(i)"
    } | gnuplot; then
        rm -f "$pictures/.$name.svg"
        echo "plot.sh: $file: gnuplot could not draw it" >&2
        exit 1
    fi
    mv -f "$pictures/.$name.svg" "$pictures/$name.svg"
    echo "$pictures/$name.svg"
done
