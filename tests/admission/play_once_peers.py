#!/usr/bin/python3
"""Members that play once and then hold their places with their sockets alone.

Usage: play_once_peers.py --host H --port P --count N [--replay]
                          [--keep-playing] [--renamed] [--checks] [--deaf]

Joins a host N times at once as viewers do: each WebSocket asks for its play address
and offers a WebRTC connection (GStreamer's webrtcbin, in a child process of its own)
that takes the relay's answer and completes ICE and DTLS. Once every one has played (or
30 s have passed), the child is killed outright: no DTLS close, no RTCP goodbye, not a
packet more, as a PC whose player stopped while its program stayed. The sockets stay
open and answer every ping. With --replay, a member whose place the host let go joins
again at once and plays once more (through a new child that is killed as well): a peer
that does the least a player does to keep its places.

With --keep-playing the players are never killed: the members play on as headless
viewers do (one PC holding as many places as it likes). With --renamed a member whose
socket the host ended (removed, or refused) comes straight back under a new name and
without a client id, 100 ms later, as a new member (a new index) that plays as well;
each one's old player is stopped.

With --checks, each member then sends the relay a connectivity check signed with its
session's credentials every 4 s, from a socket of its own, as a peer that keeps its
connection's consent but plays nothing (no report, no media taken). With --deaf, a
member that played neither speaks nor answers a ping again (it still reads, to see its
end).

Prints "joined I" on each 101, "played I" when member I's connection came up, "silent"
once the players are gone, and "closed I CODE" when the host ended member I's socket
(CODE: the close frame's status, 0 without one). Holds what it has until its standard
input closes.
"""
import argparse
import base64
import binascii
import hashlib
import hmac
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time

VIDEO_CAPS = ("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=102,"
              "packetization-mode=(string)1,profile-level-id=(string)42e01f")
AUDIO_CAPS = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=109,encoding-params=(string)2"


# ---- the child: one webrtcbin per member, driven by lines on stdin ----

def players():
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstWebRTC", "1.0")
    gi.require_version("GstSdp", "1.0")
    from gi.repository import GLib, Gst, GstSdp, GstWebRTC
    Gst.init(None)
    loop = GLib.MainLoop()
    bins = {}

    def say(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    def start(index):
        pipeline = Gst.Pipeline.new(None)
        webrtc = Gst.ElementFactory.make("webrtcbin", None)
        webrtc.set_property("bundle-policy", GstWebRTC.WebRTCBundlePolicy.MAX_BUNDLE)
        pipeline.add(webrtc)
        for caps in (VIDEO_CAPS, AUDIO_CAPS):
            webrtc.emit("add-transceiver", GstWebRTC.WebRTCRTPTransceiverDirection.RECVONLY,
                        Gst.Caps.from_string(caps))

        def pad_added(_, pad):
            sink = Gst.ElementFactory.make("fakesink", None)
            sink.set_property("sync", False)
            pipeline.add(sink)
            sink.sync_state_with_parent()
            pad.link(sink.get_static_pad("sink"))

        def gathered(element, _):
            if element.get_property("ice-gathering-state") == GstWebRTC.WebRTCICEGatheringState.COMPLETE:
                GLib.idle_add(offer_ready)

        def offer_ready():
            say("offer %d %s" % (index, json.dumps(webrtc.get_property("local-description").sdp.as_text())))
            return False

        def connected(element, _):
            if element.get_property("connection-state") == GstWebRTC.WebRTCPeerConnectionState.CONNECTED:
                GLib.idle_add(lambda: say("played %d" % index))

        webrtc.connect("pad-added", pad_added)
        webrtc.connect("notify::ice-gathering-state", gathered)
        webrtc.connect("notify::connection-state", connected)
        pipeline.set_state(Gst.State.PLAYING)
        # Waited for here, every object kept while it is used: descriptions handed
        # between promises and signals are not copied by these bindings.
        kept = bins[index] = [pipeline, webrtc]
        created = Gst.Promise.new()
        webrtc.emit("create-offer", None, created)
        created.wait()
        reply = created.get_reply()
        offer = reply.get_value("offer")
        ok, message = GstSdp.SDPMessage.new_from_text(offer.sdp.as_text())
        local = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.OFFER, message)
        done = Gst.Promise.new()
        webrtc.emit("set-local-description", local, done)
        done.wait()
        kept += [created, reply, offer, message, local, done]

    def answer(index, sdp):
        entry = bins.get(index)
        if not entry:
            return
        ok, message = GstSdp.SDPMessage.new_from_text(sdp)
        if ok != GstSdp.SDPResult.OK:
            return
        remote = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.ANSWER, message)
        done = Gst.Promise.new()
        entry[1].emit("set-remote-description", remote, done)
        done.wait()
        entry += [message, remote, done]

    def readable(source, _):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        words = line.split(" ", 2)
        if words[0] == "start":
            start(int(words[1]))
        elif words[0] == "stop":
            entry = bins.pop(int(words[1]), None)
            if entry:
                entry[0].set_state(Gst.State.NULL)
        elif words[0] == "answer" and len(words) == 3:
            answer(int(words[1]), json.loads(words[2]))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, readable)
    loop.run()


