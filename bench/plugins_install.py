"""install_plugin_from_url of a 200 MiB archive (four .drfx bundles) from the vendor stand-in's
https listener on loopback, against `curl -o` of the same archive followed by `unzip` of it into
a folder, in turns; the median of each and their ratio printed (ours / the peer's time).

    python3 bench/plugins_install.py build/tarnwick-corvel [MiB] [rounds]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from stdio_driver import Program, fresh_env  # noqa: E402
from vendor_standin import VendorStandin  # noqa: E402

BUNDLES = 4


def make_archive(path, mib):
    # Bundles are archives themselves, so their bytes hardly compress: random bytes, deflated as a
    # packer would store them.
    part = mib * 1048576 // BUNDLES
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for i in range(BUNDLES):
            z.writestr(f"Pack/Bundle {i}.drfx", os.urandom(part))
        z.writestr("readme.txt", b"Bench pack\n")
    return os.path.getsize(path)


def main(binary, mib, rounds):
    tmp = tempfile.mkdtemp(prefix="tw-plugins-bench-")
    v = p = None
    try:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        size = make_archive(os.path.join(served, "big.zip"), mib)
        v = VendorStandin(tmp, ["--plugins", served])
        env = fresh_env(os.path.join(tmp, "home"))
        env.update(TW_VENDOR_URL=v.url, TW_CA_FILE=v.ca)
        subprocess.run([os.path.join(REPO, "standins", "editor", "bin", "install")], env=env, check=True)
        templates = os.path.join(env["XDG_DATA_HOME"], "DaVinciResolve", "Fusion", "Templates")
        url = v.tls_url + "/plugins/files/big.zip"
        p = Program(binary, env)
        peer_dir = os.path.join(tmp, "peer")
        ours, peer = [], []
        for _ in range(rounds):
            t = time.perf_counter()
            r = p.call("install_plugin_from_url", {"pluginId": 1, "version": "1", "archiveUrl": url}, timeout=300)
            ours.append(time.perf_counter() - t)
            assert r is None, r
            assert len([n for n in os.listdir(templates) if n.endswith(".drfx")]) == BUNDLES
            for n in os.listdir(templates):
                os.remove(os.path.join(templates, n))

            os.makedirs(peer_dir)
            t = time.perf_counter()
            subprocess.run(["curl", "-s", "--fail", "--cacert", v.ca, "-o", os.path.join(peer_dir, "big.zip"), url],
                           check=True)
            subprocess.run(["unzip", "-q", "-o", os.path.join(peer_dir, "big.zip"), "-d", os.path.join(peer_dir, "out")],
                           check=True)
            peer.append(time.perf_counter() - t)
            shutil.rmtree(peer_dir)
        a, b = statistics.median(ours), statistics.median(peer)
        print(f"{size / 1048576:.0f} MiB archive, {BUNDLES} bundles, https on loopback, median of {rounds} rounds")
        print(f"curl -o + unzip           {b * 1000:7.0f} ms")
        print(f"install_plugin_from_url   {a * 1000:7.0f} ms   ratio {a / b:.2f}x")
    finally:
        if p:
            p.kill()
        if v:
            v.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 200, int(sys.argv[3]) if len(sys.argv) > 3 else 5)
