"""Certificate authority of the stand-in management server.

Everything is made with the openssl command-line tool, so no third-party
Python module is needed.  The directory holds:

    ca.pem, ca.key          the test CA (self-signed)
    server.pem, server.key  the server certificate for localhost/127.0.0.1/::1
    issued/                 client certificates handed out to devices

Existing files are kept, so a demo restarted on the same directory keeps
trusting the same CA and the devices keep their certificates.  Keys are
elliptic-curve (P-256): quick to generate and accepted by libcurl/OpenSSL.
"""

import os
import re
import secrets
import subprocess
import tempfile
import threading

CA_SUBJECT = "/O=Zemo Test/CN=Zemo Test Management CA"
SERVER_SUBJECT = "/O=Zemo Test/CN=localhost"

# Only these characters reach an openssl -subj argument.  The device id is
# outside input; '/', '=', '+' and '\\' would change the subject's structure.
_SUBJECT_TEXT = re.compile(r"^[A-Za-z0-9._:-]{1,64}$")


class PkiError(Exception):
    pass


def _openssl(*args, stdin=None):
    res = subprocess.run(["openssl", *args], input=stdin, capture_output=True)
    if res.returncode != 0:
        raise PkiError("openssl %s failed: %s" %
                       (args[0], res.stderr.decode(errors="replace").strip()))
    return res.stdout


def _write_private(path, data):
    """Writes a key file readable by its owner only, atomically."""
    d = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(dir=d, prefix=".tmp-")
    try:
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.rename(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


class Pki:
    def __init__(self, directory):
        self.dir = os.path.abspath(directory)
        self.ca_cert = os.path.join(self.dir, "ca.pem")
        self.ca_key = os.path.join(self.dir, "ca.key")
        self.server_cert = os.path.join(self.dir, "server.pem")
        self.server_key = os.path.join(self.dir, "server.key")
        self.issued_dir = os.path.join(self.dir, "issued")
        self._lock = threading.Lock()

    def ensure(self):
        """Creates the CA and the server certificate unless they exist."""
        os.makedirs(self.issued_dir, mode=0o700, exist_ok=True)
        if not (os.path.exists(self.ca_cert) and os.path.exists(self.ca_key)):
            self._make_ca()
        if not (os.path.exists(self.server_cert) and os.path.exists(self.server_key)):
            self._issue(self.server_cert, self.server_key, SERVER_SUBJECT,
                        ["subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
                         "extendedKeyUsage=serverAuth"])

    def _make_ca(self):
        with tempfile.TemporaryDirectory(dir=self.dir) as tmp:
            key = os.path.join(tmp, "ca.key")
            cert = os.path.join(tmp, "ca.pem")
            _openssl("req", "-x509", "-newkey", "ec",
                     "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key, "-out", cert, "-days", "3650",
                     "-subj", CA_SUBJECT,
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign")
            with open(key, "rb") as f:
                _write_private(self.ca_key, f.read())
            os.rename(cert, self.ca_cert)

    def _issue(self, cert_path, key_path, subject, extensions):
        """Creates a key and a certificate signed by the CA; returns both PEM texts."""
        with tempfile.TemporaryDirectory(dir=self.dir) as tmp:
            key = os.path.join(tmp, "k.pem")
            csr = os.path.join(tmp, "r.csr")
            cert = os.path.join(tmp, "c.pem")
            ext = os.path.join(tmp, "ext.cnf")
            with open(ext, "w") as f:
                f.write("basicConstraints=CA:FALSE\n")
                f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
                for e in extensions:
                    f.write(e + "\n")
            _openssl("req", "-new", "-newkey", "ec",
                     "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key, "-out", csr, "-subj", subject)
            with self._lock:
                _openssl("x509", "-req", "-in", csr, "-CA", self.ca_cert,
                         "-CAkey", self.ca_key,
                         "-set_serial", "0x" + secrets.token_hex(12),
                         "-days", "825", "-sha256", "-extfile", ext, "-out", cert)
            with open(key, "rb") as f:
                key_pem = f.read()
            with open(cert, "rb") as f:
                cert_pem = f.read()
        if key_path:
            _write_private(key_path, key_pem)
        if cert_path:
            with open(cert_path + ".tmp", "wb") as f:
                f.write(cert_pem)
            os.rename(cert_path + ".tmp", cert_path)
        return cert_pem.decode(), key_pem.decode()

    def issue_client(self, serial):
        """Issues a client certificate whose common name is the device serial.

        Returns (certificate PEM, key PEM).  A serial with characters outside
        a conservative set is refused rather than quoted."""
        if not _SUBJECT_TEXT.match(serial):
            raise PkiError("serial number not usable as certificate subject")
        base = os.path.join(self.issued_dir, serial)
        return self._issue(base + ".pem", None, "/O=Zemo Test Device/CN=" + serial,
                           ["extendedKeyUsage=clientAuth"])


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 2:
        print("usage: mgmt_pki.py DIR", file=sys.stderr)
        sys.exit(2)
    Pki(sys.argv[1]).ensure()
