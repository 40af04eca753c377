#!/usr/bin/env python3
"""vireline-serial-sim-server when things go wrong around it: every COM port it made is gone
when it ends, whichever way its command ends and while a connection still holds a port, and a
lack of file descriptors is waited out instead of ending the server.

Usage: serial_sim_server_checks.py SERVER [--keep-descriptors]
(--keep-descriptors leaves out the lack of descriptors, for a server that cannot run without
them, such as a sanitized one.)
The script is also the command the server runs:
    serial_sim_server_checks.py --command CASE FOLDER GO_ON
where GO_ON is the descriptor of a pipe on which the checks tell the command to go on.
"""

import itertools
import os
import pathlib
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# Guards against a hang only; each case takes a fraction of a second.
GUARD_SECONDS = 120
PORT_VARIABLE = "VIRELINE_SERIAL_SIM_PORT"
SERVER_NOTE = "vireline-serial-sim-server: "
WAITING_FOR_DESCRIPTORS = SERVER_NOTE + "cannot take connections for now"

# How the command ends once it holds a COM port whose connection a process of its own keeps
# open past its end, and the server's exit code then.
ENDINGS = {
    "succeeds": 0,
    "fails": 3,
    "is killed": 128 + signal.SIGKILL,
    "is terminated through the server": 128 + signal.SIGTERM,
}


# --- The command the server runs.

def connect():
    return socket.create_connection(("127.0.0.1", int(os.environ[PORT_VARIABLE])), timeout=GUARD_SECONDS)


def port_name(client):
    """The port name the server sends first on a connection; "" when it sends none."""
    return client.makefile("r").readline().strip()


def take_port():
    client = connect()
    name = port_name(client)
    link = pathlib.Path(os.environ["WINEPREFIX"]) / "dosdevices" / name.lower()
    if not name.startswith("COM") or not link.is_symlink():
        sys.exit(f"the server made no COM port for the connection (it sent {name!r})")
    return client


def end(ending, folder):
    client = take_port()
    holder = subprocess.Popen([sys.executable, "-c", f"import time; time.sleep({GUARD_SECONDS})"],
                              pass_fds=[client.fileno()], start_new_session=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    (folder / "holder").write_text(str(holder.pid))
    if ending == "succeeds":
        os._exit(0)
    if ending == "fails":
        os._exit(3)
    if ending == "is killed":
        os.kill(os.getpid(), signal.SIGKILL)
    server = os.getppid()
    os.kill(server, signal.SIGTERM)
    # The server passes the request on, which ends this process; were the server to end
    # instead, this process would outlive it.
    while os.getppid() == server:
        time.sleep(0.05)
    sys.exit("the server ended without passing the termination request on")


def lack_descriptors(go_on):
    # The server may open no further file: the lowest free descriptor becomes its limit.
    server = os.getppid()
    in_use = {int(fd) for fd in os.listdir(f"/proc/{server}/fd")}
    lowest_free = next(fd for fd in itertools.count() if fd not in in_use)
    limits = resource.prlimit(server, resource.RLIMIT_NOFILE)
    resource.prlimit(server, resource.RLIMIT_NOFILE, (lowest_free, limits[1]))
    client = connect()
    # Until the server has said that it waits for descriptors, or has ended.
    while not select.select([go_on], [], [], 0.05)[0]:
        if os.getppid() != server:
            sys.exit("the server ended")
    resource.prlimit(server, resource.RLIMIT_NOFILE, limits)
    name = port_name(client)
    if not name:
        # The connection was taken while descriptors lacked, and no instrument could be made
        # for it; the server must take the next one.
        name = port_name(connect())
    if not name.startswith("COM"):
        sys.exit(f"the server served no connection once it had descriptors again (it sent {name!r})")


# --- The checks.

def run_server(server, case, folder):
    """Runs the server with this script as its command; the server's exit code and output.
    The command is told to go on once the server says something of its own: that it waits
    for descriptors, or that it can serve no more."""
    (folder / "prefix" / "dosdevices").mkdir(parents=True)
    environment = dict(os.environ, WINEPREFIX=str(folder / "prefix"))
    go_on, tell_go_on = os.pipe()
    process = subprocess.Popen([server, sys.executable, __file__, "--command", case, str(folder), str(go_on)],
                               env=environment, pass_fds=[go_on],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    os.close(go_on)
    guard = threading.Timer(GUARD_SECONDS, process.kill)
    guard.start()
    output = []
    try:
        for line in process.stderr:
            output.append(line)
            if line.startswith(SERVER_NOTE):
                os.write(tell_go_on, b"\n")
        return process.wait(), "".join(output)
    finally:
        guard.cancel()
        os.close(tell_go_on)
        # The process that kept the command's connection open.
        holder = folder / "holder"
        if holder.exists():
            os.kill(int(holder.read_text()), signal.SIGKILL)


def check(server, case, expected_code):
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        code, output = run_server(server, case, folder)
        failures = []
        if code != expected_code:
            failures.append(f"the server ended with {code}, not {expected_code}")
        if case == "lacks descriptors" and WAITING_FOR_DESCRIPTORS not in output:
            failures.append("the server never said that it waits for descriptors")
        left = sorted(link.name for link in (folder / "prefix" / "dosdevices").iterdir())
        if left:
            failures.append(f"the server left the COM ports {left}")
        if failures:
            print(f"When the command {case}: " + "; ".join(failures) + f"\n{output}")
        return not failures


def main(arguments):
    if arguments[:1] == ["--command"]:
        case, folder, go_on = arguments[1], pathlib.Path(arguments[2]), int(arguments[3])
        if case == "lacks descriptors":
            lack_descriptors(go_on)
        else:
            end(case, folder)
        return 0
    server = arguments[0]
    cases = list(ENDINGS.items())
    if "--keep-descriptors" not in arguments[1:]:
        cases.append(("lacks descriptors", 0))
    results = [check(server, case, code) for case, code in cases]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
