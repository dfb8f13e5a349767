#!/usr/bin/python3
"""Drives `zav cmd` against a real `zav run`: usage texts and exit statuses, every qrcode
subcommand, the interactive forms through a pipe, tables byte for byte, and both QR outputs decoded
with zbarimg."""
import datetime
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from zav_e2e import ADMIN, check, failures, free_port
import zav_e2e

ZAV = sys.argv[1]
LOG = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


def zav(*args, stdin="", cwd=None, env=None):
    r = subprocess.run([ZAV, "cmd", *args], input=stdin.encode(), capture_output=True, cwd=cwd, env=env,
                       timeout=30)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def expect_failure(args, message, stdin=""):
    code, out, err = zav(*args, stdin=stdin)
    check(code == 1, f"{args}: status {code}")
    check(re.fullmatch(LOG + re.escape("cmd: " + message) + "\n", err) is not None, f"{args}: stderr {err!r}")
    return out


def decode_png(path):
    r = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", path], capture_output=True)
    return r.stdout.decode().rstrip("\n")


def decode_terminal_qr(text, workdir):
    """Rebuilds the image the blocks draw (a block is paper, two blanks are ink) and decodes it."""
    lines = text.split("\n")
    rows = [line for line in lines if line and set(line) <= {"\u2588", " "}]
    scale = 6
    width = len(rows[0]) // 2
    pixels = bytearray()
    for row in rows:
        line = bytearray()
        for i in range(width):
            line += bytes([255 if row[2 * i] == "\u2588" else 0]) * scale
        pixels += bytes(line) * scale
    path = os.path.join(workdir, "terminal.pgm")
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width * scale, len(rows) * scale) + bytes(pixels))
    return decode_png(path)


def share_row(values, widths):
    return "  ".join(v + " " * (w - display_width(v)) for v, w in zip(values, widths)) + "\n"


def display_width(text):
    import unicodedata
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


SHARE_HEADERS = ["序号", "主键", "token_key", "所有者", "已使用流量(GB)", "总流量(GB)", "到期时间", "状态", "备注"]


def share_table(rows):
    widths = [display_width(h) for h in SHARE_HEADERS]
    for r in rows:
        widths = [max(w, display_width(c)) for w, c in zip(widths, r)]
    return "".join(share_row(r, widths) for r in [SHARE_HEADERS] + rows)


def start_zav(workdir):
    return zav_e2e.start_zav(ZAV, workdir, [free_port() for _ in range(4)], capture=False)


