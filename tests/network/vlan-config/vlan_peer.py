#!/usr/bin/python3
# A host on a VLAN of the TAP device, for the VLAN page's TAP test where the kernel has no 802.1Q
# devices: scapy answers ARP requests and echo requests for PEER_IP in tagged frames, pings us
# through the VLAN (our replies must carry the VLAN's id and priority; an untagged request gets
# no answer), then says "ready" in READY_FILE and answers until it has answered one echo request
# of ours.
# Usage: vlan_peer.py IFACE VLAN PRIORITY OUR_IP PEER_IP READY_FILE
import sys
import threading
import time

from scapy.all import ARP, AsyncSniffer, Dot1Q, Ether, ICMP, IP, Raw, conf, sendp

IFACE, VLAN, PRIORITY, OUR_IP, PEER_IP, READY_FILE = sys.argv[1:7]
VLAN, PRIORITY = int(VLAN), int(PRIORITY)
OUR_MAC = "52:54:00:12:34:56"
PEER_MAC = "02:00:00:0a:0a:02"
conf.verb = 0
failures = []
our_replies = []
answered = threading.Event()


def tagged(payload, dst):
    return Ether(src=PEER_MAC, dst=dst) / Dot1Q(vlan=VLAN, prio=0) / payload


def serve(packet):
    if Dot1Q not in packet:
        if IP in packet and ICMP in packet and packet[IP].src == OUR_IP:
            failures.append("an ICMP message of ours without the VLAN's tag")
        return
    tag = packet[Dot1Q]
    if ARP in packet and packet[ARP].op == 1 and packet[ARP].pdst == PEER_IP:
        if tag.vlan != VLAN or tag.prio != PRIORITY:
            failures.append("an ARP request tagged %d/%d" % (tag.vlan, tag.prio))
        sendp(tagged(ARP(op=2, hwsrc=PEER_MAC, psrc=PEER_IP, hwdst=packet[ARP].hwsrc,
                         pdst=packet[ARP].psrc), packet[Ether].src), iface=IFACE)
    elif IP in packet and ICMP in packet and packet[IP].src == OUR_IP:
        if tag.vlan != VLAN or tag.prio != PRIORITY:
            failures.append("an ICMP message tagged %d/%d" % (tag.vlan, tag.prio))
        if packet[ICMP].type == 0:
            our_replies.append(packet)
        elif packet[ICMP].type == 8 and packet[IP].dst == PEER_IP:
            reply = IP(src=PEER_IP, dst=OUR_IP) / ICMP(type=0, id=packet[ICMP].id,
                                                      seq=packet[ICMP].seq) / packet[Raw].load
            sendp(tagged(reply, packet[Ether].src), iface=IFACE)
            answered.set()


capturing = threading.Event()
sniffer = AsyncSniffer(iface=IFACE, store=False, prn=serve, started_callback=capturing.set)
sniffer.start()
if not capturing.wait(20):
    print("the capture never started")
    sys.exit(1)

for sequence in (1, 2):
    sendp(tagged(IP(src=PEER_IP, dst=OUR_IP) / ICMP(id=0x564C, seq=sequence) / (b"v" * 32),
                 OUR_MAC), iface=IFACE)
    limit = time.time() + 10
    while time.time() < limit and not any(r[ICMP].seq == sequence for r in our_replies):
        time.sleep(0.02)
    if not any(r[ICMP].seq == sequence for r in our_replies):
        failures.append("no tagged echo reply to our ping %d" % sequence)
# An untagged echo request is not the VLAN's: nobody answers it.
sendp(Ether(src=PEER_MAC, dst=OUR_MAC) / IP(src=PEER_IP, dst=OUR_IP) / ICMP(id=0x564C, seq=9),
      iface=IFACE)

with open(READY_FILE, "w") as ready:
    ready.write("ready\n")
if not answered.wait(20):
    failures.append("no echo request of ours to answer")
time.sleep(0.5)
sniffer.stop()
if any(r[ICMP].seq == 9 for r in our_replies):
    failures.append("an untagged echo request was answered on the VLAN")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
