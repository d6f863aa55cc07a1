"""The Python package's DataFrame figures (scripts/bench python).

    /usr/bin/python3 bench/python_frame.py SDCDUMP DOCUMENT [REPEATS]

Side by side in one run, each in a fresh process, REPEATS times (default 5),
medians:
  - sdcdump DOCUMENT > CSV file (the conversion a user would otherwise start
    from): wall time and peak resident set;
  - sdcfilter.read_sdc(DOCUMENT, header=None) in a process that has already
    imported sdcfilter and pandas: the call's wall time, its peak resident
    set above what the process held before the call, and the DataFrame's own
    size (DataFrame.memory_usage(deep=True));
  - pandas.read_csv of sdcdump's CSV, for comparison: the same measures.
Prints one table in markdown, each time also against read_csv's. PYTHONPATH must let /usr/bin/python3 import the
package to be measured.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

CHILD = r"""
import sys, time
import pandas, sdcfilter
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
before = status("VmRSS")
t0 = time.perf_counter()
if sys.argv[1] == "sdc":
    df = sdcfilter.read_sdc(sys.argv[2], header=None)
else:
    df = pandas.read_csv(sys.argv[2], header=None)
seconds = time.perf_counter() - t0
print(seconds, status("VmHWM") - before, int(df.memory_usage(index=True, deep=True).sum()),
      df.shape[0], df.shape[1])
"""


def run_sdcdump(sdcdump, document, csv):
    with open(csv, "wb") as out:
        t0 = time.perf_counter()
        proc = subprocess.Popen([sdcdump, document], stdout=out)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - t0
    if status != 0:
        sys.exit(f"python_frame: {sdcdump} {document} failed ({status})")
    return seconds, usage.ru_maxrss * 1024


def run_child(kind, path):
    out = subprocess.run([sys.executable, "-c", CHILD, kind, path], check=True,
                         capture_output=True, text=True).stdout.split()
    seconds, peak, size, rows, cols = float(out[0]), int(out[1]), int(out[2]), int(out[3]), int(out[4])
    return seconds, peak, size, (rows, cols)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sdcdump, document = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) == 4 else 5
    csv = os.path.join(tempfile.mkdtemp(prefix="sdc-frame-"), "sheet.csv")
    dump, sdc, pcsv = [], [], []
    for _ in range(repeats):  # interleaved, so that a change of load hits all three
        dump.append(run_sdcdump(sdcdump, document, csv))
        sdc.append(run_child("sdc", document))
        pcsv.append(run_child("csv", csv))
    os.remove(csv)
    os.rmdir(os.path.dirname(csv))

    med = statistics.median
    mb = 1 << 20
    t_dump, rss_dump = med(s for s, _ in dump), med(r for _, r in dump)
    t_sdc, peak_sdc, size = med(x[0] for x in sdc), med(x[1] for x in sdc), sdc[0][2]
    t_csv, peak_csv = med(x[0] for x in pcsv), med(x[1] for x in pcsv)
    print(f"DataFrame: {sdc[0][3][0]} rows x {sdc[0][3][1]} columns, {size / mb:.1f} MB; "
          f"{repeats} runs, medians\n")
    print("| what | seconds | x sdcdump CSV | x read_csv | peak memory MB | x DataFrame |")
    print("|---|---:|---:|---:|---:|---:|")
    print(f"| sdcdump to CSV (whole process; peak RSS) | {t_dump:.3f} | 1.00 | {t_dump / t_csv:.2f} | "
          f"{rss_dump / mb:.0f} | {rss_dump / size:.2f} |")
    print(f"| sdcfilter.read_sdc (the call; peak RSS above the process before it) | {t_sdc:.3f} | "
          f"{t_sdc / t_dump:.2f} | {t_sdc / t_csv:.2f} | {peak_sdc / mb:.0f} | {peak_sdc / size:.2f} |")
    print(f"| pandas.read_csv of sdcdump's CSV (likewise) | {t_csv:.3f} | {t_csv / t_dump:.2f} | 1.00 | "
          f"{peak_csv / mb:.0f} | {peak_csv / size:.2f} |")


if __name__ == "__main__":
    main()
