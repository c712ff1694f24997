"""An HTTP server that records each GET it receives, with its headers, for the URLs that calls fetch: action
URLs are answered 200, and paths under /private/ with a challenge for Basic and Digest credentials."""

import queue
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORDER_PORT = 8099


class Recorder:
    def __init__(self):
        self.requests = queue.Queue()
        recorder = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                recorder.requests.put((self.path, dict(self.headers)))
                if self.path.startswith("/private/"):
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="photos"')
                    self.send_header("WWW-Authenticate", 'Digest realm="photos", nonce="n1", qop="auth"')
                else:
                    self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", RECORDER_PORT), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def next(self, timeout=15):
        """The path and query of the next request."""
        return self.next_with_headers(timeout)[0]

    def next_with_headers(self, timeout=15):
        return self.requests.get(timeout=timeout)

    def all_so_far(self):
        found = []
        while not self.requests.empty():
            found.append(self.requests.get())
        return found

    def close(self):
        self.server.shutdown()
        self.server.server_close()
