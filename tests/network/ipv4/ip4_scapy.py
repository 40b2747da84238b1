#!/usr/bin/python3
# What Linux will not send, crafted with scapy on the TAP device of the IPv4 TAP test: fragments
# out of order, repeated and overlapping (the echo reply must carry the bytes scapy's own
# defragment gives), fragments that must be dropped, headers and options of every kind, and
# IGMP queries whose reports tshark times. Usage: ip4_scapy.py IFACE fragments|options|igmp
import struct
import subprocess
import sys
import threading
import time

from scapy.all import (AsyncSniffer, Ether, ICMP, IP, Raw, conf, defragment, get_if_hwaddr,
                       sendp)

IFACE = sys.argv[1]
OUR_MAC = "52:54:00:12:34:56"
OUR_IP = "10.0.2.15"
PEER_IP = "10.0.2.2"
conf.verb = 0
PEER_MAC = get_if_hwaddr(IFACE)
failures = []


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_header(total_length, ident, frag, proto=1, options=b"", src=PEER_IP, dst=OUR_IP,
              ihl=None, fix_checksum=True):
    if ihl is None:
        ihl = (20 + len(options)) // 4
    head = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, total_length, ident, frag, 64, proto, 0,
                       bytes(map(int, src.split("."))), bytes(map(int, dst.split(".")))) + options
    if fix_checksum:
        head = head[:10] + struct.pack("!H", checksum(head)) + head[12:]
    return head


def echo(ident, size):
    data = bytes((ident * 7 + i * 13) & 0xFF for i in range(size))
    head = struct.pack("!BBHHH", 8, 0, 0, ident, 1)
    return head[:2] + struct.pack("!H", checksum(head + data)) + head[4:] + data


def frame(datagram):
    return Ether(src=PEER_MAC, dst=OUR_MAC, type=0x0800) / Raw(datagram)


def replies(ident, send):
    """Sends the frames, then a plain ping, and gathers our echo replies to ident (defragmented)
    once the plain ping's reply is back: a reply to the frames would have come before it."""
    seen = []
    started = threading.Event()
    sniffer = AsyncSniffer(iface=IFACE, store=False, prn=seen.append,
                           lfilter=lambda p: IP in p and p[IP].src == OUR_IP,
                           started_callback=started.set)
    sniffer.start()
    started.wait()
    sentinel = 0x8000 | ident
    plain = echo(sentinel, 8)
    sendp(send + [frame(ip_header(20 + len(plain), sentinel, 0) + plain)], iface=IFACE)
    end = time.time() + 10
    got, back = [], False
    while not back and time.time() < end:
        time.sleep(0.01)
        whole = defragment(list(seen)) if seen else []
        pings = [p for p in whole if ICMP in p and p[ICMP].type == 0]
        back = any(p[ICMP].id == sentinel for p in pings)
        got = [p for p in pings if p[ICMP].id == ident]
    sniffer.stop()
    if not back:
        failures.append("no reply to the plain ping after case %d" % ident)
    return got


# ---- fragments ----
JUNK = 0xEE


