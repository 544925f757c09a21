#!/usr/bin/env python3
"""Peak memory of varevo-gateway (VmHWM above its idle resident size) while large answers and
bodies pass through it, against a loopback upstream in this process. Each case runs in a fresh
gateway process.

Run: bench/proxy_memory_probe.py [path/to/varevo-gateway]   (default: build/native/tools/...)
"""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
CHUNK = 1 << 20


def send_all(conn, data):
    view = memoryview(data)
    while view:
        sent = conn.send(view)
        view = view[sent:]


class Upstream:
    """Answers by path: /plain (256 MiB octet stream), /sseline (one 300 MiB event-stream line),
    /image?mib=N (an event stream with one N MiB image event), /small (a small JSON answer)."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.released = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = conn.recv(65536)
                if not piece:
                    return
                head += piece
            header, rest = head.split(b"\r\n\r\n", 1)
            lines = header.decode("latin-1").split("\r\n")
            path = lines[0].split(" ")[1]
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            received = len(rest)
            while received < length:
                piece = conn.recv(1 << 20)
                if not piece:
                    return
                received += len(piece)
            self.answer(conn, path)
        except OSError:
            pass
        finally:
            conn.close()

    def stream_head(self, conn, content_type, length):
        send_all(conn, f"HTTP/1.1 200 OK\r\nContent-Type: {content_type}\r\nContent-Length: {length}\r\n"
                       "Connection: close\r\n\r\n".encode())

    def answer(self, conn, path):
        if path.endswith("/plain"):
            self.stream_head(conn, "application/octet-stream", 256 * MIB)
            chunk = b"x" * CHUNK
            for _ in range(256):
                send_all(conn, chunk)
        elif path.endswith("/sseline"):
            total = 300 * MIB
            prefix = b'data: {"type":"response.output_text.delta","delta":"'
            self.stream_head(conn, "text/event-stream", total)
            send_all(conn, prefix)
            left = total - len(prefix)
            chunk = b"x" * CHUNK
            while left > 0:
                piece = chunk[:left]
                send_all(conn, piece)
                left -= len(piece)
        elif "/image" in path:
            mib = int(path.split("mib=")[1])
            raw = os.urandom(mib * MIB * 3 // 4)
            payload = base64.b64encode(raw)
            created = b'event: response.created\ndata: {"type":"response.created","response":{"id":"resp_1"}}\n\n'
            item_head = (b'event: response.output_item.done\ndata: {"type":"response.output_item.done",'
                         b'"output_index":0,"item":{"type":"image_generation_call","id":"ig_1","result":"')
            item_tail = b'"}}\n\n'
            done = (b'event: response.completed\ndata: {"type":"response.completed","response":'
                    b'{"id":"resp_1","output":[]}}\n\n')
            self.stream_head(conn, "text/event-stream",
                             len(created) + len(item_head) + len(payload) + len(item_tail) + len(done))
            send_all(conn, created + item_head)
            for at in range(0, len(payload), CHUNK):
                send_all(conn, payload[at:at + CHUNK])
            send_all(conn, item_tail + done)
        elif path.endswith("/hold"):
            send_all(conn, b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                           b'event: response.created\ndata: {"type":"response.created"}\n\n')
            self.released.wait(120)
        else:
            body = b'{"id":"resp_1","object":"response","status":"completed","output":[]}'
            self.stream_head(conn, "application/json", len(body))
            send_all(conn, body)


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(value.split()[0])
    return values["VmRSS"], values["VmHWM"]


def request(port, method, path, body=b""):
    """Sends one request and reads the answer to its end; returns the bytes received."""
    conn = socket.create_connection(("127.0.0.1", port))
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Authorization: Bearer client\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    send_all(conn, head.encode() + body)
    received = 0
    while True:
        piece = conn.recv(1 << 20)
        if not piece:
            break
        received += len(piece)
    conn.close()
    return received


def idle_streams(port, upstream, count=64):
    """Opens `count` streams that stay open after their first event; gives KiB per stream."""
    pid = int(os.environ["PROBE_PID"])
    before, _ = memory_kib(pid)
    streams = []
    for _ in range(count):
        conn = socket.create_connection(("127.0.0.1", port))
        send_all(conn, (f"POST /v1/hold HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                        "Content-Length: 2\r\n\r\n{}").encode())
        streams.append(conn)
    for conn in streams:
        seen = b""
        while b"\n\n" not in seen:
            seen += conn.recv(65536)
    time.sleep(0.3)
    during, _ = memory_kib(pid)
    upstream.released.set()
    for conn in streams:
        conn.close()
    upstream.released.clear()
    return (during - before) / count


def run_case(gateway, upstream, name, action):
    folder = tempfile.mkdtemp(prefix="varevo-memory-")
    port = free_port()
    env = dict(os.environ, HALCYRA_API_KEY="sk-bench", LOCALAPPDATA=folder, HOME=folder)
    child = subprocess.Popen([gateway, "--upstream", f"http://127.0.0.1:{upstream.port}/v1", "--listen",
                              f"127.0.0.1:{port}"], env=env, stdout=subprocess.DEVNULL)
    try:
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.02)
        request(port, "POST", "/v1/small", b'{"model":"gpt-5.6-kemo","input":"ping"}')
        time.sleep(0.2)
        idle, _ = memory_kib(child.pid)
        os.environ["PROBE_PID"] = str(child.pid)
        per_stream = action(port)
        if isinstance(per_stream, float):
            print(f"{name:<44} {per_stream:7.1f} KiB per stream", flush=True)
            return per_stream
        _, peak = memory_kib(child.pid)
        above = (peak - idle) / 1024
        print(f"{name:<44} idle {idle / 1024:7.1f} MiB  peak above idle {above:8.1f} MiB", flush=True)
        return above
    finally:
        child.terminate()
        child.wait()


def parallel(count, work):
    threads = [threading.Thread(target=work) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    gateway = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/native/tools/varevo-gateway/varevo-gateway")
    upstream = Upstream()
    image_mib = 60
    routed = json.dumps({"model": "halcyra-auto", "input": "x" * (60 * MIB), "stream": False}).encode()
    cases = [
        ("256 MiB plain answer (goal <= 16)", lambda port: request(port, "GET", "/v1/plain")),
        ("one 300 MiB event-stream line", lambda port: request(port, "GET", "/v1/sseline")),
        (f"one {image_mib} MiB image event (goal <= {2 * image_mib})",
         lambda port: request(port, "POST", f"/v1/image?mib={image_mib}")),
        (f"four streams, one {image_mib} MiB image event each (goal <= {8 * image_mib + 16})",
         lambda port: parallel(4, lambda: request(port, "POST", f"/v1/image?mib={image_mib}"))),
        (f"{len(routed) // MIB} MiB smart-routed body (goal <= {3 * len(routed) // MIB})",
         lambda port: request(port, "POST", "/v1/responses", routed)),
    ]
    cases.append(("64 open idle streams (goal <= 64 KiB each)", lambda port: idle_streams(port, upstream)))
    only = os.environ.get("PROBE_ONLY")
    for name, action in cases:
        if only and only not in name:
            continue
        run_case(gateway, upstream, name, action)


if __name__ == "__main__":
    main()
