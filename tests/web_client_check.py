#!/usr/bin/python3
"""Checks a running web_server against the tree it embedded, as a client sees it: every file in
its own bytes and in each coding, decoded and compared, with its headers; then the answers to
conditional, range, folder, method and malformed requests. Python's http.client sends exactly the
headers given and decodes nothing. Prints what it checked, and each fault; exits 1 at one."""

import brotli
import gzip
import http.client
import os
import re
import ssl
import sys
import urllib.parse

TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
         ".js": "text/javascript; charset=utf-8", ".json": "application/json; charset=utf-8",
         ".png": "image/png", ".svg": "image/svg+xml; charset=utf-8", ".txt":
         "text/plain; charset=utf-8", ".woff2": "font/woff2", ".gif": "image/gif"}
DECODERS = {"br": brotli.decompress, "gzip": gzip.decompress}
faults = []


def fault(text):
    faults.append(text)


class Client:
    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port
        self.https = parts.scheme == "https"
        self.connection = None

    def request(self, method, target, headers=None, body=None):
        for attempt in range(2):
            if self.connection is None:
                if self.https:
                    context = ssl._create_unverified_context()
                    self.connection = http.client.HTTPSConnection(self.host, self.port,
                                                                  context=context, timeout=30)
                else:
                    self.connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
            try:
                self.connection.request(method, target, body=body, headers=headers or {})
                response = self.connection.getresponse()
                data = response.read()
                if response.will_close:
                    self.connection.close()
                    self.connection = None
                return response.status, {k.lower(): v for k, v in response.getheaders()}, data
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                self.connection.close()
                self.connection = None
                if attempt == 1:
                    raise
        return None


def site_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def target_of(path):
    return "/" + urllib.parse.quote(path)


def check_file(client, path, file):
    with open(file, "rb") as stream:
        expected = stream.read()
    status, headers, body = client.request("GET", target_of(path))
    if status != 200 or body != expected:
        fault(f"{path}: plain GET gave {status} and {len(body)} bytes, not 200 and {len(expected)}")
        return 0
    etag = headers.get("etag", "")
    if not re.fullmatch(r'"[0-9a-f]{32}"', etag):
        fault(f"{path}: ETag {etag!r} is not a quoted digest")
    if headers.get("content-length") != str(len(expected)):
        fault(f"{path}: Content-Length {headers.get('content-length')} for {len(expected)} bytes")
    if "content-encoding" in headers:
        fault(f"{path}: a plain GET got Content-Encoding {headers['content-encoding']}")
    if headers.get("accept-ranges") != "bytes":
        fault(f"{path}: no Accept-Ranges: bytes")
    extension = os.path.splitext(path)[1].lower()
    if extension in TYPES and headers.get("content-type") != TYPES[extension]:
        fault(f"{path}: Content-Type {headers.get('content-type')!r}, not {TYPES[extension]!r}")
    coded = 0
    for coding, decode in DECODERS.items():
        status, coded_headers, coded_body = client.request(
            "GET", target_of(path), {"Accept-Encoding": coding})
        served = coded_headers.get("content-encoding", "identity")
        if status != 200 or served not in (coding, "identity"):
            fault(f"{path}: GET for {coding} gave {status} in {served}")
            continue
        decoded = decode(coded_body) if served != "identity" else coded_body
        if decoded != expected:
            fault(f"{path}: its {served} bytes decode to other bytes")
        if served != "identity":
            coded += 1
            if coded_headers.get("etag") != etag[:-1] + "-" + coding + '"':
                fault(f"{path}: {coding} ETag {coded_headers.get('etag')} beside {etag}")
            if coded_headers.get("vary") != "Accept-Encoding" or headers.get("vary") != "Accept-Encoding":
                fault(f"{path}: no Vary: Accept-Encoding beside its {coding} bytes")
            if coded_headers.get("content-length") != str(len(coded_body)):
                fault(f"{path}: {coding} Content-Length {coded_headers.get('content-length')}")
    status, head_headers, head_body = client.request("HEAD", target_of(path))
    if status != 200 or head_body or head_headers.get("etag") != etag or \
            head_headers.get("content-length") != str(len(expected)):
        fault(f"{path}: HEAD gave {status}, {len(head_body)} bytes, {head_headers}")
    return coded


