#!/usr/bin/env python3
"""A Modbus RTU peer from an implementation nobody here wrote, for the serial channel's tests.

  pymodbus_peer.py slave PATH
      Serves holding registers 0 to 0x3FF of slave 1 on PATH (register r starts as 0x1000 + r;
      others are refused with exception 2). Prints "ready" once it listens; when its standard input
      closes it prints every register that no longer holds its start value as "REG=VALUE" and ends.
  pymodbus_peer.py master PATH OPERATION...
      Runs the operations against slave 1 on PATH, in order, and prints one line for each:
        rREG:COUNT        read COUNT holding registers  -> "REG: V V ..." or "REG: exception E"
        wREG:VALUE        write one register            -> "REG: written" or "REG: exception E"
        WREG:V,V,...      write several registers       -> the same
      Numbers in hexadecimal. The line is 57600 baud, 8 data bits, no parity, one stop bit.
"""
import asyncio
import logging
import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartAsyncSerialServer

# No parity: a pseudo-terminal refuses to have it set.
LINE = dict(baudrate=57600, bytesize=8, parity="N", stopbits=1)
REGISTERS = 0x400


def start_value(reg):
    return 0x1000 + reg


async def serve(path):
    block = ModbusSequentialDataBlock(0, [start_value(r) for r in range(REGISTERS)])
    slave = ModbusSlaveContext(hr=block, zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    server = await StartAsyncSerialServer(
        context=context, port=path, framer=ModbusRtuFramer, defer_start=True, **LINE)
    # Its port is open when start() returns; it serves from the loop from then on.
    await server.start()
    if server.transport is None:
        print("no port", flush=True)
        return 1
    print("ready", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    values = slave.getValues(3, 0, REGISTERS)
    for reg, value in enumerate(values):
        if value != start_value(reg):
            print(f"{reg:x}={value:x}", flush=True)
    await server.shutdown()
    return 0


def run_master(path, operations):
    # Not strict: its inter-character time-out is refused by a pseudo-terminal.
    client = ModbusSerialClient(path, framer=ModbusRtuFramer, timeout=2, strict=False, **LINE)
    if not client.connect():
        print("no connection", flush=True)
        return 1
    for operation in operations:
        kind, rest = operation[0], operation[1:]
        reg_text, arg = rest.split(":")
        reg = int(reg_text, 16)
        if kind == "r":
            answer = client.read_holding_registers(reg, int(arg, 16), slave=1)
        elif kind == "w":
            answer = client.write_register(reg, int(arg, 16), slave=1)
        else:
            answer = client.write_registers(reg, [int(v, 16) for v in arg.split(",")], slave=1)
        if answer.isError():
            code = getattr(answer, "exception_code", None)
            print(f"{reg:x}: exception {code if code is not None else answer}", flush=True)
        elif kind == "r":
            print(f"{reg:x}: " + " ".join(f"{v:x}" for v in answer.registers), flush=True)
        else:
            print(f"{reg:x}: written", flush=True)
    client.close()
    return 0


def main():
    logging.disable(logging.CRITICAL)
    if len(sys.argv) >= 3 and sys.argv[1] == "slave":
        return asyncio.run(serve(sys.argv[2]))
    if len(sys.argv) >= 3 and sys.argv[1] == "master":
        return run_master(sys.argv[2], sys.argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
