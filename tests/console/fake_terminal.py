"""A KV740 written in a few lines, for what kvsim will not send: a name and a barcode of any bytes."""
import socket
import struct
import threading


class FakeKv740:
    def __init__(self, port, name, mac=b"\x02\x4b\x56\xee\x00\x01"):
        self.name = name.encode("latin-1")[:32]
        self.mac = mac
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.identified = threading.Event()
        self.closed = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _send(self, command, payload=b""):
        self.socket.sendall(struct.pack("<BHI", 2, command, len(payload)) + payload)

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def _run(self):
        ok = struct.pack("<I", 1)
        try:
            while not self.closed:
                start, command, length = struct.unpack("<BHI", self._read(7))
                if length:
                    self._read(length)
                if command == 19:
                    self._send(20, bytes([32, 740 >> 8, 740 & 0xFF, 0]))
                elif command == 21:
                    self._send(22)
                    self.identified.set()
                elif command == 27:
                    self._send(28, self.mac + self.name.ljust(32, b"\0"))
                elif command == 17:
                    self._send(17)
                elif command in (35, 45, 99, 113, 117, 121, 149):
                    self._send(command + 1, ok)
        except (OSError, ConnectionError, struct.error):
            pass

    def scan(self, code):
        data = code.encode("latin-1")
        self._send(83, struct.pack("<H", len(data)) + data)

    def close(self):
        self.closed = True
        try:
            self.socket.close()
        except OSError:
            pass
