#!/usr/bin/env python3
"""Writes the seed corpus of the Modbus TCP framing target (corpus/mbap/):
answers of the module as a Modbus TCP gateway sends them, hostile streams,
and network addresses, laid out the way fuzz_mbap.cpp reads its input."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def adu(tid, pdu_hex, unit=1, protocol=0):
    pdu = bytes.fromhex(pdu_hex)
    return struct.pack(">HHHB", tid, protocol, len(pdu) + 1, unit) + pdu


def write(name, data):
    folder = os.path.join(HERE, "corpus", "mbap")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def reader(name, expected, stream, chunks=(), ops=b""):
    """Mode 0, the expected id, the stream (its length as u16), chunk sizes (u16 each), then the
    operations of the sequence phase."""
    assert len(stream) <= 4000
    body = b"\x00" + struct.pack(">HH", expected, len(stream)) + stream
    body += b"".join(struct.pack(">H", c) for c in chunks)
    write(name, body + ops)


def address(name, text):
    write(name, b"\x01" + text.encode())


reader("answer", 1, adu(1, "03 02 00 FD"))
reader("answer-split", 1, adu(1, "03 08 00 FD 03 F4 F8 00 FF 38"), chunks=(3, 4, 1, 100))
reader("exception", 2, adu(2, "83 02"))
reader("wrong-transaction", 5, adu(4, "03 02 00 01") + adu(5, "03 02 00 01"))
reader("wrong-protocol", 5, adu(5, "03 02 00 01", protocol=1) + adu(5, "03 02 00 01"))
reader("bad-length", 7, b"\x00\x07\x00\x00\x01\x00" + adu(7, "03 02 00 01"))
reader("garbage", 9, b"\xff\xfe\x00\x11\x22" * 20 + adu(9, "03 02 00 01"))
reader("largest", 3, adu(3, "03 FA" + "11" * 250), chunks=(200, 60))
reader("flood", 1, adu(2, "03 02 12 34") * 300)
reader("sequence", 1, adu(1, "03 02 00 FD"), chunks=(11,),
       ops=b"\x01\x00\x02" + b"\x00\x0b" + adu(2, "03 02 00 01") + b"\x03" + b"\x00\x0b" + adu(3, "03 02 00 01"))
address("tcp", "tcp://192.168.1.50:4001")
address("modbus-tcp", "modbus-tcp://192.168.1.60:502")
address("ipv6", "modbus-tcp://[fe80::1]:502")
address("name", "tcp://gw-panel3.plant.example:4001")
address("bad-port", "tcp://10.0.0.1:65536")
address("shell", "tcp://$(reboot):502")
