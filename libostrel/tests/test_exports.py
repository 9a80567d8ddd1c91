#!/usr/bin/env python3
"""libostrel.so exports its public interface and nothing else.

usage: test_exports.py LIBOSTREL_SO OSTREL_H LIBBOOST_SERIALIZATION_SO

Every plain function declared in ostrel.h must be exported; every exported
symbol must be a plain function of ostrel.h or belong to one of the public
ostrel classes and functions.  Boost and standard-library template instances
stay inside the library: exported, they bloat the dynamic tables and bind a
program's own instances to the library's.  What Boost's serialization
library itself defines (its registries and singletons) the library must use
from there, never carry a copy of: a program linking both then still has one
of each.
"""
import re
import subprocess
import sys
import unittest

LIBRARY, HEADER, BOOST_SERIALIZATION = sys.argv[1], sys.argv[2], sys.argv[3]

PUBLIC_CLASSES = "Ostrel|TreeNode|FlatTree|MonData|CfgshowNode|ProtocolError"
ALLOWED = [
    re.compile(r"^(ostrel|cnode|cmap)_\w+$"),
    re.compile(r"^(typeinfo for |typeinfo name for |vtable for )ostrel::(%s)$" % PUBLIC_CLASSES),
    # members, with the return type first for template instances
    re.compile(r"^([^(]* )?ostrel::(%s)::" % PUBLIC_CLASSES),
    re.compile(r"^ostrel::(splitPath|quoteWord|log|initLog)\b"),
    # state of Boost's serialization library, shared with it (see below)
    re.compile(r"^boost::serialization::singleton_module::get_lock\(\)::lock$"),
    # the categories of raised error codes, compared by address
    re.compile(r"^boost::asio::error::get_(misc|netdb|addrinfo)_category\(\)::instance$"),
]


def defined(library, dynamic=True, kinds=None):
    """Names defined in the dynamic (or the full) symbol table, optionally
    only those of the given nm symbol kinds."""
    command = ["nm", "-C", "--defined-only", library]
    if dynamic:
        command.insert(1, "-D")
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] not in ("A", "a", "N", "n"):
            if kinds is None or parts[1] in kinds:
                names.add(parts[2])
    return names


# Writable data: variables, static locals, template static members.
STATE = "bBdDuV"


def exported():
    return defined(LIBRARY)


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
                    "ostrel::Ostrel::Ostrel()", "ostrel::TreeNode::~TreeNode()",
                    "boost::asio::error::get_misc_category()::instance"):
            self.assertIn(cxx, self.names)

    def test_boost_serialization_state_stays_single(self):
        # A variable Boost's library defines and this one defines too must
        # be exported from here, so that the dynamic linker binds both to
        # one copy.
        ours = defined(LIBRARY, dynamic=False, kinds=STATE)
        if not ours:
            self.skipTest("library stripped")
        theirs = defined(BOOST_SERIALIZATION, kinds=STATE)
        both = {n for n in ours & theirs if not n.startswith(("typeinfo", "vtable"))}
        self.assertTrue(both, "the lock of Boost's singletons is expected in both")
        self.assertEqual(sorted(both - self.names), [], "private copies of Boost's state")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
