"""What the end-to-end scripts share: failure bookkeeping, free ports, and starting `zav run`."""
import os
import socket
import subprocess
import time
import urllib.request

ADMIN = "http://127.0.0.1:6510"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_zav(zav, workdir, ports, capture=True):
    """Starts `zav run` in `workdir` with the four edge ports (HTTP, WS, TCP, gRPC) and Enter for every
    other question, and waits until the admin API answers. Without `capture` its output is dropped."""
    answers = "".join(f"{p}\n" for p in ports) + "\n" * 5  # upstream TLS questions and public host
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy")}
    out = subprocess.PIPE if capture else subprocess.DEVNULL
    proc = subprocess.Popen([zav, "run"], cwd=workdir, stdin=subprocess.PIPE, stdout=out, stderr=out, env=env)
    proc.stdin.write(answers.encode())
    proc.stdin.close()
    proc.stdin = None
    for _ in range(200):
        try:
            with urllib.request.urlopen(ADMIN + "/qrcode/config", timeout=2) as r:
                if r.status == 200:
                    return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("zav run did not come up")
