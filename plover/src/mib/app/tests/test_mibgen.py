#!/usr/bin/python3
"""The dictionary generator refuses columns whose limits admit no value or
not their default, under the comparison a set makes for the display type."""

import os
import sys
import tempfile
import unittest

APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, APP)
import mibgen  # noqa: E402

with open(os.path.join(APP, "mibdict.def"), encoding="utf-8") as f:
    SOURCE = f.read()


def generate(text):
    with tempfile.NamedTemporaryFile("w", suffix=".def", encoding="utf-8", delete=False) as f:
        f.write(text)
    try:
        return mibgen.build(*mibgen.parse(f.name))
    finally:
        os.unlink(f.name)


class Limits(unittest.TestCase):
    def test_dictionary_passes(self):
        generate(SOURCE)

    def test_planted_mistakes_are_refused(self):
        cases = [
            # an integer shown as a Date is compared unsigned: signed 32-bit
            # limits admit nothing
            ("col BootDate int ro disp=Date min=0 max=0xffffffff",
             "col BootDate int ro disp=Date",
             "korvanLastBootDate: limits -2147483648..2147483647 compared unsigned admit no value"),
            ("col DefaultTTL int num=2 rw min=1 max=255 default=64",
             "col DefaultTTL int num=2 rw min=1 max=255 default=300",
             "limits 1..255 compared signed do not admit the default 300"),
            ("col DefaultTTL int num=2 rw min=1 max=255 default=64",
             "col DefaultTTL int num=2 rw min=1 max=0xffffffff default=64",
             "limits 1..-1 compared signed admit no value"),
            ('col ReadCommunity str rw max=32 default="tervox"',
             'col ReadCommunity str rw max=3 default="tervox"',
             "limits 0..3 compared length do not admit the default 6"),
        ]
        for good, bad, message in cases:
            with self.subTest(bad=bad):
                self.assertIn(good, SOURCE)
                with self.assertRaises(mibgen.GenError) as caught:
                    generate(SOURCE.replace(good, bad, 1))
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
