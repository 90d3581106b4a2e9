#!/usr/bin/python3
"""FTP server for transfer tests.

Usage: ftp_peer.py ROOT [USER PASSWORD]

Binds 127.0.0.1 on an ephemeral port, prints the port as the first line of stdout, then serves
until killed. Anonymous users may read ROOT; USER (when given) may read and write it. Passive
mode answers with 127.0.0.1 and an ephemeral data port.

SIZE misbehaves on purpose for files whose names start with:
  huge-size   "213 " and 40 digits
  bad-size    "213 unknown"
  no-size     "502 SIZE not implemented." (the file is still served by RETR)

REST is refused ("502 REST not implemented.") in a folder named no-rest, as servers without
restart support do; RETR from offset 0 still works there.

With FT_PEER_EXIT_ON_STDIN_EOF=1 the server exits when its stdin reaches end of file, so that it
dies with the test process that holds the other end of that pipe, even after a crash.
"""

import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


SIZE_REPLIES = (
    ("huge-size", "213 " + "9" * 40),
    ("bad-size", "213 unknown"),
    ("no-size", "502 SIZE not implemented."),
)


class Handler(FTPHandler):
    banner = "Freshtrack test peer ready."
    # Tests use short time-outs of their own; keep the server from dropping idle sessions early.
    timeout = 120
    # The default 3 s pause after a failed login would slow every wrong-password test.
    auth_failed_timeout = 0.1

    def ftp_SIZE(self, path):
        name = os.path.basename(path)
        for prefix, reply in SIZE_REPLIES:
            if name.startswith(prefix):
                self.respond(reply)
                return
        return super().ftp_SIZE(path)

    def ftp_REST(self, line):
        # REST names no file: the folder the client changed into decides.
        if "no-rest" in self.fs.cwd.split("/"):
            self.respond("502 REST not implemented.")
            return
        return super().ftp_REST(line)


def exit_on_stdin_eof():
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    if len(sys.argv) not in (2, 4):
        sys.stderr.write("usage: ftp_peer.py ROOT [USER PASSWORD]\n")
        return 2
    root = os.path.realpath(sys.argv[1])

    logging.basicConfig(stream=sys.stderr, level=logging.WARNING,
                        format="%(asctime)s %(levelname)s %(message)s")
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)  # default permissions: list and read only
    if len(sys.argv) == 4:
        authorizer.add_user(sys.argv[2], sys.argv[3], root, perm="elradfmwMT")
    Handler.authorizer = authorizer

    server = FTPServer(("127.0.0.1", 0), Handler)
    if os.environ.get("FT_PEER_EXIT_ON_STDIN_EOF") == "1":
        threading.Thread(target=exit_on_stdin_eof, daemon=True).start()
    sys.stdout.write(f"{server.address[1]}\n")
    sys.stdout.flush()
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
