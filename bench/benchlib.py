"""What the python benches share: a run's temporary folder and the processes it started (all ended
on the way out), the tools stand-in on loopback, timing into a list of samples.

    with Run("tw-bench-x-") as run:
        tools, base = run.tools(release)      # the tools stand-in serving a release folder
        prog = run.own(Program(binary, env))  # killed on the way out unless it quit already
        timed(samples, prog.call, "cmd", {})
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(REPO, "standins", "tools")
sys.path.insert(0, os.path.join(REPO, "tests", "support"))


def arg(i, default):
    """The i-th command-line argument as a number, or the default."""
    return int(sys.argv[i]) if len(sys.argv) > i else default


def timed(samples, fn, *args, **kwargs):
    """Calls fn, appends its seconds to samples and gives back what it returned."""
    t = time.perf_counter()
    r = fn(*args, **kwargs)
    samples.append(time.perf_counter() - t)
    return r


def proc_status(pid, key):
    """A size field of /proc/<pid>/status (VmRSS, VmHWM …) in MB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def wait_port(path, proc, what, timeout=60):
    """The port a stand-in wrote into path once it listens."""
    end = time.monotonic() + timeout
    while not (os.path.exists(path) and os.path.getsize(path)):
        if time.monotonic() > end or proc.poll() is not None:
            raise SystemExit(f"{what} did not start")
        time.sleep(0.02)
    with open(path) as f:
        return f.read().strip()


def _end(p):
    if hasattr(p, "stop"):
        p.stop()
    else:
        p.kill()
        if isinstance(p, subprocess.Popen):
            p.wait()


class Run:
    def __init__(self, prefix):
        self.prefix = prefix
        self.procs = []

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix=self.prefix)
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            _end(p)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def own(self, proc):
        """Ends proc (a Popen, a stdio Program or a stand-in with stop()) when the run ends."""
        self.procs.append(proc)
        return proc

    def end(self, proc):
        """Ends one owned process early."""
        self.procs.remove(proc)
        _end(proc)

    def tools(self, release, port_file=None):
        """The tools stand-in serving release; the process and its base address."""
        port_file = port_file or os.path.join(self.tmp, "port")
        proc = self.own(subprocess.Popen(
            [sys.executable, os.path.join(TOOLS, "server.py"), "--release", release, "--port-file", port_file],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return proc, "http://127.0.0.1:" + wait_port(port_file, proc, "the tools stand-in")
