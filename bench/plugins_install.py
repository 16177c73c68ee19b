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
import zipfile

from benchlib import REPO, Run, arg, timed
from stdio_driver import Program, fresh_env
from vendor_standin import VendorStandin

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
    with Run("tw-plugins-bench-") as run:
        tmp = run.tmp
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        size = make_archive(os.path.join(served, "big.zip"), mib)
        v = run.own(VendorStandin(tmp, ["--plugins", served]))
        env = fresh_env(os.path.join(tmp, "home"))
        env.update(TW_VENDOR_URL=v.url, TW_CA_FILE=v.ca)
        subprocess.run([os.path.join(REPO, "standins", "editor", "bin", "install")], env=env, check=True)
        templates = os.path.join(env["XDG_DATA_HOME"], "DaVinciResolve", "Fusion", "Templates")
        url = v.tls_url + "/plugins/files/big.zip"
        p = run.own(Program(binary, env))
        peer_dir = os.path.join(tmp, "peer")
        ours, peer = [], []
        for _ in range(rounds):
            r = timed(ours, p.call, "install_plugin_from_url", {"pluginId": 1, "version": "1", "archiveUrl": url},
                      timeout=300)
            assert r is None, r
            assert len([n for n in os.listdir(templates) if n.endswith(".drfx")]) == BUNDLES
            for n in os.listdir(templates):
                os.remove(os.path.join(templates, n))

            os.makedirs(peer_dir)
            timed(peer, lambda: (
                subprocess.run(["curl", "-s", "--fail", "--cacert", v.ca, "-o", os.path.join(peer_dir, "big.zip"), url],
                               check=True),
                subprocess.run(["unzip", "-q", "-o", os.path.join(peer_dir, "big.zip"), "-d",
                                os.path.join(peer_dir, "out")], check=True)))
            shutil.rmtree(peer_dir)
        a, b = statistics.median(ours), statistics.median(peer)
        print(f"{size / 1048576:.0f} MiB archive, {BUNDLES} bundles, https on loopback, median of {rounds} rounds")
        print(f"curl -o + unzip           {b * 1000:7.0f} ms")
        print(f"install_plugin_from_url   {a * 1000:7.0f} ms   ratio {a / b:.2f}x")


if __name__ == "__main__":
    main(sys.argv[1], arg(2, 200), arg(3, 5))
