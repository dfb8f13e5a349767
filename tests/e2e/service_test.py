#!/usr/bin/python3
"""Drives the built `zav run` as a user would: answers on standard input, shares through the admin
API, a token minted from the mint URL, traffic through every edge port with real clients, SIGINT,
a restart in the same working directory, and the used traffic checked to the byte."""
import asyncio
import http.server
import json
import os
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

import grpc
import websockets

from zav_e2e import ADMIN, check, failures, free_port
import zav_e2e

ZAV = sys.argv[1]


def api(method, path, body=None, base=ADMIN):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


# --- upstreams -------------------------------------------------------------------------------

class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_http_upstream():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), EchoHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def start_tcp_upstream():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=echo, args=(conn,), daemon=True).start()

    def echo(conn):
        with conn:
            while data := conn.recv(65536):
                conn.sendall(data)

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def start_grpc_upstream():
    def unary(request, context):
        context.set_trailing_metadata((("x-answer", "42"),))
        return request[::-1]

    handler = grpc.method_handlers_generic_handler(
        "demo.Echo", {"Reverse": grpc.unary_unary_rpc_method_handler(unary)})
    server = grpc.server(__import__("concurrent.futures").futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    return server, port


async def ws_upstream_serve(ready):
    async def echo(ws, path=None):
        async for m in ws:
            await ws.send(m)

    async with websockets.serve(echo, "127.0.0.1", 0) as server:
        ready.append(server.sockets[0].getsockname()[1])
        await asyncio.Future()


def start_ws_upstream():
    ready = []
    threading.Thread(target=lambda: asyncio.run(ws_upstream_serve(ready)), daemon=True).start()
    while not ready:
        time.sleep(0.01)
    return ready[0]


# --- the service -----------------------------------------------------------------------------

def start_zav(workdir, ports):
    return zav_e2e.start_zav(ZAV, workdir, (ports["http"], ports["ws"], ports["tcp"], ports["grpc"]))


def stop_zav(proc):
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=20)
    return proc.returncode, out.decode(), err.decode()