# ---- the parent: the members' WebSockets ----

def sdp_value(sdp, prefix):
    for line in sdp.splitlines():
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    return ""


def relay_candidate(sdp):
    """The (address, port) of the first UDP candidate in an answer."""
    for line in sdp.splitlines():
        if line.startswith("a=candidate:"):
            words = line.split()
            if len(words) >= 6 and words[2].lower() == "udp":
                return words[4], int(words[5])
    return None


def stun_check(local_ufrag, remote_ufrag, remote_pwd):
    """A binding request signed as an ICE controlling agent's check."""
    def attr(kind, value):
        pad = (4 - len(value) % 4) % 4
        return struct.pack(">HH", kind, len(value)) + value + b"\0" * pad

    tid = os.urandom(12)
    body = attr(0x0006, ("%s:%s" % (remote_ufrag, local_ufrag)).encode())
    body += attr(0x0024, struct.pack(">I", 0x6E7FFFFF))
    body += attr(0x802A, os.urandom(8))
    header = lambda length: struct.pack(">HHI", 0x0001, length, 0x2112A442) + tid
    signed = header(len(body) + 24) + body
    body += attr(0x0008, hmac.new(remote_pwd.encode(), signed, hashlib.sha1).digest())
    crc = (binascii.crc32(header(len(body) + 8) + body) ^ 0x5354554E) & 0xFFFFFFFF
    body += attr(0x8028, struct.pack(">I", crc))
    return header(len(body)) + body


def frame(opcode, payload):
    """A masked client frame."""
    mask = os.urandom(4)
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    elif len(payload) < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def message(kind, data):
    return frame(1, json.dumps({"type": kind, "data": data, "error_code": 0, "error": ""}).encode())


def frames(buffer):
    """Whole frames at the start of buffer: [(opcode, payload)], and what is left."""
    out = []
    while len(buffer) >= 2:
        length = buffer[1] & 0x7F
        at = 2
        if length == 126:
            if len(buffer) < 4:
                break
            length = struct.unpack(">H", buffer[2:4])[0]
            at = 4
        elif length == 127:
            if len(buffer) < 10:
                break
            length = struct.unpack(">Q", buffer[2:10])[0]
            at = 10
        if len(buffer) < at + length:
            break
        out.append((buffer[0] & 0x0F, buffer[at:at + length]))
        buffer = buffer[at + length:]
    return out, buffer


