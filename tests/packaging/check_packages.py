#!/usr/bin/env python3
"""Checks of the packages a build made: each one as a user, the updater and Debian's tools see it.

    check_packages.py [CHECK...] --packages DIR [--version X.Y.Z]

CHECK is one of the functions below without its "check_" prefix; none runs them all. The version
is the one in the update package's name unless given. Prints what the tools said and a closing
"N passed, N failed" line; exits 1 when a check failed.
"""
import argparse
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

# Names at the top of the program folder that belong to the user or to a running update; a package
# that carries one would overwrite it (the updater refuses such a package).
USER_OWNED = re.compile(
    r"^(server_config\.json.*|update_history\.txt|_update_install\.(log|bat|vbs)|_update_setup\.log|"
    r"_update_done\.signal|_restart\.(log|bat|vbs|sh)|update_temp|manager_logs|server|steamcmd|backups)$",
    re.IGNORECASE)
THEME_SIZES = [16, 24, 32, 48, 64, 128, 256]
# The tags resources/linux/lintian-overrides keeps quiet.
LINTIAN_OVERRIDDEN = ["dir-or-file-in-opt"]
# What appstreamcli may still say, and why it stays.
APPSTREAM_ACCEPTED = {
    "cid-desktopapp-is-not-rdns":
        "the id is the program's name: a reverse domain name needs a domain of the project's own",
}


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


