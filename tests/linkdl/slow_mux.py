#!/usr/bin/python3
# A mux engine for tests that starts and then keeps working for a long time: one progress line,
# then nothing until it is ended.
import sys
import time

print("P 0.1", flush=True)
time.sleep(600)
print("OK " + sys.argv[1], flush=True)
