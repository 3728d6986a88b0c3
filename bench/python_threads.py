"""Throughput of pxcolor calls from Python threads: a ThreadPoolExecutor of N
threads on N images (one library thread a call, threads=1), against one
thread on one image, for N from 1 up to the machine's cores. The binding lets
the GIL go while an operation runs, so N threads should reach 0.8 x N of one
thread's throughput. The same calls in N processes (no shared interpreter at
all) show what the machine itself gives at N: on a shared or virtual machine
that is often well below N, and threads against processes is then the
binding's own share. A benchmark, not a test:

    PYTHONPATH=<build>/python /usr/bin/python3 bench/python_threads.py [--size 2048x1536]
        [--operation change_saturation] [--rounds 4] [--max-threads N]
"""

import argparse
import os
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import pxcolor

# Settings of the operations worth timing; others run with their defaults.
PARAMS = {
    "change_saturation": {"change": 300},
    "change_hue": {"angle": 30},
    "contrast": {"change": 300},
    "hue_sat_int": {"hue": 3000},
    "invert": {},
}


def thread_counts(most):
    counts = [1]
    while counts[-1] * 2 < most:
        counts.append(counts[-1] * 2)
    if counts[-1] != most:
        counts.append(most)
    return counts


def timed(pool_threads, images, rounds, call):
    """Images a second with `pool_threads` threads, each image `rounds` times."""
    with ThreadPoolExecutor(pool_threads) as pool:
        list(pool.map(call, images))  # warm: the threads and their first allocations
        start = time.perf_counter()
        for _ in range(rounds):
            list(pool.map(call, images))
        elapsed = time.perf_counter() - start
    return len(images) * rounds / elapsed


# Each worker process makes its own image once; the calls then time only the
# operation, as the threads do.
_process_image = None


def _make_process_image(width, height):
    global _process_image
    _process_image = pxcolor.load("builtin:sample", size=(width, height)).array


def _process_call(operation_and_rounds):
    operation, rounds = operation_and_rounds
    function = getattr(pxcolor, operation)
    for _ in range(rounds):
        function(_process_image, threads=1, **PARAMS.get(operation, {}))


def timed_processes(processes, width, height, operation, rounds):
    """Images a second with `processes` worker processes, one image each."""
    with ProcessPoolExecutor(processes, initializer=_make_process_image, initargs=(width, height)) as pool:
        list(pool.map(_process_call, [(operation, 1)] * processes))  # warm
        start = time.perf_counter()
        list(pool.map(_process_call, [(operation, rounds)] * processes))
        elapsed = time.perf_counter() - start
    return processes * rounds / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="2048x1536", help="WIDTHxHEIGHT of each image")
    parser.add_argument("--operation", default="change_saturation", help="the pxcolor function timed")
    parser.add_argument("--rounds", type=int, default=4, help="calls a thread makes on its image")
    parser.add_argument("--max-threads", type=int, default=len(os.sched_getaffinity(0)),
                        help="most pool threads (default: the cores this process may use)")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    function = getattr(pxcolor, args.operation)
    params = PARAMS.get(args.operation, {})
    counts = thread_counts(args.max_threads)
    base = pxcolor.load("builtin:sample", size=(width, height)).array
    images = [base.copy() for _ in range(counts[-1])]

    def call(image):
        function(image, threads=1, **params)

    megapixels = width * height / 1e6
    single = timed(1, images[:1], args.rounds, call)
    print("pxcolor.%s on %dx%d images (%.1f MP), threads=1 a call, %d rounds" %
          (args.operation, width, height, megapixels, args.rounds))
    print()
    print("| N | thread images/s | MP/s | speed-up | goal (0.8 x N) | met | processes' speed-up | threads / processes |")
    print("| ---: | ---: | ---: | ---: | ---: | :---: | ---: | ---: |")
    single_process = timed_processes(1, width, height, args.operation, args.rounds)
    for n in counts:
        rate = single if n == 1 else timed(n, images[:n], args.rounds, call)
        speedup = rate / single
        goal = 0.8 * n
        process_speedup = (1.0 if n == 1 else
                           timed_processes(n, width, height, args.operation, args.rounds) / single_process)
        print("| %d | %.1f | %.0f | %.2f | %.1f | %s | %.2f | %.2f |" %
              (n, rate, rate * megapixels, speedup, goal, "yes" if speedup >= goal else "no", process_speedup,
               speedup / process_speedup))


if __name__ == "__main__":
    main()
