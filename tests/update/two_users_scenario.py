"""The update folder against another local user, through --stdio with the vendor stand-in.

Two accounts: the user who updates and another one. The other user's link at the update folder's
name in the shared temporary folder (pointing into the user's Documents) is left alone: the
installer is written, checked and started in the user's own folder, and nothing of the link's
target is written, read or removed. With the user's run folder set to a shared folder or to the
other user's, the update goes to the user's private folder under the cache folder, as without a
run folder: what the other user put there is left alone and their file never runs as the user.

Run as root it makes the two accounts (and removes them at the end); otherwise it is skipped.

    python3 tests/update/two_users_scenario.py <program>
"""
import json
import os
import pwd
import secrets
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
VENDOR = os.path.join(HERE, "..", "..", "standins", "vendor")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from stdio_driver import Program, fresh_env  # noqa: E402
from stdio_scenario import check, reply, wait_for  # noqa: E402

SETUP = "Tarnwick Corvel Setup "


def snapshot(folder):
    """Every name below the folder with its bytes (links as their targets)."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            path = os.path.join(root, n)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


def as_user(name, *cmd):
    subprocess.run(list(cmd), check=True, user=name, group="users", extra_groups=[])


def main():
    if os.geteuid() != 0:
        print("skipped: the two-user check makes its two accounts, which needs root")
        return 77
    binary = os.path.abspath(sys.argv[1])
    tag = secrets.token_hex(3)
    user, other = f"twu{tag}", f"two{tag}"
    made = []
    base = tempfile.mkdtemp(prefix="tw-two-users-", dir="/tmp")
    os.chmod(base, 0o755)
    server = None
    progs = []
    try:
        for name in (user, other):
            subprocess.run(["useradd", "-M", "-N", "-g", "users", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name],
                           check=True)
            made.append(name)
        uid = pwd.getpwnam(user).pw_uid

        # The vendor: version 1.0.28, signed at test time.
        updates = os.path.join(base, "updates")
        subprocess.run([sys.executable, os.path.join(VENDOR, "make_update.py"), updates, "--version", "1.0.28",
                        "--keys", os.path.join(base, "keys")], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(updates, "pubkey.b64")) as f:
            key = f.read()
        server = subprocess.Popen([sys.executable, os.path.join(VENDOR, "server.py"), "--port-file",
                                   os.path.join(base, "port"), "--updates", updates], stdout=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(os.path.join(base, "port")), "the stand-in's port")
        with open(os.path.join(base, "port")) as f:
            vendor = "http://127.0.0.1:" + f.read()

        # A shared temporary folder, as /tmp is; the user's home with a Documents folder.
        shared = os.path.join(base, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        home = os.path.join(base, "home")
        env = fresh_env(home)
        docs = os.path.join(home, "Documents")
        os.makedirs(docs)
        for name, text in ((SETUP + "1.0.1", "an old file of the user's"), ("error.txt", "the user's own notes"),
                           ("notes.txt", "keep me")):
            with open(os.path.join(docs, name), "w") as f:
                f.write(text)
        subprocess.run(["chown", "-R", f"{user}:users", home], check=True)
        os.chmod(home, 0o711)  # the other user may name paths inside it, not list or read them
        before = snapshot(docs)

        # The other user's file that would record whom it ran as.
        theirs = os.path.join(base, "theirs")
        os.mkdir(theirs)
        os.chmod(theirs, 0o777)
        ran_as = os.path.join(theirs, "ran-as")
        os.makedirs(os.path.join(theirs, "TarnwickCorvelUpdate"))
        os.chmod(os.path.join(theirs, "TarnwickCorvelUpdate"), 0o777)
        planted = os.path.join(theirs, "TarnwickCorvelUpdate", SETUP + "1.0.28")
        with open(planted, "w") as f:
            f.write(f"#!/bin/sh\nid -u >> {ran_as}\n")
        os.chmod(planted, 0o777)
        subprocess.run(["chown", "-R", f"{other}:users", theirs], check=True)

        # The other user's link at the update folder's name in the shared folder, into Documents.
        as_user(other, "ln", "-s", docs, os.path.join(shared, "TarnwickCorvelUpdate"))

        env.update({"TW_VENDOR_URL": vendor, "TW_UPDATE_PUBKEY": key, "TMPDIR": shared, "XDG_RUNTIME_DIR": ""})

        def start(e):
            p = Program(binary, e, user=user, group="users", extra_groups=[])
            progs.append(p)
            return p

        # --- the shared folder's link is passed by: the installer lies in the user's own folder.
        p = start(env)
        check(reply(p, "upd_prefetch") == ("ok", "1.0.28"), "prefetch")
        own = os.path.join(home, ".cache", "tarnwick-corvel", "TarnwickCorvelUpdate")
        installer = os.path.join(own, SETUP + "1.0.28")
        st = os.lstat(installer)
        check(st.st_uid == uid and st.st_mode & 0o7777 == 0o700, oct(st.st_mode))
        for folder in (own, os.path.dirname(own)):
            st = os.lstat(folder)
            check(st.st_uid == uid and st.st_mode & 0o7777 == 0o700, (folder, oct(st.st_mode)))
        check(reply(p, "upd_last_error") == ("ok", None), "no message: the Documents' error.txt is not the installer's")
        check(snapshot(docs) == before, "nothing in the link's target was written, read away or removed")
        check(os.path.islink(os.path.join(shared, "TarnwickCorvelUpdate")), "the other user's link stays as it was")

        # The installation starts that file, as the user, and the program ends.
        check(reply(p, "upd_install", quiet=True) == ("ok", None), "install")
        check(p.proc.wait(30) == 0, "the program ends for its installer")
        ilog = os.path.join(own, "installer.log")
        wait_for(lambda: os.path.exists(ilog), "the installer's log in the user's own folder")
        with open(ilog) as f:
            first = json.loads(f.readline())
        check(first["args"][:2] == ["--update", "--dir"], first)
        wait_for(lambda: len(open(ilog).readlines()) == 2, "the installer's end")
        check(snapshot(docs) == before, "Documents as it was")

        # --- run folders that are not the user's own (a misconfigured XDG_RUNTIME_DIR): a shared
        # one holding the other user's link at the program's name, and the other user's own one
        # holding their folder with their file at the installer's name. The program passes both
        # by for its private folder under the cache folder, leaves what it met there as it was
        # and never runs the other user's file; the user's own run folder still serves.
        runs = os.path.join(base, "runs")
        os.mkdir(runs)
        os.chmod(runs, 0o1777)
        as_user(other, "ln", "-s", theirs, os.path.join(runs, "tarnwick-corvel"))
        others_run = os.path.join(base, "others-run")
        os.mkdir(others_run)
        shutil.copytree(theirs, os.path.join(others_run, "tarnwick-corvel"))
        os.chmod(os.path.join(others_run, "tarnwick-corvel"), 0o777)
        subprocess.run(["chown", "-R", f"{other}:users", others_run], check=True)
        os.chmod(others_run, 0o755)
        own_run = os.path.join(base, "own-run")
        os.mkdir(own_run, 0o700)
        os.chown(own_run, uid, -1)
        cache_own = os.path.join(home, ".cache", "tarnwick-corvel")
        cases = (
            ("a shared run folder", runs, cache_own),
            ("another user's run folder", others_run, cache_own),
            ("the user's own run folder", own_run, os.path.join(own_run, "tarnwick-corvel")),
        )
        for what, run_dir, top in cases:
            shutil.rmtree(os.path.join(home, ".cache"), ignore_errors=True)
            met = {d: snapshot(d) for d in (runs, others_run, theirs)}
            p = start(dict(env, XDG_RUNTIME_DIR=run_dir))
            check(reply(p, "upd_prefetch") == ("ok", "1.0.28"), f"{what}: prefetch")
            folder = os.path.join(top, "TarnwickCorvelUpdate")
            installer = os.path.join(folder, SETUP + "1.0.28")
            for path, mode in ((installer, 0o700), (folder, 0o700), (top, 0o700)):
                st = os.lstat(path)
                check(st.st_uid == uid and st.st_mode & 0o7777 == mode, (what, path, oct(st.st_mode)))
            check(reply(p, "upd_last_error") == ("ok", None), f"{what}: no message from the other user's folder")
            check(reply(p, "upd_install", quiet=True) == ("ok", None), f"{what}: install")
            check(p.proc.wait(30) == 0, f"{what}: the program ends for its installer")
            ilog = os.path.join(folder, "installer.log")
            wait_for(lambda: os.path.exists(ilog) and len(open(ilog).readlines()) == 2, f"{what}: the installer's end")
            for d, was in met.items():
                check(snapshot(d) == was, f"{what}: {d} as it was")
            check(not os.path.exists(ran_as), f"{what}: the other user's file never ran")
        check(os.path.islink(os.path.join(runs, "tarnwick-corvel")), "the other user's link stays")
        check(os.path.exists(planted), "and their file is left where it was")
    finally:
        for p in progs:
            p.kill()
        if server:
            server.kill()
        for name in made:
            # Forced: a process of the account that outlived a failed check must not keep it.
            subprocess.run(["userdel", "-f", name], check=False)
        shutil.rmtree(base, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
