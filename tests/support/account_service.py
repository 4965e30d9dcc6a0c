#!/usr/bin/env python3
"""A stand-in for the remote account service and WeChat's web-login pages, on 127.0.0.1.

Written from the account service's protocol alone, not from the client's code: it
decrypts every request envelope itself (AES-128-GCM, python3-cryptography), recomputes
the signature with its own rendering of the canonical text (hashlib), checks the common
fields, the request time and each endpoint's own fields, and refuses whatever fails with
errcode 40001 and the reason. Accepted requests get the reply the configuration scripts.

Usage: account_service.py --config CONFIG.json --log REQUESTS.jsonl [--tls CERT KEY]

CONFIG.json is read again for every request, so a test can change it between requests:
  key, salt            the 16-character body key and the signing salt
  now                  the service's clock in seconds (default: the real clock)
  max_skew             seconds a request time may differ from the clock (default 300)
  app_name, app_version, product_type   checked when present
  users                {account: {"password": digest, "user": {...}}} for account login
  codes                {wechat code: {...user...}} for WeChat code login
  replies              {path: reply} overrides the built-in answer of an endpoint; reply:
                         {"errcode", "errmsg", "result" (object or text), "encrypt" (default 1),
                          "version" (default 100), "status", "raw" (a body sent as it is),
                          "delay_ms"}
  qr_page              the QR page result; "{base}" in its texts becomes this server's address
  poll                 list of poll answers, used in turn, the last one repeated:
                         {"body", "status" (default 200), "stall": true, "delay_ms"}
  scan_verdict         reply of /user/checkWechatScanBody instead of reading the body
  files                {path: file} served by GET (pictures)
Endpoint "/test/echo" (unless "replies" scripts it) answers errcode = params
"want_errcode", errmsg = "want_errmsg" after params "delay_ms".

Every request is logged as one JSON line: {"t", "method", "path", "query", "headers",
"params" (the decrypted request object, or null), "verdict" ("ok" or the refusal)}.
The first line on stdout is "port=N"; the server runs until its standard input closes.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

REFUSED = 40001
PROTOCOL_VERSION = 100
COMMON = {"req_time", "platform", "platform_type", "app_version", "channel_id", "app_name", "sign", "net_url"}
IDENTITY = {"mac_addr": str, "device_name": str, "machine_code": str}
ENDPOINT_FIELDS = {
    "/user/checkLoginByAccount": dict(product_type=int, account=str, password=str, **IDENTITY),
    "/user/checkLoginByWechatCode": dict(product_type=int, code=str, **IDENTITY),
    "/versionCheck": dict(**IDENTITY),
    "/wechat/getWechatWebQRCode": {},
    "/user/checkWechatScanBody": dict(body_text=str),
    "/user/getJumpJsWebUrl": dict(jump_target=str, product_type=int, token=str),
    "/test/echo": None,  # any fields
}


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def render(value, in_array=False):
    """One member's value in the signed text."""
    if isinstance(value, list):
        if in_array:
            return ""
        return ",".join(render(e, True) for e in value)
    if isinstance(value, bool):
        return "" if in_array else ("1" if value else "0")
    if is_int(value):
        return str(value)
    if isinstance(value, float):
        if value.is_integer() and -2**31 <= value < 2**31:
            return str(int(value))
        return "%g" % value
    if isinstance(value, str):
        return value
    return ""


def signature(obj, salt):
    names = sorted((n for n in obj if n != "sign"), key=lambda n: n.encode("utf-8"))
    text = "".join("%s=%s&" % (n, render(obj[n])) for n in names) + "&" + salt
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def seal(text, key):
    nonce = os.urandom(12)
    return base64.b64encode(nonce + AESGCM(key.encode()).encrypt(nonce, text.encode("utf-8"), None)).decode()


def unseal(text, key):
    raw = base64.b64decode(text, validate=True)
    return AESGCM(key.encode()).decrypt(raw[:12], raw[12:], None).decode("utf-8")


