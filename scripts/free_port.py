#!/usr/bin/python3
"""Prints a TCP port on 127.0.0.1 that nothing listens on now. Imported by the Python tests,
run by scripts/common.sh's free_port."""
import socket


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


if __name__ == "__main__":
    print(free_port())
