"""The vendor stand-in (standins/vendor/server.py) for a scenario: started in its TLS mode, its
scenario file rewritten whole, its request log read by path.

    v = VendorStandin(tmp)            # v.url (plain), v.tls_url (https), v.ca (TW_CA_FILE)
    v.scenario({"routes": {"/api_get_plugins.php": {"status": 404}}})
    v.requests("/api_my_plugins.php")  # the logged requests of that path, oldest first
    v.stop()
"""
import json
import os
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class VendorStandin:
    def __init__(self, tmp, args=()):
        self.dir = os.path.join(tmp, "vendor")
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, "requests.log")
        self.scenario_path = os.path.join(self.dir, "scenario.json")
        self.scenario({})
        port_file = os.path.join(self.dir, "port")
        tls_file = os.path.join(self.dir, "tls_port")
        self.ca = os.path.join(self.dir, "tls", "ca.pem")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "standins", "vendor", "server.py"), "--port-file", port_file,
             "--tls", os.path.join(self.dir, "tls"), "--tls-port-file", tls_file, "--scenario", self.scenario_path,
             "--log", self.log, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 30
        while not (os.path.exists(port_file) and os.path.getsize(port_file)):
            if time.monotonic() > end or self.proc.poll() is not None:
                raise AssertionError("the vendor stand-in did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.url = "http://127.0.0.1:" + f.read().strip()
        with open(tls_file) as f:
            self.tls_url = "https://127.0.0.1:" + f.read().strip()

    def scenario(self, sc):
        tmp = self.scenario_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(sc, f)
        os.replace(tmp, self.scenario_path)

    def requests(self, path):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [r for r in map(json.loads, f) if r["path"] == path]

    def stop(self):
        self.proc.kill()
        self.proc.wait()
