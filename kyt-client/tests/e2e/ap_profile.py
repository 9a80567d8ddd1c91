#!/usr/bin/python3
"""The access-point profile fixture (fixtures/ap-profile.xml) with its
encrypted fields made as the management server makes them, by the openssl
command-line tool: base64 of an 8-byte salt and the AES-256-CBC ciphertext
(key and IV from the pass phrase by EVP_BytesToKey with SHA-1, one round) of
SHA-1(salt, pass phrase, value) followed by the value.

    ap_profile.py print PASS_PHRASE         the document on standard output
    ap_profile.py encrypt PASS_PHRASE TEXT...  each TEXT encrypted, one a line
    ap_profile.py serve CONTROL_PORT ID     the stand-in server answers the
                                            next GET "/api/configuration/ID/"
                                            with it (pass phrase of kyt_env)

In the fixture "{{encrypt:TEXT}}" stands for TEXT encrypted and
"{{encrypt-hex:TEXT}}" for "0x" and TEXT's bytes in hexadecimal, encrypted.
"""

import base64
import hashlib
import http.client
import json
import os
import re
import subprocess
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "fixtures", "ap-profile.xml")
EXPECTED = os.path.join(HERE, "..", "fixtures", "ap-profile.expected")


def encrypt(value, phrase, salt=None):
    """One encrypted field's text."""
    salt = salt if salt is not None else os.urandom(8)
    data = value.encode()
    plain = hashlib.sha1(salt + phrase.encode() + data).digest() + data
    out = subprocess.run(
        ["openssl", "enc", "-aes-256-cbc", "-md", "sha1", "-S", salt.hex(), "-pass", "env:KYT_FIELD_PHRASE"],
        input=plain, capture_output=True, check=True,
        env=dict(os.environ, KYT_FIELD_PHRASE=phrase)).stdout
    # Older tools put their own salt header in front.
    if out.startswith(b"Salted__"):
        out = out[16:]
    return base64.b64encode(salt + out).decode()


def document(phrase):
    with open(FIXTURE) as f:
        text = f.read()

    def fill(m):
        value = m.group(2)
        if m.group(1) == "encrypt-hex":
            value = "0x" + value.encode().hex()
        return encrypt(value, phrase)

    return re.sub(r"\{\{(encrypt|encrypt-hex):([^}]*)\}\}", fill, text)


def expected():
    """(delete paths, set commands) the fixture maps to, in order."""
    deletes, commands = [], []
    with open(EXPECTED) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("delete "):
                deletes.append(line[7:])
            elif line.startswith("set "):
                commands.append(line[4:])
    return deletes, commands


def serve(control_port, config_id, phrase):
    body = ('<?xml version="1.0"?><result><status>OK</status><data><configuration><configuration>%s'
            '</configuration></configuration></data></result>' % escape(document(phrase)))
    c = http.client.HTTPConnection("127.0.0.1", control_port, timeout=10)
    c.request("POST", "/script", body=json.dumps(
        {"path": "/api/configuration/%s/" % config_id, "times": 1, "body": body}).encode())
    r = c.getresponse()
    r.read()
    c.close()
    if r.status != 200:
        raise SystemExit("server control refused the script: %d" % r.status)


def main(argv):
    if len(argv) == 3 and argv[1] == "print":
        sys.stdout.write(document(argv[2]))
        return 0
    if len(argv) >= 4 and argv[1] == "encrypt":
        for value in argv[3:]:
            print(encrypt(value, argv[2]))
        return 0
    if len(argv) == 4 and argv[1] == "serve":
        sys.path.insert(0, HERE)
        from kyt_env import PASS_PHRASE  # noqa: E402
        serve(int(argv[2]), argv[3], PASS_PHRASE)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
