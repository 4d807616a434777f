"""A lab script as a user would write it: Debian's PyVISA with its pure-Python backend drives the
program's SCPI server like any instrument. Exits 0 when every answer is as expected; otherwise
says on standard error what was not.

Usage: scpi_pyvisa_client.py PORT SERIAL1 PF1 SERIAL2 PF2
(two meters and the capacitance, pF, that each reads on channel 1)
"""

import sys

import pyvisa


def main():
    port = int(sys.argv[1])
    first, first_pf, second, second_pf = sys.argv[2], float(sys.argv[3]), sys.argv[4], float(sys.argv[5])
    rm = pyvisa.ResourceManager("@py")
    meter = rm.open_resource(
        f"TCPIP::127.0.0.1::{port}::SOCKET",
        read_termination="\n",
        write_termination="\n",
        timeout=10000,
    )

    identity = meter.query("*IDN?").split(",")
    assert identity[:2] == ["DIELO", "DIELOMETER"] and len(identity) == 4, identity
    assert meter.query("SYST:VERS?") == "1999.0"
    assert meter.query("INST:CAT?") == f'"{first}","{second}"', meter.query("INST:CAT?")

    # The first meter unless one is selected.
    value = meter.query_ascii_values("MEAS:CAP?")[0]
    assert abs(value - first_pf * 1e-12) < 0.01e-12, value
    meter.write(f'INSTrument:SELect "{second}"')
    assert meter.query("inst?") == f'"{second}"'
    value = meter.query_ascii_values("measure:capacitance? (@1)")[0]
    assert abs(value - second_pf * 1e-12) < 0.01e-12, value

    # A quantity the meter does not measure: no value, an error in the queue.
    meter.write("*CLS")
    meter.write("MEAS:CAP? (@2)")
    code, text = meter.query("SYST:ERR?").split(",", 1)
    assert code == "-221", (code, text)
    assert meter.query("SYST:ERR?") == '0,"No error"'

    # A run: INIT, then the newest value, then ABOR.
    meter.write("TRIG:TIM 0.1")
    assert float(meter.query("TRIG:TIM?")) == 0.1
    meter.write("INIT")
    assert meter.query("STAT:OPER:COND?") == "16"
    value = meter.query_ascii_values("READ:CAP?")[0]
    assert abs(value - second_pf * 1e-12) < 0.01e-12, value
    fetched = meter.query_ascii_values("FETC:CAP?")[0]
    assert abs(fetched - second_pf * 1e-12) < 0.01e-12, fetched
    meter.write("ABOR")
    assert meter.query("*OPC?") == "1"
    assert meter.query("STAT:OPER:COND?") == "0"
    assert meter.query("SYST:ERR:COUN?") == "0"
    meter.close()
    rm.close()


if __name__ == "__main__":
    try:
        main()
    except AssertionError as error:
        sys.stderr.write(f"unexpected answer: {error}\n")
        sys.exit(1)
