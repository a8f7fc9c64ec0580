"""Holds session.lock as the game does on Linux (the JVM's file lock is a record lock over the
whole file), for the tests that compare chunkedit.exe under Wine with the Linux build: locks FILE,
creates FILE.held, and keeps the lock until FILE.release exists."""
import fcntl
import os
import sys
import time

path = sys.argv[1]
with open(path, "a+b") as lock_file:
    fcntl.lockf(lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
    open(path + ".held", "wb").close()
    while not os.path.exists(path + ".release"):
        time.sleep(0.01)
