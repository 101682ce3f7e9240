#!/usr/bin/python3
"""A small name server for the look-up tests. It listens on UDP port 53 of a
free address in 127.53.0.0/16 (resolv.conf names no port), writes that address
to --address-file once it answers, and serves one name:

  --name NAME --address A   A queries for NAME get A; AAAA queries get no
                            address; any other name gets "no such name"
  --delay SECONDS           every answer is sent this much later
  --answers N               only the first N queries of each type are
                            answered; later ones get no answer at all

Each query is appended to --log as one line, "TYPE NAME" (TYPE a number for
types other than A and AAAA), when it arrives.
"""
import argparse
import os
import random
import socket
import struct
import threading
import time

TYPES = {1: "A", 28: "AAAA"}


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--address-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--address", required=True)
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--answers", type=int, default=-1)
    return p.parse_args()


def bind_free_address():
    for _ in range(100):
        address = "127.53.%d.%d" % (random.randint(0, 255), random.randint(1, 254))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((address, 53))
            return s, address
        except OSError:
            s.close()
    raise SystemExit("no free address for the name server")


def read_question(packet):
    """Returns (id, flags, name, type, end of the question) or None."""
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1:
        return None
    labels, at = [], 12
    while at < len(packet) and packet[at] != 0:
        length = packet[at]
        labels.append(packet[at + 1 : at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    at += 1
    if at + 4 > len(packet):
        return None
    qtype, _ = struct.unpack("!HH", packet[at : at + 4])
    return ident, flags, ".".join(labels), qtype, at + 4


def answer(args, packet, question):
    ident, flags, name, qtype, end = question
    known = name.lower() == args.name.lower()
    rcode = 0 if known else 3
    records = b""
    if known and qtype == 1:
        records = struct.pack("!HHHIH", 0xC00C, 1, 1, 0, 4) + socket.inet_aton(args.address)
    header = struct.pack("!HHHHHH", ident, 0x8180 | (flags & 0x0100) | rcode, 1, 1 if records else 0, 0, 0)
    return header + packet[12:end] + records


def main():
    args = parse_args()
    sock, address = bind_free_address()
    counts = {}

    def reply_later(data, peer):
        time.sleep(args.delay)
        sock.sendto(data, peer)

    with open(args.address_file + ".tmp", "w") as f:
        f.write(address)
    os.rename(args.address_file + ".tmp", args.address_file)
    while True:
        packet, peer = sock.recvfrom(4096)
        question = read_question(packet)
        if question is None:
            continue
        qtype = question[3]
        with open(args.log, "a") as f:
            f.write("%s %s\n" % (TYPES.get(qtype, str(qtype)), question[2]))
        counts[qtype] = counts.get(qtype, 0) + 1
        if args.answers >= 0 and counts[qtype] > args.answers:
            continue
        threading.Thread(target=reply_later, args=(answer(args, packet, question), peer), daemon=True).start()


if __name__ == "__main__":
    main()
