#!/usr/bin/python3
"""Runs the built zav binary as a new user would and checks exit statuses and output bytes."""
import os
import re
import subprocess
import sys
import tempfile

ZAV = sys.argv[1]

CMD_USAGE = (
    "cmd 子命令（管理端默认 http://127.0.0.1:6510，须先 run 启动服务）:\n"
    "\n"
    "  二维码 Share:\n"
    "    qrcode list             GET  /qrcode/shares\n"
    "    qrcode get <key>        GET  /qrcode/shares/{key}\n"
    "    qrcode create           POST /qrcode/shares    （交互输入）\n"
    "    qrcode update           PUT  /qrcode/shares/{key} （交互输入）\n"
    "    qrcode delete           DELETE /qrcode/shares/{key} （交互输入 key）\n"
    "    qrcode delete <key>     DELETE /qrcode/shares/{key}\n"
    "    qrcode mint <key> <token_key> <owner>  GET /qrcode/mint/{key}\n"
    "    qrcode reset <key> <token_key> <owner> <token> POST /qrcode/shares/{key}/reset\n"
    "    qrcode tokens <key>       GET  /qrcode/shares/{key}/tokens\n"
    "    qrcode png <key> [-o]   生成 Share 二维码 PNG（已存在则跳过）\n"
    "    qrcode show <key>       控制台打印 Share 二维码（不生成图片）\n"
    "\n"
    "  其他:\n"
    "    open                    打开 Web 管理页 GET /\n"
    "\n"
)
USAGE = (
    "用法:\n"
    "  run" + " " * 30 + "启动并交互输入 HTTP/WS/TCP/gRPC 转发端口\n"
    "  cmd [-admin <url>] help" + " " * 10 + "查看全部 cmd 子命令\n"
    "\n"
    "管理端默认: http://127.0.0.1:6510\n" + CMD_USAGE
)
LOG_PREFIX = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "

failures = []


def check(args, status, stderr, stdout="", stdin=b"", stderr_regex=False):
    with tempfile.TemporaryDirectory() as cwd:
        p = subprocess.run([ZAV] + args, input=stdin, capture_output=True, cwd=cwd, timeout=20)
    out, err = p.stdout.decode("utf-8"), p.stderr.decode("utf-8")
    name = "zav " + " ".join(args)
    if p.returncode != status:
        failures.append(f"{name}: status {p.returncode}, want {status}")
    if out != stdout:
        failures.append(f"{name}: stdout {out!r}, want {stdout!r}")
    ok = re.fullmatch(stderr, err, re.S) if stderr_regex else err == stderr
    if not ok:
        failures.append(f"{name}: stderr {err!r}, want {stderr!r}")


check([], 1, "缺少子命令，使用 -h 或 --help 查看帮助\n")
check(["-h"], 0, USAGE)
check(["--help", "cmd"], 0, USAGE)
check(["help"], 1, "未知子命令: help\n")
check(["run", "-h"], 0, USAGE)
check(["cmd"], 1, CMD_USAGE)
check(["cmd", "help"], 0, USAGE)
check(["cmd", "-admin", "127.0.0.1:7000", "help"], 0, USAGE)
check(["cmd", "-x"], 2, "flag provided but not defined: -x\n" + CMD_USAGE)
check(["cmd", "-admin"], 2, "flag needs an argument: -admin\n" + CMD_USAGE)
check(["cmd", "xyz"], 1, "未知 cmd 子指令: xyz\n\n" + CMD_USAGE)

# Answers come through a pipe: each question takes exactly its own line, and the end of input
# before the last port is fatal without starting anything.
check(
    ["run"],
    1,
    LOG_PREFIX + re.escape("run: 读取 gRPC 端口失败: EOF\n"),
    stdout="请依次输入本机转发端口（客户端连这些端口）：\n"
    "请输入 HTTP 转发端口 [6504]: 请输入 WS 转发端口 [6507]: 无效端口，请输入 1-65535 之间的数字\n"
    "请输入 WS 转发端口 [6507]: 请输入 TCP 转发端口 [6506]: 请输入 gRPC 转发端口 [6505]: ",
    stdin="\n0\n\n\n".encode(),
    stderr_regex=True,
)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
