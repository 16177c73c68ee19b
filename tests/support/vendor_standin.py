"""The vendor stand-in (standins/vendor/server.py) for a scenario: started in its TLS mode, its
scenario file rewritten whole, its request log read by path.

    v = VendorStandin(tmp)            # v.url (plain), v.tls_url (https), v.ca (TW_CA_FILE)
    v.scenario({"routes": {"/api_get_plugins.php": {"status": 404}}})
    v.requests("/api_my_plugins.php")  # the logged requests of that path, oldest first
    v.requests_of(paths)              # those of any of the paths
    v.stop()
    HANGING_CALLS                     # calls that each wait for the vendor until their time-out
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

    def requests_of(self, paths):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [r for r in map(json.loads, f) if r["path"] in paths]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# Calls of thirteen commands that each wait on the vendor until their own time-out (10 s and
# more) when it does not answer (the scenario {"delay_ms": 600000}): (command, arguments, the
# path each call asks once). The plugin store's and the update check's four first.
HANGING_CALLS = [
    ("upd_check", {}, "/updates/corvel_linux.json"),
    ("get_plugins", {}, "/api_get_plugins.php"),
    ("get_my_plugins", {"email": "a@example.com"}, "/api_my_plugins.php"),
    ("plugins_feed", {"lang": "ru"}, "/api_corvel_plugins.php"),
    ("account_api", {"action": "profile", "fields": {}}, "/api_app_account.php"),
    ("login_user", {"email": "a@example.com", "pass": "x"}, "/api_login.php"),
    ("send_feedback", {"topic": "t", "message": "m"}, "/api_main_feedback.php"),
    ("sync_sfx_cloud", {"email": "a@example.com"}, "/api_sync_sfx.php"),
    ("sync_presets_cloud", {"email": "a@example.com"}, "/api_sync_presets.php"),
    ("sync_metadata_cloud", {"email": "a@example.com"}, "/api_sync_metadata.php"),
    ("emoji_catalog", {}, "/api_corvel_emoji.php"),
    ("music_smart_search", {"mode": "smart", "q": "rock"}, "/api_cutfold_search.php"),
    ("footage_stock_search", {"q": "sea", "page": 1, "order": "popular"}, "/api_corvel_stock.php"),
]