def main():
    http_up = start_http_upstream()
    tcp_up = start_tcp_upstream()
    ws_up = start_ws_upstream()
    grpc_server, grpc_up = start_grpc_upstream()
    ports = {k: free_port() for k in ("http", "ws", "tcp", "grpc")}
    workdir = tempfile.mkdtemp(prefix="zav-e2e-")

    proc = start_zav(workdir, ports)
    status, body = api("POST", "/qrcode/shares", {"key": "e2e", "status": "active", "total_traffic": 0})
    check(status == 201, f"create share: {status} {body}")
    share = json.loads(body)
    status, body = api("GET", f"/qrcode/mint/e2e?token_key={share['token_key']}&owner=alice")
    check(status == 200, f"mint: {status} {body}")
    mint = json.loads(body)
    token = mint["token"]
    check(mint["tcp"] == ports["tcp"] and mint["isOwner"] == 1, f"mint answer: {body}")
    expected = 0

    # HTTP: request body and response body count.
    payload = b"x" * 3000
    req = urllib.request.Request(f"http://127.0.0.1:{ports['http']}/echo", data=payload, method="POST",
                                 headers={"X-ZAV-Token": token, "X-ZAV-Upstream-IP": "127.0.0.1",
                                          "X-ZAV-Upstream-Port": str(http_up)})
    with urllib.request.urlopen(req, timeout=10) as r:
        check(r.read() == payload, "http echo")
    expected += 2 * len(payload)

    # WebSocket: every frame byte of both directions after the 101.
    async def ws_talk():
        async with websockets.connect(f"ws://127.0.0.1:{ports['ws']}/", compression=None, extra_headers={
                "X-ZAV-Token": token, "X-ZAV-Upstream-IP": "127.0.0.1", "X-ZAV-Upstream-Port": str(ws_up)}) as ws:
            for _ in range(5):
                await ws.send(b"y" * 50)
                check(await ws.recv() == b"y" * 50, "ws echo")
    asyncio.run(ws_talk())
    expected += 5 * (6 + 50) + 5 * (2 + 50) + 8 + 4

    # gRPC over cleartext HTTP/2: the DATA bytes of both directions (5-byte prefix + message).
    with grpc.insecure_channel(f"127.0.0.1:{ports['grpc']}") as channel:
        call = channel.unary_unary("/demo.Echo/Reverse")
        reply, info = call.with_call(b"hello grpc", metadata=(
            ("x-zav-token", token), ("x-zav-upstream-ip", "127.0.0.1"), ("x-zav-upstream-port", str(grpc_up))),
            timeout=10)
        check(reply == b"cprg olleh", f"grpc reply {reply!r}")
        check(("x-answer", "42") in info.trailing_metadata(), "grpc trailing metadata")
    expected += 2 * (5 + len(b"hello grpc"))

    # Raw TCP: pre-register, connect, bytes both ways.
    status, body = api("POST", "/qrcode/tcp/session", {"token": token, "upstream": f"127.0.0.1:{tcp_up}"})
    check(status == 200, f"tcp session: {status} {body}")
    with socket.create_connection(("127.0.0.1", ports["tcp"]), timeout=10) as s:
        chunk = b"z" * 100000
        s.sendall(chunk)
        got = b""
        while len(got) < len(chunk):
            data = s.recv(65536)
            if not data:
                break
            got += data
        check(got == chunk, "tcp echo")
    expected += 2 * len(chunk)
    time.sleep(0.3)  # the bridge finishes its count when it sees the close

    # A second instance on the same data directory fails at open.
    second = subprocess.run([ZAV, "run"], cwd=workdir, input=b"\n" * 10, capture_output=True, timeout=20)
    check(second.returncode == 1 and "sqlite: " in second.stderr.decode(), f"second instance: {second.stderr!r}")

    # A WebSocket that is still open at the stop: its bytes are counted too.
    held = threading.Event()

    async def ws_hold():
        async with websockets.connect(f"ws://127.0.0.1:{ports['ws']}/", compression=None, ping_interval=None,
                                      extra_headers={"X-ZAV-Token": token, "X-ZAV-Upstream-IP": "127.0.0.1",
                                                     "X-ZAV-Upstream-Port": str(ws_up)}) as ws:
            for _ in range(3):
                await ws.send(b"h" * 70)
                await ws.recv()
            held.set()
            try:
                await ws.recv()
            except websockets.ConnectionClosed:
                pass
    def run_hold():
        try:
            asyncio.run(ws_hold())
        except websockets.ConnectionClosed:
            pass  # the service went away under it, as intended
    holder = threading.Thread(target=run_hold, daemon=True)
    holder.start()
    check(held.wait(10), "websocket held open")
    expected += 3 * (6 + 70) + 3 * (2 + 70)

    code, out, err = stop_zav(proc)
    check(code == 0, f"stop status {code}: {err}")
    check(token not in err, "a token reached the log")

    # Restart in the same directory: every counted byte is in the store.
    proc = start_zav(workdir, ports)
    status, body = api("GET", "/qrcode/shares/e2e")
    used = json.loads(body)["used_traffic"]
    check(used == expected, f"used traffic {used}, expected {expected}")
    stop_zav(proc)

    # With the admin port taken the edge still serves, and the log says why the admin server is gone.
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("127.0.0.1", 6510))
    blocker.listen()
    answers = "".join(f"{p}\n" for p in (ports["http"], ports["ws"], ports["tcp"], ports["grpc"])) + "\n" * 5
    proc = subprocess.Popen([ZAV, "run"], cwd=workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdin.write(answers.encode())
    proc.stdin.close()
    proc.stdin = None
    refusal = None
    for _ in range(100):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{ports['http']}/", timeout=2)
        except urllib.error.HTTPError as e:
            refusal = (e.code, e.read().decode())
            break
        except OSError:
            time.sleep(0.05)
    check(refusal == (403, '{"error":"missing token"}\n'), f"edge without admin server: {refusal}")
    code, out, err = stop_zav(proc)
    blocker.close()
    check("admin: admin: listen tcp 127.0.0.1:6510: bind: address already in use" in err, f"admin port log: {err}")
    grpc_server.stop(0)

    if failures:
        print(f"service e2e: {len(failures)} failure(s)")
        sys.exit(1)
    print("service e2e: ok")


main()
