"""WebSocket peers for the edge tests: an echo upstream, and a client that talks through the edge.

  ws_peer.py serve                       prints "port <n>", then echoes until killed
  ws_peer.py talk URL TOKEN UPPORT N L   sends N messages of L bytes, prints "ok" when all came back
  ws_peer.py hold URL TOKEN UPPORT       prints "connected" after one echo, "closed" when cut
"""
import asyncio
import sys

import websockets


async def serve():
    async def echo(ws, path=None):
        try:
            async for message in ws:
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass

    async with websockets.serve(echo, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        print("port", port, flush=True)
        await asyncio.Future()


def headers(token, upport):
    return {"X-ZAV-Token": token, "X-ZAV-Upstream-IP": "127.0.0.1", "X-ZAV-Upstream-Port": upport}


async def talk(url, token, upport, n, length):
    async with websockets.connect(url, extra_headers=headers(token, upport), compression=None) as ws:
        for i in range(n):
            payload = bytes([65 + i % 26]) * length
            await ws.send(payload)
            assert await ws.recv() == payload
    print("ok", flush=True)


async def hold(url, token, upport):
    async with websockets.connect(url, extra_headers=headers(token, upport), compression=None,
                                  ping_interval=None) as ws:
        await ws.send(b"hello")
        await ws.recv()
        print("connected", flush=True)
        try:
            await ws.recv()
        except websockets.ConnectionClosed:
            print("closed", flush=True)


def main():
    cmd = sys.argv[1]
    if cmd == "serve":
        asyncio.run(serve())
    elif cmd == "talk":
        asyncio.run(talk(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])))
    elif cmd == "hold":
        asyncio.run(hold(sys.argv[2], sys.argv[3], sys.argv[4]))


if __name__ == "__main__":
    main()