def run(command, **kwargs):
    """The command's exit code and its output (both streams), printed as it was."""
    print("$ " + " ".join(command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.stdout:
        print(result.stdout, end="" if result.stdout.endswith("\n") else "\n")
    print(f"(exit code {result.returncode})", flush=True)
    return result.returncode, result.stdout


def one_package(packages, pattern):
    found = sorted(name for name in os.listdir(packages) if re.fullmatch(pattern, name))
    expect(len(found) == 1, f"expected one package matching {pattern} in {packages}, found {found}")
    return os.path.join(packages, found[0])


class Packages:
    def __init__(self, folder, version):
        self.folder = folder
        self.version = version

    @property
    def update_zip(self):
        return one_package(self.folder, rf"orvane-{re.escape(self.version)}-linux-[^-]+-update\.zip")

    @property
    def tarball(self):
        return one_package(self.folder, rf"orvane-{re.escape(self.version)}-linux-[^-]+\.tar\.gz")

    @property
    def deb(self):
        return one_package(self.folder, rf"orvane_{re.escape(self.version)}_[a-z0-9]+\.deb")


def program_files(names):
    """The program folder's files as a package lists them, without the folder around them."""
    return {name for name in names if not name.endswith("/")}


def verify_folder_layout(files, where):
    expect("orvane" in files, f"{where}: no program `orvane` at the top")
    for resource in ["_internal/icon_256.png", "_internal/icon.ico"]:
        expect(resource in files, f"{where}: {resource} is missing")
    expect(any(name.startswith("_internal/assets/icons/") for name in files),
           f"{where}: no colour icons in _internal/assets/icons/")
    tops = {name.split("/")[0] for name in files}
    expect(tops == {"orvane", "_internal"}, f"{where}: the top holds {sorted(tops)}, not orvane and _internal")
    owned = sorted(top for top in tops if USER_OWNED.match(top))
    expect(not owned, f"{where}: carries what belongs to the user: {owned}")


def check_update_zip(packages):
    """The update package: exactly what the updater extracts over the program folder."""
    with zipfile.ZipFile(packages.update_zip) as archive:
        members = archive.infolist()
        names = [member.filename for member in members]
        for member in members:
            expect(not member.filename.startswith("/") and ".." not in member.filename.split("/"),
                   f"member outside the folder: {member.filename}")
            expect(not stat.S_ISLNK(member.external_attr >> 16), f"link in the package: {member.filename}")
        files = program_files(names)
        verify_folder_layout(files, os.path.basename(packages.update_zip))
        expect("_internal/system-install" not in files,
               "the update package carries the Debian package's marker")
        mode = archive.getinfo("orvane").external_attr >> 16
        expect(stat.S_IMODE(mode) == 0o755, f"orvane has mode {oct(stat.S_IMODE(mode))}, not 0755")
        program = archive.read("orvane")
    expect(program[:4] == b"\x7fELF", "orvane is not an ELF program")
    with tarfile.open(packages.tarball) as tarball:
        top = tarball.getnames()[0].split("/")[0]
        in_tarball = {name[len(top) + 1:] for name in tarball.getnames() if name.startswith(top + "/")
                      and tarball.getmember(name).isfile()}
        expect(in_tarball == files, f"the tar.gz and the update package differ: {sorted(in_tarball ^ files)}")
        expect(tarball.extractfile(f"{top}/orvane").read() == program,
               "the tar.gz's program is not the update package's")
    print(f"{len(files)} files: orvane and _internal/ at the top, as the updater extracts them")


def unpack_tarball(packages, into):
    with tarfile.open(packages.tarball) as tarball:
        names = tarball.getnames()
        top = os.path.basename(packages.tarball)[:-len(".tar.gz")]
        expect(all(name == top or name.startswith(top + "/") for name in names),
               f"the tar.gz does not unpack into one folder {top}/")
        tarball.extractall(into, filter="tar") if hasattr(tarfile, "data_filter") else tarball.extractall(into)
    return os.path.join(into, top)


def user_environment(home):
    env = {key: value for key, value in os.environ.items()
           if key not in ("XDG_CONFIG_HOME", "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "offscreen", "LANG": "C.UTF-8",
                "ORVANE_HEADLESS_DIALOGS": os.path.join(home, "dialogs.jsonl")})
    return env


def started(settings):
    """Whether a start has got as far as its last writes of the settings: the language, then the
    install root."""
    try:
        with open(settings, encoding="utf-8") as file:
            data = json.load(file)
    except (OSError, ValueError):
        return False
    return isinstance(data, dict) and "language" in data and bool(data.get("install_path"))


def run_until_settings(program, env, settings):
    """Starts the program, waits until its start has written the settings file, then ends it as a
    service manager would; the program's exit code."""
    process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            if started(settings):
                break
            time.sleep(0.1)
        expect(process.poll() is None, f"the program ended by itself with exit code {process.returncode}")
        expect(started(settings), f"no settings file {settings} after 30 s")
        process.send_signal(signal.SIGTERM)
        return process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()  # the program this check started
            process.wait()


def check_tarball_runs(packages):
    """The portable archive unpacks into a folder of its own, and its program runs from there."""
    with tempfile.TemporaryDirectory(prefix="orvane-package-check-") as work:
        folder = unpack_tarball(packages, work)
        program = os.path.join(folder, "orvane")
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = user_environment(home)
        code, output = run([program, "--version"], env=env, timeout=30)
        expect(code == 0 and output == f"Orvane v{packages.version}\n", "--version does not name this version")
        code, output = run([program, "--help"], env=env, timeout=30)
        expect(code == 0 and "--lang=" in output, "--help does not list the options")
        # A portable copy keeps its settings beside itself.
        code = run_until_settings(program, env, os.path.join(folder, "server_config.json"))
        expect(code == 0, f"the program ended with exit code {code} on SIGTERM")
        expect(not os.path.exists(os.path.join(home, ".config", "Orvane")), "a portable copy wrote into ~/.config")
        print("the unpacked program starts, keeps its settings beside itself and ends cleanly")


def deb_listing(deb):
    """Path (without the leading ".") to (mode text, owner, link target) of every member."""
    code, output = run(["dpkg-deb", "--contents", deb])
    expect(code == 0, "dpkg-deb cannot read the package")
    members = {}
    for line in output.splitlines():
        fields = line.split(None, 5)
        mode, owner, path = fields[0], fields[1], fields[5]
        target = None
        if " -> " in path:
            path, target = path.split(" -> ", 1)
        members[path.lstrip(".").rstrip("/") or "/"] = (mode, owner, target)
    return members


def check_deb_files(packages):
    """The Debian package: the program folder under /opt/orvane and the desktop's files in place."""
    members = deb_listing(packages.deb)
    with zipfile.ZipFile(packages.update_zip) as archive:
        program = program_files(archive.namelist())
    in_opt = {path[len("/opt/orvane/"):] for path, (mode, _, _) in members.items()
              if path.startswith("/opt/orvane/") and mode.startswith("-")}
    expect(in_opt == program | {"_internal/system-install"},
           f"/opt/orvane differs from the update package: {sorted(in_opt ^ (program | {'_internal/system-install'}))}")
    expected = {
        "/opt/orvane/orvane": "-rwxr-xr-x",
        "/usr/bin/orvane": "lrwxrwxrwx",
        "/usr/share/applications/orvane.desktop": "-rw-r--r--",
        "/usr/share/metainfo/orvane.metainfo.xml": "-rw-r--r--",
        "/usr/share/icons/hicolor/scalable/apps/orvane.svg": "-rw-r--r--",
        "/usr/share/man/man1/orvane.1.gz": "-rw-r--r--",
        "/usr/share/doc/orvane/copyright": "-rw-r--r--",
        "/usr/share/doc/orvane/changelog.gz": "-rw-r--r--",
        "/usr/share/lintian/overrides/orvane": "-rw-r--r--",
        "/usr/lib/systemd/user/orvane.service": "-rw-r--r--",
    }
    expected.update({f"/usr/share/icons/hicolor/{n}x{n}/apps/orvane.png": "-rw-r--r--" for n in THEME_SIZES})
    for path, mode in expected.items():
        expect(path in members, f"{path} is missing")
        expect(members[path][0] == mode, f"{path} has mode {members[path][0]}, not {mode}")
    expect(members["/usr/bin/orvane"][2] == "/opt/orvane/orvane", "/usr/bin/orvane does not lead to the program")
    owners = {owner for _, owner, _ in members.values()}
    expect(owners == {"root/root"}, f"owners other than root: {owners}")
    outside = sorted(path for path in members
                     if not re.match(r"^/($|opt($|/orvane)|usr($|/bin|/share|/lib($|/systemd($|/user))))", path))
    expect(not outside, f"files outside /opt/orvane and /usr: {outside}")

    code, output = run(["dpkg-deb", "--field", packages.deb, "Package", "Version", "Architecture", "Depends",
                        "Maintainer"])
    expect(code == 0, "no control fields")
    fields = dict(line.split(": ", 1) for line in output.splitlines() if ": " in line)
    expect(fields.get("Package") == "orvane", "Package is not orvane")
    expect(fields.get("Version") == packages.version, f"Version is not {packages.version}")
    for library in ["libc6", "libqt6widgets6"]:  # found by dpkg-shlibdeps
        expect(library in fields.get("Depends", ""), f"Depends lacks {library}")
    print(f"{len(members)} entries, all in place")


def extract_deb(packages, into):
    code, _ = run(["dpkg-deb", "--extract", packages.deb, into])
    expect(code == 0, "dpkg-deb cannot unpack the package")


def check_deb_program_keeps_data_in_home(packages):
    """The installed program never writes beside itself: its settings go to ~/.config/Orvane, also for
    root, who could write into /opt/orvane."""
    with tempfile.TemporaryDirectory(prefix="orvane-package-check-") as work:
        root = os.path.join(work, "root")
        extract_deb(packages, root)
        home = os.path.join(work, "home")
        os.makedirs(home)
        program_dir = os.path.join(root, "opt", "orvane")
        before = sorted(os.listdir(program_dir))
        code = run_until_settings(os.path.join(program_dir, "orvane"), user_environment(home),
                                  os.path.join(home, ".config", "Orvane", "server_config.json"))
        expect(code == 0, f"the program ended with exit code {code} on SIGTERM")
        expect(sorted(os.listdir(program_dir)) == before,
               f"the program wrote into its folder: {sorted(set(os.listdir(program_dir)) - set(before))}")
        print("settings in ~/.config/Orvane; nothing written beside the program")


def check_service_unit(packages):
    """The systemd user unit runs the installed program without a window, restarts it after a failure,
    leaves the dedicated server running when it stops, and gives the safe stop time; systemd reads it
    without a complaint."""
    with tempfile.TemporaryDirectory(prefix="orvane-package-check-") as work:
        extract_deb(packages, work)
        unit_file = os.path.join(work, "usr/lib/systemd/user/orvane.service")
        with open(unit_file, encoding="utf-8") as file:
            lines = set(file.read().splitlines())
        for line in ["Type=simple", "ExecStart=/usr/bin/orvane --headless", "Restart=on-failure",
                     "KillMode=process", "TimeoutStopSec=75", "WantedBy=default.target"]:
            expect(line in lines, f"the unit lacks {line}")
        if shutil.which("systemd-analyze"):
            # The program named in ExecStart must exist where the unit is read: the unpacked one.
            check = os.path.join(work, "orvane.service")
            with open(unit_file, encoding="utf-8") as source, open(check, "w", encoding="utf-8") as target:
                target.write(source.read().replace("ExecStart=/usr/bin/orvane",
                                                   "ExecStart=" + os.path.join(work, "opt/orvane/orvane")))
            code, output = run(["systemd-analyze", "verify", "--man=no", check])
            expect(code == 0 and not output.strip(), f"systemd-analyze: {output}")


def lintian_tags(output):
    return [line for line in output.splitlines() if re.match(r"^[EWIPXNO]: ", line)]


def check_lintian(packages):
    """Debian's checker finds no error and no warning (overrides say why for each one we keep)."""
    code, output = run(["lintian", "--info", "--display-info", "--pedantic", "--fail-on", "error,warning",
                        packages.deb])
    failing = [tag for tag in lintian_tags(output) if tag[0] in "EW"]
    expect(code == 0 and not failing, f"lintian: {failing or output}")
    # What the overrides keep quiet, for the record (lintian fails any run that shows them).
    _, output = run(["lintian", "--show-overrides", "--tags", ",".join(LINTIAN_OVERRIDDEN),
                     packages.deb])


def check_desktop_entry(packages):
    """The menu entry validates: no error, no warning."""
    with tempfile.TemporaryDirectory(prefix="orvane-package-check-") as work:
        extract_deb(packages, work)
        code, output = run(["desktop-file-validate", os.path.join(work, "usr/share/applications/orvane.desktop")])
        problems = [line for line in output.splitlines() if "error:" in line or "warning:" in line]
        expect(code == 0 and not problems, f"desktop-file-validate: {problems or output}")


def check_appstream(packages):
    """The AppStream metadata validates without the network: no error, no warning."""
    with tempfile.TemporaryDirectory(prefix="orvane-package-check-") as work:
        extract_deb(packages, work)
        metainfo = os.path.join(work, "usr/share/metainfo/orvane.metainfo.xml")
        code, output = run(["appstreamcli", "validate", "--no-net", "--pedantic", "--explain", metainfo])
        found = [line for line in output.splitlines() if re.match(r"^[EW]: ", line)]
        accepted = [line for line in found if line.split()[2] in APPSTREAM_ACCEPTED]
        for line in accepted:
            print(f"accepted: {line}: {APPSTREAM_ACCEPTED[line.split()[2]]}")
        problems = [line for line in found if line not in accepted]
        expect(code in (0, 3) and not problems and (code == 0 or accepted), f"appstreamcli: {problems or output}")


def main():
    checks = {name[len("check_"):]: function for name, function in globals().items() if name.startswith("check_")}
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checks", nargs="*", metavar="CHECK", help=", ".join(sorted(checks)))
    parser.add_argument("--packages", required=True)
    parser.add_argument("--version")
    args = parser.parse_args()
    unknown = [name for name in args.checks if name not in checks]
    if unknown:
        parser.error(f"no such check: {', '.join(unknown)}")
    version = args.version
    if version is None:
        names = [name for name in os.listdir(args.packages) if name.endswith("-update.zip")]
        found = [re.match(r"^orvane-(\d+(?:\.\d+)*)-", name) for name in names]
        versions = sorted({match.group(1) for match in found if match})
        if len(versions) != 1:
            print(f"cannot tell the version from {names} in {args.packages}: give --version", file=sys.stderr)
            return 1
        version = versions[0]
    packages = Packages(args.packages, version)
    failed = []
    chosen = args.checks or list(checks)
    for name in chosen:
        print(f"=== {name}: {checks[name].__doc__.splitlines()[0]}", flush=True)
        try:
            checks[name](packages)
            print(f"--- passed {name}", flush=True)
        except (Failed, subprocess.SubprocessError, OSError, KeyError, zipfile.BadZipFile,
                tarfile.TarError) as error:
            failed.append(name)
            print(f"--- FAILED {name}: {error}", flush=True)
    if failed:
        print(f"failed: {', '.join(failed)}")
    print(f"{len(chosen) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
