#!/usr/bin/env python3
"""A scripted iSCSI target for what tgt will not do: one login (and, where the scenario says,
one SCSI command) on 127.0.0.1, answered as the scenario says.

Usage: iscsi_script_target.py SCENARIO PORT_FILE
Listens on a free port, writes it to PORT_FILE, serves one connection, and exits. Scenarios:
  plain           a login with no authentication, keys as a target would give
  split           the operational answer in two PDUs (C bit on the first)
  redirect        status class 1, TargetAddress=10.0.0.5
  redirect-port   status class 1, TargetAddress=10.0.0.5:3261,1
  redirect-tagged status class 1, TargetAddress=10.0.0.5,1 (a tag right after the address)
  redirect-name-N status class 1, TargetAddress=localhost:N (a host name)
  mrdsl-0         MaxRecvDataSegmentLength=0
  mrdsl-huge      MaxRecvDataSegmentLength=16777216
  huge-segment    a login response that claims a 16 MiB data segment
  t2w-0 / t2w-4000  DefaultTime2Wait of 0 or 4000
  erl-2           ErrorRecoveryLevel=2
  vendor-key      an unknown key in the operational answer
  statsn-low / statsn-high  the operational answer's StatSN one below or above
  sense-long      full feature phase: a SCSI response whose sense length claims more than sent
"""
import socket
import struct
import sys

OPERATIONAL = [
    ("HeaderDigest", "None"), ("DataDigest", "None"), ("ErrorRecoveryLevel", "0"),
    ("InitialR2T", "Yes"), ("ImmediateData", "Yes"), ("MaxRecvDataSegmentLength", "8192"),
    ("MaxBurstLength", "262144"), ("FirstBurstLength", "65536"), ("MaxConnections", "1"),
    ("DataPDUInOrder", "Yes"), ("DataSequenceInOrder", "Yes"), ("DefaultTime2Wait", "2"),
    ("DefaultTime2Retain", "20"), ("MaxOutstandingR2T", "1"), ("TargetAlias", "script"),
]


def receive(conn, length):
    data = b""
    while len(data) < length:
        chunk = conn.recv(length - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_pdu(conn):
    bhs = receive(conn, 48)
    length = int.from_bytes(bhs[5:8], "big")
    data = receive(conn, length + (-length % 4))[:length]
    return bhs, data


def keys(pairs):
    return b"".join(f"{k}={v}".encode() + b"\0" for k, v in pairs)


class Session:
    def __init__(self, conn):
        self.conn = conn
        self.stat_sn = 100

    def login_response(self, request, flags, data, status_class=0, stat_sn=None, length=None):
        bhs = bytearray(48)
        bhs[0] = 0x23
        bhs[1] = flags
        segment = len(data) if length is None else length
        bhs[5:8] = segment.to_bytes(3, "big")
        bhs[8:14] = request[8:14]
        bhs[14:16] = (1 if flags & 0x03 == 3 else 0).to_bytes(2, "big")
        bhs[16:20] = request[16:20]
        cmd_sn = int.from_bytes(request[24:28], "big")
        sn = self.stat_sn if stat_sn is None else stat_sn
        self.stat_sn += 1
        bhs[24:28] = sn.to_bytes(4, "big")
        bhs[28:32] = cmd_sn.to_bytes(4, "big")
        bhs[32:36] = (cmd_sn + 8).to_bytes(4, "big")
        bhs[36] = status_class
        self.conn.sendall(bytes(bhs) + data + b"\0" * (-len(data) % 4))


def serve(conn, scenario):
    session = Session(conn)
    request, _ = read_pdu(conn)
    if scenario.startswith("redirect"):
        if scenario.startswith("redirect-name-"):
            address = "localhost:" + scenario[len("redirect-name-"):]
        else:
            address = {"redirect": "10.0.0.5", "redirect-port": "10.0.0.5:3261,1",
                       "redirect-tagged": "10.0.0.5,1"}[scenario]
        session.login_response(request, 0x00, keys([("TargetAddress", address)]), status_class=1)
        return
    # Security: no authentication, straight to operational negotiation.
    session.login_response(request, 0x81, keys([("TargetPortalGroupTag", "1"),
                                                ("AuthMethod", "None")]))
    request, _ = read_pdu(conn)
    pairs = list(OPERATIONAL)
    replace = {"mrdsl-0": ("MaxRecvDataSegmentLength", "0"),
               "mrdsl-huge": ("MaxRecvDataSegmentLength", "16777216"),
               "t2w-0": ("DefaultTime2Wait", "0"), "t2w-4000": ("DefaultTime2Wait", "4000"),
               "erl-2": ("ErrorRecoveryLevel", "2")}
    if scenario in replace:
        key, value = replace[scenario]
        pairs = [(k, value if k == key else v) for k, v in pairs]
    if scenario == "vendor-key":
        pairs.append(("X-org.example.Vendor", "1"))
    if scenario == "huge-segment":
        session.login_response(request, 0x87, b"", length=(1 << 24) - 1)
        return
    if scenario == "split":
        text = keys(pairs)
        half = len(text) // 2
        session.login_response(request, 0x47, text[:half])
        request, data = read_pdu(conn)
        assert data == b"" and request[1] & 0x80 == 0, "the continue request carries keys"
        session.login_response(request, 0x87, text[half:])
    elif scenario in ("statsn-low", "statsn-high"):
        expected = session.stat_sn
        session.login_response(request, 0x87, keys(pairs),
                               stat_sn=expected - 1 if scenario == "statsn-low" else expected + 1)
    else:
        session.login_response(request, 0x87, keys(pairs))
    if scenario != "sense-long":
        conn.settimeout(5)
        try:
            read_pdu(conn)
        except (EOFError, OSError):
            pass
        return
    command, _ = read_pdu(conn)
    sense = bytes([0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0])
    data = struct.pack(">H", 200) + sense
    bhs = bytearray(48)
    bhs[0] = 0x21
    bhs[1] = 0x80
    bhs[3] = 0x02
    bhs[5:8] = len(data).to_bytes(3, "big")
    bhs[16:20] = command[16:20]
    bhs[24:28] = session.stat_sn.to_bytes(4, "big")
    cmd_sn = int.from_bytes(command[24:28], "big")
    bhs[28:32] = (cmd_sn + 1).to_bytes(4, "big")
    bhs[32:36] = (cmd_sn + 8).to_bytes(4, "big")
    conn.sendall(bytes(bhs) + data + b"\0" * (-len(data) % 4))
    conn.settimeout(5)
    try:
        read_pdu(conn)
    except (EOFError, OSError):
        pass


def main():
    scenario, port_file = sys.argv[1], sys.argv[2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file + ".part", "w") as out:
        out.write(str(listener.getsockname()[1]))
    import os
    os.rename(port_file + ".part", port_file)
    listener.settimeout(20)
    conn, _ = listener.accept()
    try:
        serve(conn, scenario)
    except EOFError:
        pass
    conn.close()


if __name__ == "__main__":
    main()
