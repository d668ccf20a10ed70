#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: real frames of the module and
typical texts, laid out the way each target reads its input. Run it from any
folder; it rewrites corpus/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc(data):
    reg = 0xFFFF
    for b in data:
        reg ^= b
        for _ in range(8):
            reg = (reg >> 1) ^ 0xA001 if reg & 1 else reg >> 1
    return bytes([reg & 0xFF, reg >> 8])


def frame(hex_text):
    body = bytes.fromhex(hex_text)
    return body + crc(body)


def text(s, limit):
    """A length byte and the UTF-8 text, as Input::bytes(limit) reads it."""
    b = s.encode()
    assert len(b) <= limit
    return bytes([len(b)]) + b


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# hextext: mode byte (0 own delimiter, 1 CRC, 2 integer list, 3 raw bytes).
write("hextext", "request", b"\x01" + b"01 03 00 29 00 01")
write("hextext", "canonical", b"\x03" + bytes.fromhex("0103020005"))
write("hextext", "comma-delimiter", b"\x00" + text(",", 3) + b"01,03,00,1F,00,01")
write("hextext", "lower-case", b"\x04" + b"  0a 1b ff ")
write("hextext", "bad-token", b"\x04" + b"01 0G 100")
write("hextext", "integers", b"\x02" + b"1,-2,300000,abc")

# decoding: code pick (index into the code list), IN_Type + 1, AD_High, CRC flag, reply.
CODES = [0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 31, 36, 37, 50, 51, 60, 61]


def decoding(name, code, in_type, ad_high, reply_hex):
    write("decoding", name,
          bytes([CODES.index(code), in_type + 1, ad_high, 0]) + frame(reply_hex))


decoding("temperature", 2, -1, 0, "01 03 02 00 FD")
decoding("temperature-open", 2, 0, 0, "01 03 02 F8 00")
decoding("converter-32bit-loop", 37, 20, 1, "01 03 04 00 00 7F F0")
decoding("converter-16bit-mv", 37, 11, 0, "01 03 02 FF 38")
decoding("protocol1-bipolar", 60, 13, 0, "01 03 02 80 00")
decoding("protocol2-loop", 61, 20, 0, "01 04 02 FF FF")
decoding("input-type", 7, 0, 0, "01 03 02 00 42")
decoding("input-type-unknown", 7, 0, 0, "01 03 02 00 99")
decoding("reset-echo", 4, 0, 0, "01 06 01 09 5A A5")
decoding("exception", 2, 0, 0, "01 83 02")
decoding("hundredths", 12, 0, 0, "01 03 04 00 00 09 E9")
decoding("baud-43000", 10, 0, 0, "01 03 02 00 08")
decoding("short", 14, 0, 0, "01 03")

# requests: button index, CHx, IN_Type, UP_speed1, bt, usart_PS, usart_stop,
# protocol (each as its list range reads a byte), AD_High, then the six texts.
BUTTONS = ["Command21", "Command20", "Command6", "Command7", "Command60", "Command55",
           "Command64", "Command65", "Command28", "Command38", "Command36", "Command25",
           "Command11", "Command19", "Command22", "Command2", "Command3", "Command24",
           "Command27", "Command26", "Command8", "Command18", "Command47", "Command46",
           "Command12", "Command10", "Command14", "Command16", "Command35", "Command13",
           "Command34", "Command9", "Command15", "Command17"]


def requests(name, button, ch, slave="1", station="", interval="10", offset="", high="",
             low=""):
    head = bytes([BUTTONS.index(button), ch + 2, 2, 2, 7, 2, 2, 2, 0])
    body = (text(slave, 12) + text(station, 24) + text(interval, 24) + text(offset, 24)
            + text(high, 24) + low.encode())
    write("requests", name, head + body)


requests("temperature-ch2", "Command8", 1)
requests("offset", "Command9", 0, offset="-1.25")
requests("upper-limit-fullwidth", "Command15", 3, high="１２３.４")
requests("lower-limit", "Command17", 2, low="-3276.8")
requests("new-station", "Command21", 0, station="65535")
requests("interval-1e3", "Command27", 0, interval="1e3")
requests("station-hex", "Command7", 0, slave="0x10")
requests("module-temp", "Command25", 0, slave="")


