#!/usr/bin/python3
"""A small scriptable HTTP/1.1 server (optionally over TLS, optionally acting
as a CONNECT proxy) for the network tests. It listens on 127.0.0.1, writes its
port to --port-file once it accepts connections, and answers by path prefix:

  /status/NNN            NNN with an empty body
  /redirect/N/CODE       CODE with "Location: /redirect/N-1/CODE<rest>"; 200 once N is 0
  /noloc/CODE            CODE without a Location header
  /to/HEX                302 with Location set to the hex-decoded value
  /stall-headers         reads the request, never answers
  /stall-body            headers announcing a body that never comes
  /reset-headers         half a header block, then a reset
  /delay/MS/REST         waits MS milliseconds, then answers as for /REST
  anything else          200 with a short body

Each request head (request line and headers, as received) is appended to
--log, terminated by its blank line. A CONNECT request is answered with
--connect-status, after --connect-delay-ms; when that is 200 the connection
becomes a tunnel.
"""
import argparse
import asyncio
import os
import signal
import socket
import ssl
import struct


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--connect-status", type=int, default=200)
    p.add_argument("--connect-delay-ms", type=int, default=0)
    return p.parse_args()


ARGS = parse_args()


def log_head(head):
    if ARGS.log:
        with open(ARGS.log, "ab") as f:
            f.write(head)


def response(code, extra=(), body=b""):
    lines = ["HTTP/1.1 %d Test" % code, "Content-Length: %d" % len(body)]
    lines += list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def origin_form(target):
    if target.startswith("http://") or target.startswith("https://"):
        # An absolute-form request, as sent to a proxy.
        rest = target.split("://", 1)[1]
        return "/" + rest.split("/", 1)[1] if "/" in rest else "/"
    return target


def split_delay(target):
    """(target without a leading /delay/MS, MS in seconds)."""
    target = origin_form(target)
    parts = target.split("/", 3)
    if len(parts) < 4 or parts[1] != "delay":
        return target, 0
    return "/" + parts[3], int(parts[2]) / 1000


def route(target):
    """Returns (bytes to send, what to do next: 'keep', 'stall', 'reset')."""
    target = origin_form(target)
    parts = target.split("/")
    kind = parts[1] if len(parts) > 1 else ""
    if kind == "status":
        return response(int(parts[2][:3])), "keep"
    if kind == "redirect":
        hops, code = int(parts[2]), int(parts[3][:3])
        if hops == 0:
            return response(200), "keep"
        rest = "/".join(parts[4:])
        loc = "/redirect/%d/%d" % (hops - 1, code) + ("/" + rest if len(parts) > 4 else "")
        return response(code, ["Location: " + loc]), "keep"
    if kind == "noloc":
        return response(int(parts[2][:3])), "keep"
    if kind == "to":
        loc = bytes.fromhex(parts[2].split("?")[0]).decode()
        return response(302, ["Location: " + loc]), "keep"
    if kind.startswith("stall-headers"):
        return b"", "stall"
    if kind.startswith("stall-body"):
        return b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "stall"
    if kind.startswith("reset-headers"):
        return b"HTTP/1.1 200 OK\r\nContent-Ty", "reset"
    return response(200, ["Content-Type: text/plain"], b"ok\n"), "keep"


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def tunnel(target, reader, writer):
    host, port = target.rsplit(":", 1)
    try:
        up_reader, up_writer = await asyncio.open_connection(host.strip("[]"), int(port))
    except OSError:
        writer.write(response(502))
        await writer.drain()
        writer.close()
        return
    writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
    await writer.drain()
    await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))


async def handle(reader, writer):
    try:
        while True:
            try:
                head = await reader.readuntil(b"\r\n\r\n")
            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
                break
            log_head(head)
            method, target = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[:2]
            if method == "CONNECT":
                await asyncio.sleep(ARGS.connect_delay_ms / 1000)
                if ARGS.connect_status == 200:
                    await tunnel(target, reader, writer)
                    return
                writer.write(("HTTP/1.1 %d Test\r\n\r\n" % ARGS.connect_status).encode())
                await writer.drain()
                continue
            target, delay = split_delay(target)
            await asyncio.sleep(delay)
            data, then = route(target)
            writer.write(data)
            await writer.drain()
            if then == "stall":
                # Hold the connection until the client gives up.
                await reader.read()
                break
            if then == "reset":
                sock = writer.get_extra_info("socket")
                if sock is not None:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
                return
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    context = None
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        context.set_alpn_protocols(["http/1.1"])
    server = await asyncio.start_server(handle, "127.0.0.1", 0, ssl=context)
    port = server.sockets[0].getsockname()[1]
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, ARGS.port_file)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    async with server:
        await stop


asyncio.run(main())
