#!/usr/bin/env python3
"""Connections to a host that never play, for tests of what strangers may hold.

Usage: idle_peers.py --host H --port P --count N [--join] [--reconnect]
                     [--from PREFIX --addresses A]

Opens N connections to H:P (IPv4 or IPv6) without waiting for any of them. With
--from, they come from the addresses PREFIX + hex(0x1000 + i) for i < A, in turn (a
machine that took many addresses of one IPv6 /64). With --join each one sends a
viewer's WebSocket upgrade and then nothing more, as a socket that joins and never
plays; without it nothing is sent at all. With --reconnect each connection the host
ends is opened again at once, as one PC that keeps its join attempts open.

Prints "open N" once all are under way; then "joined I" when connection I got its
101, and "closed I CODE" when the host ended it (CODE: the close frame's status, 0
without one). Holds what it has until every connection has ended or its standard
input closes (with --reconnect: until its standard input closes).
"""
import argparse
import errno
import resource
import select
import socket
import struct
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--join", action="store_true")
    ap.add_argument("--from", dest="prefix")
    ap.add_argument("--addresses", type=int, default=1)
    ap.add_argument("--reconnect", action="store_true")
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    upgrade = ("GET /tavro.cn?name=aWRsZQ== HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % (args.host, args.port)).encode()
    socks = {}
    poller = select.poll()

    def open_one(i):
        s = socket.socket(family, socket.SOCK_STREAM)
        if args.prefix:
            s.bind((args.prefix + format(0x1000 + i % args.addresses, "x"), 0))
        s.setblocking(False)
        err = s.connect_ex((args.host, args.port))
        if err not in (0, errno.EINPROGRESS):
            print("closed %d 0" % i, flush=True)
            s.close()
            return False
        socks[s.fileno()] = [i, s, b"", False, not args.join]
        poller.register(s.fileno(), select.POLLIN | (select.POLLOUT if args.join else 0))
        return True

    for i in range(args.count):
        open_one(i)
    print("open %d" % args.count, flush=True)
    poller.register(sys.stdin.fileno(), select.POLLIN)
    while socks or args.reconnect:
        for fd, events in poller.poll(1000):
            if fd == sys.stdin.fileno():
                if not sys.stdin.buffer.read1(4096):
                    return
                continue
            entry = socks.get(fd)
            if entry is None:
                continue
            i, s = entry[0], entry[1]
            if events & select.POLLOUT and not entry[4]:
                try:
                    s.send(upgrade)
                except OSError:
                    pass
                entry[4] = True
                poller.modify(fd, select.POLLIN)
                continue
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                print("closed %d %d" % (i, close_code(entry[2])), flush=True)
                poller.unregister(fd)
                del socks[fd]
                s.close()
                if args.reconnect:
                    open_one(i)
                continue
            entry[2] += data
            if not entry[3] and b"\r\n\r\n" in entry[2]:
                head, _, rest = entry[2].partition(b"\r\n\r\n")
                entry[3] = True
                entry[2] = rest
                if head.startswith(b"HTTP/1.1 101"):
                    print("joined %d" % i, flush=True)
            if args.reconnect and entry[3] and close_code(entry[2]) != 0:
                # Told to go: back at once, without waiting for the host to hang up.
                print("closed %d %d" % (i, close_code(entry[2])), flush=True)
                poller.unregister(fd)
                del socks[fd]
                s.close()
                open_one(i)


def close_code(frames):
    """The status of the first close frame among the host's (unmasked) frames, else 0."""
    at = 0
    while at + 2 <= len(frames):
        opcode = frames[at] & 0x0F
        length = frames[at + 1] & 0x7F
        head = 2
        if length == 126:
            if at + 4 > len(frames):
                return 0
            length = struct.unpack(">H", frames[at + 2:at + 4])[0]
            head = 4
        elif length == 127:
            if at + 10 > len(frames):
                return 0
            length = struct.unpack(">Q", frames[at + 2:at + 10])[0]
            head = 10
        if opcode == 8 and length >= 2 and at + head + 2 <= len(frames):
            return struct.unpack(">H", frames[at + head:at + head + 2])[0]
        at += head + length
    return 0


if __name__ == "__main__":
    main()
