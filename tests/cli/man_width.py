#!/usr/bin/env python3
"""The man page as man shows it at 80 columns: no line wider, and no
complaint from the formatter (a table too wide is one). Exit 77 (skipped)
when man is not installed."""
import os
import shutil
import subprocess
import sys

page = sys.argv[1]
if not shutil.which("man"):
    print("man is not installed: not checked")
    sys.exit(77)
env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
shown = subprocess.run(["man", "-l", page], env=env, capture_output=True)
text = shown.stdout.decode("utf-8")
problems = [f"{len(line)} columns: {line}" for line in text.split("\n") if len(line) > 80]
if shown.returncode != 0 or shown.stderr:
    problems.append(f"man -l exited {shown.returncode}: {shown.stderr.decode(errors='replace')}")
if not text.strip():
    problems.append("man -l showed nothing")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