def read_scan_body(text):
    """WeChat's answer body: window.wx_errcode=N;window.wx_code='C';"""
    code = re.search(r"wx_errcode\s*=\s*(-?\d+)", text)
    wx = re.search(r"wx_code\s*=\s*['\"]?([^'\";]*)", text)
    return (int(code.group(1)) if code else -1), (wx.group(1) if wx else "")


class Refusal(Exception):
    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    log_lock = threading.Lock()
    poll_lock = threading.Lock()
    poll_state = {"next": 0}
    scheme = "https" if args.tls else "http"

    def config():
        with open(args.config, encoding="utf-8") as f:
            return json.load(f)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def base(self):
            return "%s://%s" % (scheme, self.headers.get("Host", ""))

        def record(self, params, verdict):
            parts = urlsplit(self.path)
            entry = {"t": time.time(), "method": self.command, "path": parts.path, "query": parts.query,
                     "headers": {k.lower(): v for k, v in self.headers.items()},
                     "params": params, "verdict": verdict}
            with log_lock, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")

        def send(self, status, body, ctype="application/json"):
            data = body if isinstance(body, bytes) else body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def reply(self, cfg, errcode=0, errmsg="", result=None, encrypt=1, version=PROTOCOL_VERSION):
            answer = {"errcode": errcode, "errmsg": errmsg}
            if result is not None:
                text = result if isinstance(result, str) else json.dumps(result, ensure_ascii=False)
                answer["encrypt"] = encrypt
                answer["version"] = version
                answer["result"] = seal(text, cfg["key"]) if encrypt >= 1 and text else text
            self.send(200, json.dumps(answer, ensure_ascii=False))

        # ---- GET: WeChat's pages and pictures
        def do_GET(self):
            cfg = config()
            path = urlsplit(self.path).path
            self.record(None, "ok")
            if path in cfg.get("files", {}):
                with open(cfg["files"][path], "rb") as f:
                    self.send(200, f.read(), "image/png")
                return
            if path == "/poll":
                script = cfg.get("poll") or [{"status": 404, "body": "no poll"}]
                with poll_lock:
                    step = script[min(poll_state["next"], len(script) - 1)]
                    poll_state["next"] += 1
                if step.get("stall"):
                    time.sleep(3600)
                    return
                time.sleep(step.get("delay_ms", 0) / 1000.0)
                self.send(step.get("status", 200), step.get("body", ""), "text/javascript")
                return
            self.send(404, "not found", "text/plain")

        # ---- POST: the signed, encrypted account requests
        def do_POST(self):
            cfg = config()
            path = urlsplit(self.path).path
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            params = None
            try:
                params = self.check(cfg, path, raw)
            except Refusal as refusal:
                self.record(params if isinstance(params, dict) else None, str(refusal))
                self.reply(cfg, REFUSED, str(refusal))
                return
            self.record(params, "ok")
            self.answer(cfg, path, params)

        def check(self, cfg, path, raw):
            if self.headers.get("Content-Type") != "application/json":
                raise Refusal("content type is not application/json")
            try:
                envelope = json.loads(raw.decode("utf-8"))
            except ValueError:
                raise Refusal("envelope is not JSON")
            if not isinstance(envelope, dict) or set(envelope) != {"params", "version"}:
                raise Refusal("envelope must hold params and version only")
            if envelope["version"] != PROTOCOL_VERSION or not is_int(envelope["version"]):
                raise Refusal("protocol version is not 100")
            try:
                params = json.loads(unseal(envelope["params"], cfg["key"]))
            except Exception:
                raise Refusal("params do not decrypt with the key")
            if not isinstance(params, dict):
                raise Refusal("params are not an object")
            sign = params.get("sign")
            if not isinstance(sign, str) or sign != signature(params, cfg["salt"]):
                raise Refusal("signature mismatch")
            req_time = params.get("req_time")
            if not is_int(req_time):
                raise Refusal("req_time is not an integer")
            now = cfg.get("now", time.time())
            if abs(req_time - now) > cfg.get("max_skew", 300):
                raise Refusal("req_time is off by %d s" % (req_time - now))
            if params.get("platform") != 1 or params.get("platform_type") != 1:
                raise Refusal("platform fields")
            if not is_int(params.get("channel_id")):
                raise Refusal("channel_id is not an integer")
            for name in ("app_name", "app_version"):
                if not isinstance(params.get(name), str):
                    raise Refusal("%s is not a text" % name)
                if name in cfg and params[name] != cfg[name]:
                    raise Refusal("%s is %r" % (name, params[name]))
            if params.get("net_url") != self.base() + path:
                raise Refusal("net_url %r does not name this endpoint" % params.get("net_url"))
            if path not in ENDPOINT_FIELDS:
                raise Refusal("no such endpoint")
            fields = ENDPOINT_FIELDS[path]
            if fields is not None:
                extra = set(params) - COMMON - set(fields)
                if extra:
                    raise Refusal("unexpected fields %s" % sorted(extra))
                for name, kind in fields.items():
                    value = params.get(name)
                    if not (is_int(value) if kind is int else isinstance(value, kind)):
                        raise Refusal("%s missing or mistyped" % name)
                if "product_type" in fields and "product_type" in cfg and params["product_type"] != cfg["product_type"]:
                    raise Refusal("product_type is %r" % params["product_type"])
            bearer = self.headers.get("Authorization")
            if bearer is not None and not bearer.startswith("Bearer "):
                raise Refusal("authorization is not a bearer token")
            if path == "/user/getJumpJsWebUrl" and params["token"] != (bearer or "Bearer ")[7:]:
                raise Refusal("token field and bearer token differ")
            return params

        def answer(self, cfg, path, params):
            override = cfg.get("replies", {}).get(path)
            if path == "/test/echo" and override is None:
                time.sleep(params.get("delay_ms", 0) / 1000.0)
                self.reply(cfg, params.get("want_errcode", 0), params.get("want_errmsg", ""))
                return
            if override is not None:
                time.sleep(override.get("delay_ms", 0) / 1000.0)
                if "raw" in override:
                    self.send(override.get("status", 200), override["raw"], "text/plain")
                    return
                self.reply(cfg, override.get("errcode", 0), override.get("errmsg", ""), override.get("result"),
                           override.get("encrypt", 1), override.get("version", PROTOCOL_VERSION))
                return
            if path == "/user/checkLoginByAccount":
                user = cfg.get("users", {}).get(params["account"])
                if not user or user["password"] != params["password"]:
                    self.reply(cfg, 20001, "账号或密码错误")
                else:
                    self.reply(cfg, 0, "ok", user["user"])
            elif path == "/user/checkLoginByWechatCode":
                user = cfg.get("codes", {}).get(params["code"])
                if user is None:
                    self.reply(cfg, 20002, "登录码已失效")
                else:
                    self.reply(cfg, 0, "ok", user)
            elif path == "/wechat/getWechatWebQRCode":
                page = {k: (v.replace("{base}", self.base()) if isinstance(v, str) else v)
                        for k, v in cfg.get("qr_page", {}).items()}
                self.reply(cfg, 0, "", page)
            elif path == "/user/checkWechatScanBody":
                verdict = cfg.get("scan_verdict")
                if verdict is not None:
                    self.reply(cfg, verdict.get("errcode", 0), verdict.get("errmsg", ""), verdict.get("result"))
                    return
                try:
                    body = base64.b64decode(params["body_text"], validate=True).decode("utf-8")
                except ValueError:
                    self.reply(cfg, 30001, "body_text is not Base64")
                    return
                code, wx = read_scan_body(body)
                self.reply(cfg, 0, "", {"wx_errcode": code, "wx_code": wx})
            elif path == "/versionCheck":
                self.reply(cfg, 0, "latest", {"app_qrcode": ""})
            elif path == "/user/getJumpJsWebUrl":
                self.reply(cfg, 0, "", {"jump_url": self.base() + "/user-center"})

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("port=%d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
