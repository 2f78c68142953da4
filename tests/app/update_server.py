# Loopback servers for the update client's tests: HTTPS, and plain HTTP on
# another port, both serving the files of ROOT; the update endpoint answers
# ROOT/latest.json; /go/SCHEME/REST redirects to REST on that scheme's server.
# Prints both ports ("HTTPS HTTP") on one line, then serves.
import http.server
import os
import ssl
import sys
import threading

root, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/go/"):
            scheme, rest = path[4:].split("/", 1)
            self.send_response(302)
            self.send_header("Location", f"{scheme}://127.0.0.1:{ports[scheme]}/{rest}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = "latest.json" if path == "/wp-json/tql/v1/latest" else path.lstrip("/")
        file = os.path.join(root, name)
        if ".." in name or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ports = {"https": server.server_address[1], "http": plain.server_address[1]}
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=plain.serve_forever, daemon=True).start()
print(ports["https"], ports["http"], flush=True)
server.serve_forever()
