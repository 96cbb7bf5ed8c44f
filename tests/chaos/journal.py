"""What the chaos run tells: its log, the problems it found, and the error
that ends it."""
import time


class Failure(Exception):
    """Ends the run: the program or the machine did not do what it must."""


class Journal:
    def __init__(self):
        self.t0 = time.time()
        self.problems = []

    def log(self, text):
        print(f"[{time.time() - self.t0:7.1f}s] {text}", flush=True)

    def problem(self, text):
        self.problems.append(text)
        self.log("PROBLEM: " + text)