def expect(client, what, method, target, headers, status, check=None):
    got, got_headers, body = client.request(method, target, headers,
                                            b"x" if method in ("POST", "PUT") else None)
    allowed = status if isinstance(status, tuple) else (status,)
    if got not in allowed:
        fault(f"{what}: {method} {target} gave {got}, not {status}")
    elif check is not None and not check(got_headers, body):
        fault(f"{what}: {method} {target} gave {got} with {got_headers} and {body[:40]!r}")


def check_requests(client, root, index):
    with open(os.path.join(root, index), "rb") as stream:
        page = stream.read()
    size = len(page)
    target = target_of(index)
    _, headers, _ = client.request("GET", target)
    etag = headers["etag"]
    expect(client, "the root", "GET", "/", {}, 200, lambda h, b: b == page and h["etag"] == etag)
    expect(client, "a matching tag", "GET", target, {"If-None-Match": etag}, 304,
           lambda h, b: b == b"" and h.get("etag") == etag)
    expect(client, "a weak tag in a list", "GET", target,
           {"If-None-Match": '"other", W/' + etag}, 304)
    expect(client, "a coded tag", "GET", target,
           {"If-None-Match": etag[:-1] + '-br"', "Accept-Encoding": "br"}, 304,
           lambda h, b: h.get("etag") in (etag[:-1] + '-br"', etag))
    expect(client, "a star", "HEAD", target, {"If-None-Match": "*"}, 304)
    expect(client, "another tag", "GET", target, {"If-None-Match": '"other"'}, 200)
    expect(client, "a range", "GET", target, {"Range": "bytes=0-4"}, 206,
           lambda h, b: b == page[:5] and h.get("content-range") == f"bytes 0-4/{size}")
    expect(client, "a range from the end", "GET", target, {"Range": "bytes=-3"}, 206,
           lambda h, b: b == page[-3:] and h.get("content-range") == f"bytes {size - 3}-{size - 1}/{size}")
    expect(client, "a range to the end", "GET", target,
           {"Range": "bytes=2-", "Accept-Encoding": "br"}, 206,
           lambda h, b: b == page[2:] and "content-encoding" not in h)
    expect(client, "a range past the end", "GET", target, {"Range": f"bytes={size}-"}, 416,
           lambda h, b: h.get("content-range") == f"bytes */{size}")
    expect(client, "two ranges", "GET", target, {"Range": "bytes=0-1,3-4"}, 200,
           lambda h, b: b == page)
    expect(client, "a path not in the table", "GET", "/not/in/the/table.html", {}, 404)
    expect(client, "a POST", "POST", target, {"Content-Length": "1"}, 405,
           lambda h, b: h.get("allow") == "GET, HEAD")
    expect(client, "a PUT", "PUT", target, {"Content-Length": "1"}, 405)
    expect(client, "a DELETE", "DELETE", target, {}, 405)
    for bad in ("/../" + index, "/a/../" + index, "/%2e%2e/" + index, "/" + index + "%00",
                "/%zz", "/%4", "/./" + index):
        expect(client, "a path that leaves the table", "GET", bad, {}, (400, 404))
    folders = sorted({os.path.dirname(path) for path, _ in site_files(root) if "/" in path})
    if folders:
        expect(client, "a folder without its slash", "GET", target_of(folders[0]), {}, 301,
               lambda h, b: h.get("location") == target_of(folders[0]) + "/")


def main():
    url, root = sys.argv[1], sys.argv[2]
    client = Client(url)
    files = sorted(site_files(root))
    coded = sum(check_file(client, path, file) for path, file in files)
    index = "index.html" if os.path.isfile(os.path.join(root, "index.html")) else files[0][0]
    check_requests(client, root, index)
    for text in faults[:50]:
        print(text)
    print(f"checked {len(files)} files, {coded} coded representations, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
