# Copyright 2026 The Tallyra authors
# SPDX-License-Identifier: Apache-2.0
"""A client that speaks the protocol of nats-server itself, and so also sends what others would not."""

import base64
import itertools
import json
import os
import select
import socket
import ssl
import subprocess
import tempfile
import time

# What stands before the 32 bytes of an Ed25519 key in PKCS #8.
PKCS8 = bytes.fromhex("302e020100300506032b657004220420")


class Refused(Exception):
    """The server did not accept the connection."""


class Credentials:
    """The token and the key in a credentials file."""

    def __init__(self, path):
        with open(path, encoding="ascii") as file:
            lines = file.read().split("\n")
        self.token = lines[lines.index("-----BEGIN NATS USER JWT-----") + 1]
        seed = lines[lines.index("-----BEGIN USER NKEY SEED-----") + 1]
        self.key = base64.b32decode(seed + "=" * (-len(seed) % 8))[2:34]

    def sign(self, nonce):
        pem = base64.encodebytes(PKCS8 + self.key).decode()
        with tempfile.TemporaryDirectory() as folder:
            key, text = os.path.join(folder, "key"), os.path.join(folder, "nonce")
            with open(key, "w", encoding="ascii") as file:
                file.write(f"-----BEGIN PRIVATE KEY-----\n{pem}-----END PRIVATE KEY-----\n")
            with open(text, "w", encoding="ascii") as file:
                file.write(nonce)
            signature = subprocess.run(
                ["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", text],
                check=True, capture_output=True).stdout
        return base64.urlsafe_b64encode(signature).decode().rstrip("=")


class Tls:
    def __init__(self, authority, certificate=None):
        self.context = ssl.create_default_context(cafile=authority)
        if certificate:
            self.context.load_cert_chain(*certificate)


class Message:
    def __init__(self, subject, reply, headers, body):
        self.subject, self.reply, self.headers, self.body = subject, reply, headers, body


class Client:
    def __init__(self, address, credentials=None, tls=None, inbox="_INBOX", within=10):
        self.errors = []
        self.messages = []
        self.pongs = 0
        self.inbox = f"{inbox}.{os.getpid()}{time.monotonic_ns()}"
        self.numbers = itertools.count(1)
        self.buffer = b""
        self.within = within
        self.socket = socket.create_connection(address, within)
        try:
            self._open(address, credentials, tls)
        except (OSError, Refused):
            self.close()
            raise

    def _open(self, address, credentials, tls):
        info = json.loads(self._line()[5:])
        if tls:
            self.socket = tls.context.wrap_socket(self.socket, server_hostname=address[0])
        options = {"verbose": False, "pedantic": False, "headers": True, "no_responders": True,
                   "protocol": 1, "lang": "python", "version": "1", "name": "harness"}
        if credentials:
            options |= {"jwt": credentials.token, "sig": credentials.sign(info["nonce"])}
        self._send(b"CONNECT " + json.dumps(options).encode() + b"\r\n")
        self.flush()
        if self.errors:
            raise Refused(self.errors[0])

    def _send(self, data):
        self.socket.settimeout(self.within)
        self.socket.sendall(data)

    def _more(self, within):
        """Reads what there is; returns False if nothing comes in time."""
        pending = isinstance(self.socket, ssl.SSLSocket) and self.socket.pending()
        if not pending and not select.select([self.socket], [], [], within)[0]:
            return False
        data = self.socket.recv(1 << 16)
        if not data:
            raise Refused(self.errors[0] if self.errors else "the server closed the connection")
        self.buffer += data
        return True

    def _line(self):
        while b"\r\n" not in self.buffer:
            if not self._more(self.within):
                raise Refused("the server says nothing")
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line.decode()

    def _bytes(self, size):
        while len(self.buffer) < size + 2:
            if not self._more(self.within):
                raise Refused("the server stopped in a message")
        data, self.buffer = self.buffer[:size], self.buffer[size + 2:]
        return data

    def _take(self):
        words = self._line().split()
        kind = words[0].upper() if words else ""
        if kind == "PING":
            self._send(b"PONG\r\n")
        elif kind == "PONG":
            self.pongs += 1
        elif kind == "-ERR":
            self.errors.append(" ".join(words[1:]).strip("'"))
        elif kind == "MSG":
            body = self._bytes(int(words[-1]))
            self.messages.append(Message(words[1], words[3] if len(words) == 5 else "", b"", body))
        elif kind == "HMSG":
            head, size = int(words[-2]), int(words[-1])
            data = self._bytes(size)
            self.messages.append(
                Message(words[1], words[3] if len(words) == 6 else "", data[:head], data[head:]))

    def publish(self, subject, body=b"", reply="", headers=None):
        self._send(self.encode(subject, body, reply, headers))

    @staticmethod
    def encode(subject, body=b"", reply="", headers=None):
        if headers is None:
            return f"PUB {subject} {reply} {len(body)}\r\n".encode() + body + b"\r\n"
        head = "NATS/1.0\r\n" + "".join(f"{key}: {value}\r\n" for key, value in headers) + "\r\n"
        size = len(head.encode())
        return (f"HPUB {subject} {reply} {size} {size + len(body)}\r\n{head}".encode() + body
                + b"\r\n")

    def publish_all(self, encoded):
        """Sends many messages, and reads what the server says meanwhile."""
        for each in encoded:
            self._send(each)
            while select.select([self.socket], [], [], 0)[0]:
                self._take()
        self.flush()

    def subscribe(self, subject, group=""):
        self._send(f"SUB {subject} {group} {next(self.numbers)}\r\n".encode())

    def flush(self):
        """Returns when the server has handled all that was sent."""
        wanted = self.pongs + 1
        self._send(b"PING\r\n")
        while self.pongs < wanted:
            self._take()

    def next(self, within):
        """The next message; None if none comes in time."""
        end = time.monotonic() + within
        while not self.messages:
            left = end - time.monotonic()
            if b"\r\n" not in self.buffer and (left <= 0 or not self._more(left)):
                return None
            if b"\r\n" in self.buffer:
                self._take()
        return self.messages.pop(0)

    def request(self, subject, body=b"", within=2):
        """The body of the reply as JSON; None if there is none."""
        inbox = f"{self.inbox}.{next(self.numbers)}"
        self.subscribe(inbox)
        self.publish(subject, body, inbox)
        reply = self.next(within)
        return json.loads(reply.body) if reply and reply.body else None

    def close(self):
        self.socket.close()
