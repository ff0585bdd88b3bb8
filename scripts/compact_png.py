#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Recompresses a PNG without loss: compact_png.py IN.png OUT.png.

The program's own screenshots store their pixels uncompressed (it needs
no compression library); the copy kept in the repository is made small.
"""
import sys

from PIL import Image

Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2], optimize=True)