def main():
    workdir = tempfile.mkdtemp(prefix="zav-cmd-")

    # Without a running service.
    url = ADMIN + "/qrcode/shares"
    code, out, err = zav("qrcode", "list")
    check(code == 1 and out == "", f"list without run: {code} {out!r}")
    check(re.fullmatch(LOG + re.escape(f"cmd: 无法连接管理端 {url}（请先执行 run 启动服务）: Get \"{url}\": ")
                       + ".*connection refused\n", err) is not None, f"list without run: {err!r}")
    code, out, err = zav("xyz")
    check(code == 1 and err.startswith("未知 cmd 子指令: xyz\n\ncmd 子命令（管理端默认 http://127.0.0.1:6510，"),
          f"unknown word: {code} {err!r}")
    code, out, err = zav()
    check(code == 1 and err.startswith("cmd 子命令") and err.endswith("打开 Web 管理页 GET /\n\n"), f"no word: {err!r}")
    code, out, err = zav("-x")
    check(code == 2 and err.startswith("flag provided but not defined: -x\ncmd 子命令"), f"bad option: {code}")
    expect_failure(["qrcode"], "用法: cmd qrcode list|get|create|update|delete|mint|png|show")
    expect_failure(["qrcode", "Foo"], "未知 qrcode 子指令: Foo")
    expect_failure(["qrcode", "mint", "K", "T"], "用法: cmd qrcode mint <key> <token_key> <owner>")

    # open: validated locally, then handed to the opener (replaced by a recorder here).
    opener = os.path.join(workdir, "opener.sh")
    opened = os.path.join(workdir, "opened.txt")
    with open(opener, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > {opened}\n")
    os.chmod(opener, 0o755)
    env = dict(os.environ, ZAV_OPEN_COMMAND=opener)
    code, out, _ = zav("-admin", "127.0.0.1:7000", "open", env=env)
    check(code == 0 and out == "已在浏览器打开: http://127.0.0.1:7000/\n", f"open: {code} {out!r}")
    for _ in range(100):
        if os.path.exists(opened) and open(opened).read():
            break
        time.sleep(0.05)
    check(os.path.exists(opened) and open(opened).read() == "http://127.0.0.1:7000/", "opener got the URL")
    expect_failure(["-admin", "http://192.168.1.5:6510", "open"],
                   "管理页面仅允许本机访问（127.0.0.1、localhost 或 ::1），当前: \"192.168.1.5\"")
    expect_failure(["-admin", "https://localhost:6510", "open"], "管理页面仅支持本机 http 访问，不支持 \"https\"")

    proc = start_zav(workdir)
    try:
        code, out, _ = zav("qrcode", "list")
        check(code == 0 and out == share_table([]), f"empty list: {out!r}")

        # Interactive create with wrong answers first.
        code, out, err = zav("qrcode", "create", stdin="abc\n-1\n\n1.5\n\n2\n\n测试用\n")
        check(code == 0, f"create: {code} {err}")
        m = re.search(r"已生成主键 key: (" + UUID + ")\n", out)
        check(m is not None, f"create key: {out!r}")
        key = m.group(1) if m else ""
        total, expire = "请输入总流量（GB）: ", "请输入到期时间（2030-01-31，可空=永久；须晚于今天）: "
        status_prompt = "请输入状态 [0=启用 1=禁用] [0]: "
        bad_gb = "无效 GB 数值，请输入 ≥0 的数字，如 1 或 1.5\n"
        prompts = ("请依次输入创建参数：\n已生成主键 key: " + key + "\n" + total + bad_gb + total + bad_gb + total +
                   "总流量不能为空\n" + total + "  -> 已换算为 1610612736 字节\n" + expire + status_prompt +
                   "状态请输入 0 或 1（0=启用 1=禁用）\n" + status_prompt + "请输入 备注（可空）: ")
        check(out.startswith(prompts + "创建成功:\n"), f"create transcript: {out!r}")
        shares = json.loads(urllib.request.urlopen(ADMIN + "/qrcode/shares").read())
        check(len(shares) == 1, f"one share: {shares}")
        tk = shares[0]["token_key"] if shares else ""
        row = [str(shares[0]["id"]), key, tk, "-", "0.000", "1.500", "永久", "启用", "测试用"]
        check(out == prompts + "创建成功:\n" + share_table([row]), f"create table: {out!r}")
        code, out, _ = zav("qrcode", "get", key, "extra")
        check(code == 0 and out == share_table([row]), f"get: {out!r}")

        # Interactive update: the status has no default here.
        tomorrow = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1)).strftime("%Y-%m-%d")
        code, out, err = zav("qrcode", "update", stdin=f"{key}\n2\n{tomorrow}\n\n1\n已改\n")
        check(code == 0 and "状态不能为空，请输入 0 或 1\n" in out, f"update: {code} {out!r} {err}")
        row = [row[0], key, tk, "-", "0.000", "2.000", tomorrow, "禁用", "已改"]
        check(out.endswith("更新成功:\n" + share_table([row])), f"update table: {out!r}")
        # Back to active for minting.
        zav("qrcode", "update", stdin=f"{key}\n2\n\n0\n\n")

        # Mint, tokens, reset.
        code, out, err = zav("qrcode", "mint", key, tk, "alice")
        check(code == 0 and out.startswith("token "), f"mint: {code} {out!r} {err}")
        lines = out.split("\n")
        token = lines[1].split()[0] if len(lines) > 1 else ""
        check(re.fullmatch(r"[0-9a-f]{64}", token) is not None, f"minted token: {out!r}")
        check(f"{ADMIN}/qrcode/shares/{key}/reset" in out and "  1  " in lines[1], f"owner mint row: {lines[1]!r}")
        zav("qrcode", "mint", key, tk, "bob b")
        code, out, _ = zav("qrcode", "tokens", key)
        lines = out.split("\n")
        check(code == 0 and lines[0] == "序号  操作者  token" + " " * 61 + "创建时间           ", f"tokens head: {lines[0]!r}")
        check(len(lines) == 4 and lines[1].startswith(f"1     alice   {token}  ") and lines[2].startswith("2     bob b   "),
              f"token rows: {out!r}")
        check(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", lines[1][-19:]) is not None, f"token time: {lines[1]!r}")
        code, out, _ = zav("qrcode", "reset", key, tk, "alice", token)
        m = re.fullmatch("重置成功: token_key=(" + UUID + f") owner=alice\n所有者 token 保留: {token}\n", out)
        check(code == 0 and m is not None and m.group(1) != tk, f"reset: {out!r}")
        tk = m.group(1) if m else tk
        expect_failure(["qrcode", "reset", key, "wrong", "alice", token], "管理端返回 403 Forbidden: token_key 无效")

        # QR codes: PNG file and terminal drawing carry the share's mint URL.
        payload = json.dumps({"type": 9, "content": f"{ADMIN}/qrcode/mint/{key}?token_key={tk}"},
                             separators=(",", ":"))
        name = f"share-{key}-qrcode.png"
        code, out, _ = zav("qrcode", "png", key, cwd=workdir)
        check(code == 0 and out == f"已保存: {name}\n", f"png: {out!r}")
        check(decode_png(os.path.join(workdir, name)) == payload, "png decodes to the payload")
        before = open(os.path.join(workdir, name), "rb").read()
        code, out, _ = zav("qrcode", "png", key, cwd=workdir)
        check(code == 0 and out == f"已存在: {name}\n", f"png again: {out!r}")
        check(open(os.path.join(workdir, name), "rb").read() == before, "png left as it was")
        code, out, _ = zav("qrcode", "png", key, "-o", "out.png", cwd=workdir)
        check(code == 0 and out == "已保存: out.png\n" and decode_png(os.path.join(workdir, "out.png")) == payload,
              f"png -o: {out!r}")
        code, out, err = zav("qrcode", "png", key, "-x")
        check(code == 1 and err.startswith("flag provided but not defined: -x\nUsage of qrcode png:\n"), f"png -x: {err!r}")
        code, out, _ = zav("qrcode", "show", key)
        check(code == 0 and out.endswith("\n" + payload + "\n"), f"show ends with the payload: {out[-200:]!r}")
        check(decode_terminal_qr(out, workdir) == payload, "terminal QR decodes to the payload")

        # Delete: interactive, then by key; the share is gone.
        code, out, _ = zav("qrcode", "delete", stdin=f"\n{key}\n")
        prompt = "请输入 主键 key（要删除的记录）: "
        check(code == 0 and out == f"{prompt}主键 key（要删除的记录） 不能为空\n{prompt}删除成功: key={key}\n",
              f"interactive delete: {out!r}")
        expect_failure(["qrcode", "get", key], "管理端返回 404 Not Found: 记录不存在")
        expect_failure(["qrcode", "delete", key], "管理端返回 404 Not Found: 记录不存在")
        out = expect_failure(["qrcode", "create"], "读取到期时间失败: EOF", stdin="1\n")
        check("已换算为 1073741824 字节" in out, f"create cut short: {out!r}")
        expect_failure(["qrcode", "update"], "读取 主键 key（要更新的记录） 失败: EOF", stdin="")
        shares = json.loads(urllib.request.urlopen(ADMIN + "/qrcode/shares").read() or b"[]")
        check(not shares, f"nothing left: {shares}")

        # Another admin base is used as given.
        other = f"http://127.0.0.1:{free_port()}"
        expect_failure(["-admin", other + "/", "qrcode", "list"],
                       f"无法连接管理端 {other}/qrcode/shares（请先执行 run 启动服务）: Get \"{other}/qrcode/shares\": "
                       f"dial tcp {other[7:]}: connect: connection refused")
    finally:
        proc.terminate()
        proc.wait(timeout=20)

    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("ok")


main()