def craft(payload, plan, ident, frag_flags=0):
    """Fragments of payload as plan says: (start, end, junk ranges) in the order sent."""
    frames = []
    for start, end, junk in plan:
        part = bytearray(payload[start:end])
        for a, b in junk:
            for i in range(a, b):
                part[i - start] = JUNK
        more = 0x2000 if end < len(payload) or frag_flags & 0x2000 else 0
        flags = more | (frag_flags & 0x4000) | (start // 8)
        frames.append(frame(ip_header(20 + len(part), ident, flags) + bytes(part)))
    return frames


FRAGMENT_CASES = [
    # name, payload size, plan, answered
    ("out of order", 24, [(16, 24, []), (0, 8, []), (8, 16, [])], True),
    ("a repeated fragment", 40, [(0, 16, []), (0, 16, []), (16, 40, [])], True),
    ("a later fragment over the end of the one before", 40,
     [(0, 24, []), (16, 40, [(16, 24)])], True),
    ("an earlier fragment over the start of the next", 40,
     [(16, 40, [(16, 24)]), (0, 24, [])], True),
    ("a fragment inside an earlier one", 40, [(0, 40, []), (8, 16, [(8, 16)])], True),
    ("a fragment over two held ones", 40,
     [(8, 16, [(8, 16)]), (16, 24, [(16, 24)]), (0, 40, [])], True),
    ("8-byte fragments last first", 408, [(i, i + 8, []) for i in range(400, -8, -8)], True),
    ("8-byte fragments shuffled", 408,
     [(i, i + 8, []) for i in list(range(8, 408, 16)) + list(range(0, 408, 16))], True),
    ("a missing middle", 40, [(0, 16, []), (24, 40, [])], False),
]


def fragments():
    ident = 200
    for name, size, plan, answered in FRAGMENT_CASES:
        ident += 1
        payload = echo(ident, size - 8)
        frames = craft(payload, plan, ident)
        # The case itself is checked: where scapy's defragment makes a datagram of the fragments
        # (it refuses every overlap), it is the payload. Overlapping cases carry junk where the
        # lower offset (or, at one offset, the first to arrive) holds the datagram's bytes.
        whole = [p for p in defragment([IP(bytes(f[Raw].load)) for f in frames])
                 if p[IP].frag == 0 and not p[IP].flags.MF]
        if answered and whole and bytes(whole[0][IP].payload) != payload:
            failures.append("%s: scapy's defragment disagrees with the case" % name)
            continue
        got = replies(ident, frames)
        if answered != bool(got):
            failures.append("%s: %s" % (name, "no reply" if answered else "a reply"))
            continue
        if got and bytes(got[0][ICMP].payload) != payload[8:]:
            failures.append("%s: the reply's data differ from the reassembled request" % name)
    # Past the largest datagram: a last fragment whose end, with the header, passes 65,535.
    ident += 1
    payload = echo(ident, 64)
    last = frame(ip_header(20 + 24, ident, 8189) + payload[:24])
    first = frame(ip_header(20 + 16, ident, 0x2000) + payload[:16])
    if replies(ident, [first, last]):
        failures.append("a datagram past 65,535 bytes was answered")
    # A fragment with don't-fragment set.
    ident += 1
    payload = echo(ident, 32)
    frames = craft(payload, [(0, 16, []), (16, 40, [])], ident, frag_flags=0x4000)
    if replies(ident, frames):
        failures.append("fragments with don't-fragment set were answered")


# ---- headers and options ----
OPTION_CASES = [
    ("no operations and the end", b"\x01\x01\x01\x00", True),
    ("record route", b"\x07\x07\x04\0\0\0\0\x00", True),
    ("record route, pointer not a multiple of 4", b"\x07\x07\x05\0\0\0\0\x00", False),
    ("loose source route followed to its end", b"\x83\x07\x08\x0a\x00\x02\x02\x00", True),
    ("loose source route not finished", b"\x83\x07\x04\x0a\x00\x02\x02\x00", False),
    ("strict source route followed to its end", b"\x89\x07\x08\x0a\x00\x02\x02\x00", True),
    ("strict source route not finished", b"\x89\x07\x04\x0a\x00\x02\x02\x00", False),
    ("timestamp", b"\x44\x0c\x05\x00" + b"\0" * 8, True),
    ("router alert", b"\x94\x04\x00\x00", True),
    ("security (unknown to us)", b"\x82\x0b" + b"\0" * 9 + b"\x00", True),
    ("an option of length 1", b"\x99\x01\x00\x00", False),
    ("an option running past the header", b"\x99\x0c\x00\x00", False),
]


def options():
    ident = 400
    for name, opts, answered in OPTION_CASES:
        ident += 1
        payload = echo(ident, 16)
        datagram = ip_header(20 + len(opts) + len(payload), ident, 0, options=opts) + payload
        got = replies(ident, [frame(datagram)])
        if answered != bool(got):
            failures.append("%s: %s" % (name, "no reply" if answered else "a reply"))
    header_cases = [
        ("header length 15 over a 20-byte header",
         lambda p, d: ip_header(20 + len(p), d, 0, ihl=15) + p, False),
        ("a wrong header checksum",
         lambda p, d: (lambda h: h[:10] + b"\x12\x34" + h[12:])(
             ip_header(20 + len(p), d, 0, fix_checksum=False)) + p, False),
        ("total length past the frame", lambda p, d: ip_header(60 + len(p), d, 0) + p, False),
        ("link padding after the datagram",
         lambda p, d: ip_header(20 + len(p), d, 0) + p + b"\0" * 30, True),
        ("a ping to the subnet's broadcast",
         lambda p, d: ip_header(20 + len(p), d, 0, dst="10.0.2.255") + p, False),
    ]
    for name, build, answered in header_cases:
        ident += 1
        payload = echo(ident, 16)
        dst = "ff:ff:ff:ff:ff:ff" if "broadcast" in name else OUR_MAC
        got = replies(ident, [Ether(src=PEER_MAC, dst=dst, type=0x0800) / Raw(build(payload, ident))])
        if answered != bool(got):
            failures.append("%s: %s" % (name, "no reply" if answered else "a reply"))


# ---- IGMP ----
GROUP = "239.1.2.3"


def igmp_query(max_response, group="0.0.0.0"):
    body = struct.pack("!BBH4s", 0x11, max_response, 0, bytes(map(int, group.split("."))))
    body = body[:2] + struct.pack("!H", checksum(body)) + body[4:]
    datagram = ip_header(20 + 4 + len(body), 900 + max_response, 0, proto=2,
                         options=b"\x94\x04\x00\x00", dst="224.0.0.1") + body
    return Ether(src=PEER_MAC, dst="01:00:5e:00:00:01", type=0x0800) / Raw(datagram)


def igmp():
    capture = subprocess.Popen(
        ["tshark", "-l", "-i", IFACE, "-f", "igmp and src host " + OUR_IP, "-T", "fields",
         "-e", "frame.time_epoch", "-e", "igmp.type", "-e", "igmp.maddr", "-e", "ip.ttl",
         "-e", "ip.dst"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # tshark says on its error output when it captures.
    while "Capturing on" not in capture.stderr.readline():
        pass

    def reports_after(start, wanted_type, limit):
        end = start + limit
        while time.time() < end + 1:
            line = capture.stdout.readline().split("\t")
            if len(line) < 5:
                continue
            when, kind, group, ttl, dst = float(line[0]), int(line[1], 16), line[2], line[3], \
                line[4].strip()
            if group == GROUP and when >= start:
                return when - start, kind, ttl, dst
        return None

    v2 = time.time()
    sendp(igmp_query(25), iface=IFACE)
    got = reports_after(v2, 0x16, 2.5)
    if got is None:
        failures.append("no report after a version 2 query of 2.5 s")
    else:
        delay, kind, ttl, dst = got
        if kind != 0x16 or delay > 3.2 or ttl != "1" or dst != GROUP:
            failures.append("version 2 query: report %#x to %s, ttl %s, after %.1f s" %
                            (kind, dst, ttl, delay))
    v1 = time.time()
    sendp(igmp_query(0), iface=IFACE)
    got = reports_after(v1, 0x12, 10)
    if got is None:
        failures.append("no report after a version 1 query")
    else:
        delay, kind, ttl, dst = got
        if kind != 0x12 or delay < 8 or delay > 11:
            failures.append("version 1 query: report %#x after %.1f s" % (kind, delay))
    capture.terminate()


{"fragments": fragments, "options": options, "igmp": igmp}[sys.argv[2]]()
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
