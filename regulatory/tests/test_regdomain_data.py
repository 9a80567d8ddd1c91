#!/usr/bin/python3
"""The regulatory data file: what a transcription slip would break."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gen_tables  # noqa: E402

ETSI = ("AL AT BA BE BG CH CY CZ DE DK EE ES FI FR GB GI GR HR HU IE IS IT LI LT LU LV MC "
        "MD ME MK MT NL NO PL PT RO RS SE SI SK TR").split()


class RegdomainData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = gen_tables.parse()

    def test_every_country_in_exactly_one_profile(self):
        codes = [c[0] for c in self.model.countries]
        self.assertEqual(len(codes), 170)
        self.assertEqual(len(set(codes)), 170)
        listed = [c for p in self.model.profiles for c in p.countries]
        for code in codes:
            with self.subTest(code=code):
                self.assertEqual(listed.count(code), 1)
        self.assertEqual(sorted(listed), sorted(codes))
        self.assertEqual(len(self.model.profiles), 38)

    def test_domains_of_countries(self):
        domain = {c[0]: c[1] for c in self.model.countries}
        self.assertEqual(sorted(c for c, d in domain.items() if d == 1), ETSI)
        self.assertEqual([c for c, d in domain.items() if d == 2], ["US"])
        self.assertEqual([c for c, d in domain.items() if d == 3], ["MX"])
        self.assertEqual(sum(1 for d in domain.values() if d == 4), 127)

    def test_stated_limits(self):
        for p in self.model.profiles:
            with self.subTest(profile=p.number):
                self.assertLessEqual(len(p.ranges), 6)
                per_range = [len(r.channels()) for r in p.ranges]
                self.assertLessEqual(max(per_range), 13)
                self.assertLessEqual(sum(per_range), 40)
                # 2.4 GHz is there for every country
                self.assertTrue(any(gen_tables.is_24ghz(r.start) for r in p.ranges))

    def test_layout_keeps_identifying_rows(self):
        lay = gen_tables.Layout(self.model)
        self.assertEqual(lay.band5[16], (5180, 5240, 20, 0, 20, 20, 0))
        self.assertEqual(lay.band24[3], (2412, 2472, 23, 0, 20, 5, 0))
        self.assertEqual(len(lay.countries), 182)
        self.assertEqual(len(lay.domains5) + len(lay.domains24), 75)
        by_code = {p.countries[0]: p for p in self.model.profiles if len(p.countries) == 1}
        owner = {c: p for p in self.model.profiles for c in p.countries}
        self.assertEqual((owner["DE"].enum, owner["DE"].code5, owner["DE"].code24),
                         (0x37, 0x130, 0x199))
        self.assertEqual((by_code["US"].enum, by_code["US"].code5, by_code["US"].code24),
                         (0x16, 0x810, 0xa10))
        self.assertEqual((by_code["MX"].enum, by_code["MX"].code5, by_code["MX"].code24),
                         (0xe7, 0xb80, 0xc30))
        self.assertEqual(by_code["JP"].enum, 0x88)

    def test_generator_refuses_bad_data(self):
        import tempfile
        good = open(gen_tables.DATA).read()
        slips = {
            "country in two profiles": good.replace("countries AF AI", "countries AF AF AI", 1),
            "country in no profile": good.replace("countries AF AI", "countries AI", 1),
            "indoor marker out of step": good.replace(
                "5500-5700/30/0/20/20/3\n", "5500-5700/30/0/20/20/3/indoor\n", 1),
            "2.4 GHz before 5 GHz": good.replace(
                "  range 5745-5825/30/0/20/20/0\n  range 2412-2472/20/0/20/5/0\n",
                "  range 2412-2472/20/0/20/5/0\n  range 5745-5825/30/0/20/20/0\n", 1),
            "unknown line": good + "bogus 1\n",
        }
        for what, text in slips.items():
            with self.subTest(what), tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
                self.assertNotEqual(text, good)
                f.write(text)
                f.flush()
                with self.assertRaises(gen_tables.DataError):
                    gen_tables.parse(f.name)


if __name__ == "__main__":
    unittest.main()