# replyframer: station, kind (0 read 3, 1 read 4, 2 write 6), count - 1,
# register, [value], rate index, parity, stop - 1, time-out (u16), then
# events: op byte (bit 0 poll, bit 7 long gap), gap, chunk.
def framer(name, station, kind, count, reg, rate_index, events, value=None):
    head = bytes([station, kind, count - 1]) + struct.pack(">H", reg)
    if kind == 2:
        head += struct.pack(">H", value)
    head += bytes([rate_index, 0, 0]) + struct.pack(">H", 99)
    body = b""
    for ev in events:
        if ev[0] == "feed":
            body += bytes([0, ev[1]]) + bytes([len(ev[2])]) + ev[2]
        else:
            body += bytes([0x81]) + struct.pack(">H", ev[1])
    write("replyframer", name, head + body)


reply = frame("01 03 02 00 FD")
framer("whole-reply", 1, 0, 1, 0x29, 3, [("feed", 10, reply)])
framer("split-reply", 1, 0, 1, 0x29, 3, [("feed", 10, reply[:3]), ("poll", 4000),
                                         ("feed", 200, reply[3:])])
framer("noise-first", 1, 0, 1, 0x29, 8, [("feed", 1, b"\x00\xff\x01\x03" + reply)])
framer("bad-crc", 1, 0, 1, 0x29, 3, [("feed", 10, reply[:-1] + b"\x00"), ("poll", 600)])
framer("exception", 1, 0, 1, 0x29, 3, [("feed", 10, frame("01 83 02"))])
framer("write-echo", 0, 2, 1, 0x1E, 3, [("feed", 10, frame("05 06 00 1E 00 07"))], value=7)
framer("nothing", 1, 1, 4, 0x00, 3, [("poll", 7000)])


# ccomm: start flag, then ops (0 open, 1 close, 2 chunk, 3 poll, 4 GetData,
# 5 gone, 6 send, 7 pending, 8 clock jump, 9 plug).
def ccomm(name, ops):
    write("ccomm", name, bytes([0]) + b"".join(ops))


OPEN = bytes([0, 0, 0, 1, 1])  # 9600 on port 1, one stop bit, no parity
POLL50 = bytes([3, 0, 50])
reply_chunk = bytes([2, len(reply)]) + reply + b"\x00"
ccomm("one-reply", [OPEN, reply_chunk, POLL50, POLL50, POLL50, POLL50, bytes([4])])
ccomm("two-bursts", [OPEN, reply_chunk, POLL50, bytes([3, 0, 120]), reply_chunk, POLL50,
                     bytes([3, 0, 101]), bytes([4])])
ccomm("flood", [OPEN, bytes([2, 16]) + bytes(range(16)) + b"\x01" + struct.pack(">H", 1900)]
      + [POLL50] * 40 + [bytes([4])])
ccomm("unplugged", [OPEN, reply_chunk, POLL50, bytes([5, 1]), POLL50, bytes([4])])
ccomm("write-fails", [OPEN, bytes([6, 1]) + struct.pack(">H", 8) + frame("01 03 00 29 00 01"), POLL50])


# profile: the whole input is a configuration file.
FULL_PROFILE = """{
  "format": "tk40m-config",
  "version": 1,
  "module": {
    "station": 5,
    "baud": 19200,
    "parity": "EVEN",
    "stop-bits": 2,
    "auto-send": true,
    "auto-send-protocol": 2,
    "auto-send-interval": 2.5
  },
  "channels": {
    "CH1": {"input-type": "PT100", "offset": -12.8, "upper-limit": 3276.7,
            "lower-limit": -3276.8, "rate": 20},
    "CH2": {"input-type": "±100mV", "offset": 0.1, "upper-limit": 100.0,
            "lower-limit": -100.0, "rate": 1000},
    "CH3": {"input-type": "4~20mA", "offset": 0.0, "upper-limit": 20.0,
            "lower-limit": 4.0, "rate": 160},
    "CH4": {"input-type": "K", "offset": 12.7, "upper-limit": 1300.0,
            "lower-limit": -200.0, "rate": 90}
  }
}
"""
write("profile", "full", FULL_PROFILE.encode())
write("profile", "partial", b'{"format": "tk40m-config", "version": 1, '
      b'"channels": {"CH2": {"offset": 1.5}}}')
write("profile", "line-only", b'\xef\xbb\xbf{"format":"tk40m-config","version":1,'
      b'"module":{"baud":43000,"stop-bits":1.5,"parity":"ODD","station":247}}')
write("profile", "bad-offset", b'{"format": "tk40m-config", "version": 1, '
      b'"channels": {"CH2": {"offset": 13.0}}}')
write("profile", "twice", b'{"format": "tk40m-config", "version": 1, '
      b'"module": {"station": 1, "st\\u0061tion": 2}}')
write("profile", "newer", b'{"format": "tk40m-config", "version": 2}')
