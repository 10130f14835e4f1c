#!/usr/bin/python3
"""Prints the mean times of a two-command hyperfine export and their ratio: ratio.py FILE NAME."""
import json, sys

a, b = json.load(open(sys.argv[1]))["results"][:2]
print(f"{sys.argv[2]}: qk-vorn {a['mean']:.3f} s ± {a['stddev']:.3f}, "
      f"reference {b['mean']:.3f} s ± {b['stddev']:.3f}, ratio {a['mean'] / b['mean']:.2f}")
