#!/usr/bin/python3
"""A Modbus TCP server on the loopback address with some of the module's
holding registers, played by pymodbus, as an independent peer for the network
backend's tests. Prints its port on the first line, then serves until killed.

    modbus_tcp_server.py UNIT REGISTER=VALUE ...   (register and value in hex)
"""
import socket
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer


def main():
    unit = int(sys.argv[1])
    values = [0] * 0x200
    for item in sys.argv[2:]:
        reg, value = item.split("=")
        values[int(reg, 16)] = int(value, 16)
    # zero_mode: request address n is register n, as on the module.
    block = ModbusSequentialDataBlock(0, values)
    slave = ModbusSlaveContext(hr=block, ir=block, zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    print(port, flush=True)
    StartTcpServer(context=context, address=("127.0.0.1", port))


if __name__ == "__main__":
    main()
