#!/usr/bin/env python3
"""Writes the render benchmark's document: 30 US Letter pages of dense text
(a heading and some sixty lines of body text each, in the standard fonts).

    render_pages.py OUT.pdf
"""

import random
import sys

WORDS = ("the of and to in is that for it as with was on be by this are from at or an which "
         "reader page render width scale bitmap library folder document window engine stream "
         "filter adaptive compression thread request answer image pixel white column layout "
         "position zoom link text run height point font glyph vector raster cache queue").split()


def escape(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def page_content(rng, number):
    ops = ["BT /F2 16 Tf 72 740 Td (%s) Tj ET" % escape("Chapter %d: %s" % (number, " ".join(rng.sample(WORDS, 4)).title()))]
    y = 712
    ops.append("BT /F1 10 Tf 12 TL 72 %d Td" % y)
    while y > 60:
        line = []
        while sum(len(w) + 1 for w in line) < 100:
            line.append(rng.choice(WORDS))
        ops.append("(%s) '" % escape(" ".join(line).capitalize() + "."))
        y -= 12
    ops.append("ET")
    return "\n".join(ops).encode("latin-1")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = random.Random(1224)
    objects = {}
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
    objects[4] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>"
    kids = []
    n = 5
    for i in range(30):
        content = page_content(rng, i + 1)
        objects[n] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
        objects[n + 1] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                          b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>" % n)
        kids.append(n + 1)
        n += 2
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (n)
    for num in range(1, n):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, xref)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
