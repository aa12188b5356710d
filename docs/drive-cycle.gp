# The drive cycle of the virtual vehicle 'drive', as kelvara-scan logged it:
#   kelvara-scan --cable sim:drive --format csv --p4 0 log 0C 0D --duration 30 \
#       --output docs/drive-cycle.csv
#   gnuplot docs/drive-cycle.gp
set terminal pngcairo size 800,400
set output "docs/drive-cycle.png"
set datafile separator ","
set key top left
set xlabel "time since the start of the log (s)"
set ylabel "engine speed (rpm)"
set y2label "vehicle speed (km/h)"
set ytics nomirror
set y2tics
set yrange [0:3200]
set y2range [0:80]
set grid
plot "docs/drive-cycle.csv" every ::1 using ($1/1000):(strcol(5) eq "Engine speed" ? $6 : NaN) \
         with linespoints pt 7 ps 0.4 title "engine speed", \
     "" every ::1 using ($1/1000):(strcol(5) eq "Vehicle speed" ? $6 : NaN) axes x1y2 \
         with linespoints pt 7 ps 0.4 title "vehicle speed"
