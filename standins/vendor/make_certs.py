#!/usr/bin/env python3
"""Makes a certificate authority and a server certificate for 127.0.0.1 and localhost in a
folder, with openssl, for the vendor stand-in's TLS mode (server.py --tls DIR):

    DIR/ca.pem        the authority's certificate: what a client trusts (TW_CA_FILE)
    DIR/server.pem    the server's certificate, signed by the authority
    DIR/server.key    its key

A folder that already holds all three is left as it is (several servers may share it). Prints
the path of ca.pem.

    python3 standins/vendor/make_certs.py DIR
"""

import fcntl
import os
import subprocess
import sys
import tempfile

FILES = ("ca.pem", "server.pem", "server.key")


def run(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(folder):
    """The folder's certificates, made when any of them is missing; gives the path of ca.pem."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all(os.path.isfile(os.path.join(folder, f)) for f in FILES):
            return os.path.join(folder, "ca.pem")
        with tempfile.TemporaryDirectory(dir=folder) as tmp:
            ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
            run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
                "-subj", "/CN=Tarnwick stand-in CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=tmp)
            run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=tmp)
            with open(os.path.join(tmp, "ext.cnf"), "w") as f:
                f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
            run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "server.pem", "-days", "825", "-extfile", "ext.cnf", cwd=tmp)
            # The authority last: a folder with ca.pem holds the certificate it signed.
            for name in ("server.key", "server.pem", "ca.pem"):
                os.replace(os.path.join(tmp, name), os.path.join(folder, name))
        return os.path.join(folder, "ca.pem")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(make(sys.argv[1]))
