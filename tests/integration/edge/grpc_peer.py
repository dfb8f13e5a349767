"""gRPC peers for the edge tests, with generic handlers (no generated code).

  grpc_peer.py serve                      prints "port <n>", serves demo.Echo until killed
  grpc_peer.py call EDGE TOKEN UPPORT     runs every kind of call through the edge, prints results
"""
import concurrent.futures
import sys
import time

import grpc


def serve():
    def unary(request, context):
        context.set_trailing_metadata((("x-answer", "42"),))
        return request[::-1]

    def fail(request, context):
        context.set_trailing_metadata((("x-reason", "testing"),))
        context.abort(grpc.StatusCode.PERMISSION_DENIED, "not for you")

    def server_stream(request, context):
        for i in range(5):
            yield request + str(i).encode()

    def bidi(requests, context):
        for r in requests:
            yield r.upper()

    handler = grpc.method_handlers_generic_handler("demo.Echo", {
        "Reverse": grpc.unary_unary_rpc_method_handler(unary),
        "Fail": grpc.unary_unary_rpc_method_handler(fail),
        "Count": grpc.unary_stream_rpc_method_handler(server_stream),
        "Shout": grpc.stream_stream_rpc_method_handler(bidi),
    })
    server = grpc.server(concurrent.futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print("port", port, flush=True)
    while True:
        time.sleep(3600)


def call(edge, token, upport):
    md = (("x-zav-token", token), ("x-zav-upstream-ip", "127.0.0.1"), ("x-zav-upstream-port", upport))
    with grpc.insecure_channel(edge) as channel:
        reply, info = channel.unary_unary("/demo.Echo/Reverse").with_call(b"abc", metadata=md, timeout=10)
        print("unary", reply.decode(), dict(info.trailing_metadata()).get("x-answer"))
        try:
            channel.unary_unary("/demo.Echo/Fail")(b"x", metadata=md, timeout=10)
        except grpc.RpcError as e:
            print("fail", e.code().name, e.details(), dict(e.trailing_metadata()).get("x-reason"))
        parts = [r.decode() for r in channel.unary_stream("/demo.Echo/Count")(b"n", metadata=md, timeout=10)]
        print("stream", ",".join(parts))
        shouts = channel.stream_stream("/demo.Echo/Shout")(iter([b"a", b"bb", b"ccc"]), metadata=md, timeout=10)
        print("bidi", ",".join(s.decode() for s in shouts))
        try:
            channel.unary_unary("/demo.Echo/Reverse")(b"x", metadata=md[:1], timeout=10)
        except grpc.RpcError as e:
            print("refused", e.code().name)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve()
    else:
        call(sys.argv[2], sys.argv[3], sys.argv[4])
