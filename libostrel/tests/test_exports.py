#!/usr/bin/env python3
"""libostrel.so exports its public interface and nothing else.

usage: test_exports.py LIBOSTREL_SO OSTREL_H

Every plain function declared in ostrel.h must be exported; every exported
symbol must be a plain function of ostrel.h or belong to one of the public
ostrel classes and functions.  Boost and standard-library template instances
stay inside the library: exported, they bloat the dynamic tables and bind a
program's own instances to the library's.
"""
import re
import subprocess
import sys
import unittest

LIBRARY, HEADER = sys.argv[1], sys.argv[2]

PUBLIC_CLASSES = "Ostrel|TreeNode|MonData|CfgshowNode|ProtocolError"
ALLOWED = [
    re.compile(r"^(ostrel|cnode|cmap)_\w+$"),
    re.compile(r"^(typeinfo for |typeinfo name for |vtable for )ostrel::(%s)$" % PUBLIC_CLASSES),
    # members, with the return type first for template instances
    re.compile(r"^([^(]* )?ostrel::(%s)::" % PUBLIC_CLASSES),
    re.compile(r"^ostrel::(splitPath|quoteWord|log|initLog)\b"),
]


def exported():
    out = subprocess.run(["nm", "-DC", "--defined-only", LIBRARY], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] not in ("A",):
            names.add(parts[2])
    return names


def declared_c_functions():
    with open(HEADER) as f:
        text = f.read()
    plain = text[text.index('extern "C"'):]
    return set(re.findall(r"\b((?:ostrel|cnode|cmap)_[a-z_]+)\s*\(", plain))


class Exports(unittest.TestCase):
    def setUp(self):
        self.names = exported()

    def test_nothing_but_the_public_interface(self):
        stray = sorted(n for n in self.names if not any(p.search(n) for p in ALLOWED))
        self.assertEqual(stray, [], "exported by mistake")

    def test_every_public_name_is_exported(self):
        functions = declared_c_functions()
        self.assertGreater(len(functions), 40)
        self.assertEqual(sorted(functions - self.names), [], "plain functions not exported")
        for cxx in ("vtable for ostrel::TreeNode", "typeinfo for ostrel::ProtocolError",
                    "ostrel::Ostrel::Ostrel()", "ostrel::TreeNode::~TreeNode()"):
            self.assertIn(cxx, self.names)

    def test_no_boost_or_standard_instances(self):
        for n in self.names:
            self.assertFalse(n.startswith(("boost::", "std::", "void boost::", "guard variable")), n)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