class Members:
    def __init__(self, args):
        self.args = args
        self.family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
        self.poller = select.poll()
        self.socks = {}       # fd -> member
        self.by_index = {}    # index -> member
        self.child = None
        self.child_buffer = b""
        self.played = set()
        self.silent_since = None
        self.child_started = 0
        self.next_index = args.count
        self.rejoins = []  # monotonic times of rejoins due

    def upgrade(self, index):
        name = base64.b64encode(("play%d" % index).encode()).decode()
        return ("GET /tavro.cn?name=%s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                % (name, self.args.host, self.args.port)).encode()

    def open(self, index):
        s = socket.socket(self.family, socket.SOCK_STREAM)
        try:
            s.connect((self.args.host, self.args.port))
            s.sendall(self.upgrade(index))
        except OSError:
            s.close()
            return False
        s.setblocking(False)
        member = {"index": index, "sock": s, "buffer": b"", "open": False}
        self.socks[s.fileno()] = member
        self.by_index[index] = member
        self.poller.register(s.fileno(), select.POLLIN)
        return True

    def send(self, member, data):
        try:
            member["sock"].setblocking(True)
            member["sock"].sendall(data)
            member["sock"].setblocking(False)
        except OSError:
            pass

    def start_child(self):
        self.child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--players"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.child_buffer = b""
        self.child_started = time.monotonic()
        self.poller.register(self.child.stdout.fileno(), select.POLLIN)

    def play(self, member):
        if self.child is None:
            self.start_child()
        self.child.stdin.write(("start %d\n" % member["index"]).encode())

    def kill_child(self):
        if self.child is None:
            return
        self.poller.unregister(self.child.stdout.fileno())
        self.child.send_signal(signal.SIGKILL)
        self.child.wait()
        self.child = None
        print("silent", flush=True)
        self.silent_since = time.monotonic()

    def on_child(self):
        data = os.read(self.child.stdout.fileno(), 1 << 20)
        if not data:
            self.kill_child()
            return
        self.child_buffer += data
        while b"\n" in self.child_buffer:
            line, self.child_buffer = self.child_buffer.split(b"\n", 1)
            words = line.decode().split(" ", 2)
            member = self.by_index.get(int(words[1])) if len(words) > 1 else None
            if member is None:
                continue
            if words[0] == "offer":
                sdp = json.loads(words[2])
                member["ufrag"] = sdp_value(sdp, "a=ice-ufrag:")
                self.send(member, message(6, json.dumps({"type": "offer", "sdp": sdp})))
            elif words[0] == "played":
                print("played %d" % member["index"], flush=True)
                self.played.add(member["index"])
                member["played_at"] = time.monotonic()

    def on_socket(self, fd):
        member = self.socks[fd]
        try:
            data = member["sock"].recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.closed(member, 0)
            return
        member["buffer"] += data
        if not member["open"]:
            if b"\r\n\r\n" not in member["buffer"]:
                return
            head, _, member["buffer"] = member["buffer"].partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 101"):
                self.closed(member, 0)
                return
            member["open"] = True
            print("joined %d" % member["index"], flush=True)
            self.send(member, message(1, ""))
        got, member["buffer"] = frames(member["buffer"])
        for opcode, payload in got:
            if opcode == 9:
                if not (self.args.deaf and member.get("played_at")):
                    self.send(member, frame(10, payload))
            elif opcode == 8:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 0
                self.closed(member, code)
                return
            elif opcode == 1:
                try:
                    envelope = json.loads(payload)
                except ValueError:
                    continue
                if envelope.get("type") == 1:
                    self.play(member)
                elif envelope.get("type") == 6 and self.child is not None:
                    sdp = json.loads(envelope.get("data") or "{}").get("sdp", "")
                    if sdp:
                        member["relay"] = relay_candidate(sdp)
                        member["relay_ufrag"] = sdp_value(sdp, "a=ice-ufrag:")
                        member["relay_pwd"] = sdp_value(sdp, "a=ice-pwd:")
                        self.child.stdin.write(("answer %d %s\n" % (member["index"], json.dumps(sdp))).encode())

    def send_checks(self, now):
        if not self.args.checks or self.silent_since is None:
            return
        for member in list(self.by_index.values()):
            if not member.get("relay") or member.get("closed") or now < member.get("next_check", 0):
                continue
            member["next_check"] = now + 4
            if "udp" not in member:
                member["udp"] = socket.socket(self.family, socket.SOCK_DGRAM)
            try:
                member["udp"].sendto(stun_check(member["ufrag"], member["relay_ufrag"], member["relay_pwd"]),
                                     member["relay"])
            except OSError:
                pass

    def closed(self, member, code):
        member["closed"] = True
        print("closed %d %d" % (member["index"], code), flush=True)
        fd = member["sock"].fileno()
        self.poller.unregister(fd)
        del self.socks[fd]
        member["sock"].close()
        if self.args.replay:
            # Back at once as a new member of the same name.
            self.open(member["index"])
        elif self.args.renamed:
            if self.child is not None:
                self.child.stdin.write(("stop %d\n" % member["index"]).encode())
            self.rejoins.append(time.monotonic() + 0.1)

    def run(self):
        for i in range(self.args.count):
            self.open(i)
        self.poller.register(sys.stdin.fileno(), select.POLLIN)
        while True:
            now = time.monotonic()
            due = [t for t in self.rejoins if t <= now]
            self.rejoins = [t for t in self.rejoins if t > now]
            for _ in due:
                # Under a new name, without a client id: a member nobody knew.
                if not self.open(self.next_index):
                    print("closed %d 0" % self.next_index, flush=True)
                    self.rejoins.append(now + 0.1)
                self.next_index += 1
            if self.child is not None and not self.args.keep_playing and (
                    len(self.played) >= self.args.count or now - self.child_started > 30):
                # Every player stops at once, without a word to the relay.
                self.kill_child()
                self.played.clear()
            self.send_checks(now)
            for fd, _ in self.poller.poll(100 if self.rejoins else 250):
                if fd == sys.stdin.fileno():
                    if not os.read(fd, 4096):
                        self.kill_child()
                        return
                elif self.child is not None and fd == self.child.stdout.fileno():
                    self.on_child()
                elif fd in self.socks:
                    self.on_socket(fd)


def main():
    if "--players" in sys.argv:
        players()
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--replay", action="store_true")
    ap.add_argument("--keep-playing", action="store_true")
    ap.add_argument("--renamed", action="store_true")
    ap.add_argument("--checks", action="store_true")
    ap.add_argument("--deaf", action="store_true")
    Members(ap.parse_args()).run()


if __name__ == "__main__":
    main()
