#!/usr/bin/env python3
"""Writes tests/core/data/html_reference_vectors.json: inputs and their decoding by Python's
html.unescape, which follows the HTML5 rules. The tests compare our decoder against it."""
import html
import html.entities
import json
import os
import random

random.seed(7)
cases = []
names = sorted(html.entities.html5)
for n in names[::7]:
    cases.append("x&%s y" % n)
for n in ["amp", "lt", "gt", "quot", "nbsp", "copy", "not", "notin", "AMP", "Aacute", "aacute"]:
    cases += ["&%s" % n, "&%s;" % n, "&%sx" % n, "&%s;x" % n, "&%sfoo;" % n, "a&%s&%s" % (n, n)]
for num in [0, 1, 8, 9, 10, 13, 31, 65, 127, 128, 129, 130, 150, 159, 160, 0xD7FF, 0xD800,
            0xDFFF, 0xE000, 0xFDD0, 0xFFFE, 0xFFFF, 0x1F600, 0x10FFFF, 0x110000, 0x1FFFE,
            10**12, 10**30]:
    cases += ["&#%d;" % num, "&#%d" % num, "&#x%x;" % num, "&#X%X" % num, "&#%dz" % num]
cases += ["&", "&&", "&;", "&#;", "&#x;", "&#xg", "&# 1", "& amp;", "&amp", "&ampamp;",
          "&" + "a" * 40 + ";", "&notit;", "&notin", "&not;in", "&lt&gt", "&#00065;",
          "&#x0000041", "ab&c", "&zwj;&zwnj;", "&NotEqualTilde;", "&fjlig;", "&\u00e9;",
          "&amp;lt;", "&#38;#38;", "x&#x1F600;y", "&bne;", "&nbsp\t", "&copy2024"]
alphabet = "&#;xX0123456789abcdefAmpltg q"
for _ in range(300):
    cases.append("".join(random.choice(alphabet) for _ in range(random.randint(1, 14))))
vectors = [{"in": c, "out": html.unescape(c)} for c in cases]
out = os.path.join(os.path.dirname(__file__), "..", "tests", "app", "data",
                   "html_reference_vectors.json")
with open(out, "w", encoding="utf-8") as f:
    json.dump(vectors, f, ensure_ascii=True, indent=0)
    f.write("\n")
print(len(vectors), "vectors")
