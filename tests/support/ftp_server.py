"""An FTP server for the tests: pyftpdlib on 127.0.0.1 and a free port, one user, one folder, plain FTP
and explicit TLS (AUTH TLS) both accepted. Prints the port on the first line, then serves until killed.

Usage: ftp_server.py FOLDER USER PASSWORD CERT_PEM KEY_PEM
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class DataChannel(TLS_DTPHandler):
    # pyftpdlib 1.5.7 closes a data connection that speaks before the command that uses it has
    # arrived; a client that opens the passive connection and starts its TLS handshake at once (as
    # curl does) is thus cut off. The handshake is let through here.
    def readable(self):
        if self._ssl_accepting:
            return True
        return super().readable()


def main():
    folder, user, password, cert, key = sys.argv[1:6]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, folder, perm="elradfmwMT")
    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.dtp_handler = DataChannel
    handler.tls_control_required = False
    handler.tls_data_required = False
    logging.basicConfig(level=logging.WARNING)  # one line per command would bury the test's output
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
