#!/usr/bin/python3
"""Checks a running web_server as a client sees it. Prints what it checked, and each fault;
exits 1 at one.

  web_client_check.py URL TREE
    against the tree it embedded: every file in its own bytes and in each coding, decoded and
    compared, with its headers; then the answers to conditional, range, folder, method and
    malformed requests. Python's http.client sends exactly the headers given and decodes nothing.
  web_client_check.py --requests URL CACHE_CONTROL
    the example's answers to requests that any client may write, each by its status and headers,
    sent raw so that odd targets go out exactly as written (the tree of --against-nginx).
  web_client_check.py --against-nginx URL NGINX_URL NGINX_ROOT
    the same matrix of raw requests sent to the example and to nginx serving the same tree, with
    the example's own codings written beside each file of NGINX_ROOT first; every difference in
    status, Content-Length, Content-Range, Content-Encoding, Vary, Location or the body (decoded
    where coded) must be one the table EXPECTED_DIFFERENCES lists, and each listed must occur.
"""

import brotli
import gzip
import http.client
import os
import re
import select
import socket
import ssl
import sys
import time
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
    _, _, coded = client.request("GET", target, {"Accept-Encoding": "br"})
    expect(client, "a range of a coding selected: the whole coding", "GET", target,
           {"Range": "bytes=2-", "Accept-Encoding": "br"}, 200,
           lambda h, b: b == coded and h.get("content-encoding") == "br" and
           "content-range" not in h)
    expect(client, "a range past the end", "GET", target, {"Range": f"bytes={size}-"}, 416,
           lambda h, b: h.get("content-range") == f"bytes */{size}")
    expect(client, "two ranges", "GET", target, {"Range": "bytes=0-1,3-4"}, 206,
           lambda h, b: h.get("content-type", "").startswith("multipart/byteranges") and
           page[:2] in b and page[3:5] in b)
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


# Raw requests: the bytes go out as written, each on a connection of its own that the request
# closes, and the answer is read to its end.
class Answer:
    def __init__(self, status, headers, body, seconds):
        self.status, self.headers, self.body, self.seconds = status, headers, body, seconds


def raw_request(url, method, target, headers=(), body=None, announce_close=True, timeout=5):
    """The answer, read by its Content-Length, so that a server that keeps the connection
    (as the library does after a request it couldn't read) is not waited for."""
    parts = urllib.parse.urlsplit(url)
    text = method.encode() + b" " + (target if isinstance(target, bytes) else target.encode())
    text += b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    for name, value in headers:
        text += name.encode() + b": " + (value if isinstance(value, bytes) else value.encode())
        text += b"\r\n"
    if announce_close:
        text += b"Connection: close\r\n"
    text += b"\r\n" + (body or b"")
    started = time.monotonic()
    received = b""
    with socket.create_connection((parts.hostname, parts.port), timeout=timeout) as connection:
        connection.sendall(text)
        end = None
        try:
            while end is None or len(received) < end:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                received += chunk
                if end is None and b"\r\n\r\n" in received:
                    end = answer_end(received, method)
                    if end is None:
                        end = float("inf")
        except socket.timeout:
            pass
    seconds = time.monotonic() - started
    head, _, rest = received.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/1."):
        return Answer(None, {}, received, seconds)
    found = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        name = name.strip().lower()
        found[name] = found[name] + ", " + value.strip() if name in found else value.strip()
    return Answer(int(lines[0].split()[1]), found, rest, seconds)


def answer_end(received, method):
    """Where the answer whose head `received` holds ends: None where only the close says."""
    head_end = received.index(b"\r\n\r\n") + 4
    status = re.match(rb"HTTP/1\.\d (\d{3})", received)
    if method == "HEAD" or (status and status.group(1) in (b"204", b"304")):
        return head_end
    length = re.search(rb"(?i)\r\ncontent-length: *(\d+)\r\n", received[:head_end])
    return head_end + int(length.group(1)) if length else None


# The tree both servers serve: the example's site and folders with names that a path must
# encode, each with an index page. Made by the test before it builds the example.
ODD_FOLDERS = ["100%", "a b", "q?x", "hash#1", "pct%41", "pctA", "\u00fcn\u00ef"]
TEXT = "/index.html"
IMAGE = "/img/logo.png"
MANY_RANGES = ",".join(["0-0"] * 2000)
DISTINCT_RANGES = ",".join(f"{i}-{i}" for i in range(1000))
LONG_RANGES = ",".join(f"{i}-{i}" for i in range(2000))  # a header line past 8,192 bytes
ODD_TARGETS = {"100%": "/100%25", "a b": "/a%20b", "q?x": "/q%3Fx", "hash#1": "/hash%231",
               "pct%41": "/pct%2541", "utf-8": "/%C3%BCn%C3%AF"}

# The matrix: label, method, target, headers, body. In a header, {etag} stands for the ETag
# that this server gives the same target and Accept-Encoding, {etag-identity} for the one of
# its own bytes.
MATRIX = [
    ("GET /", "GET", "/", [], None),
    ("HEAD", "HEAD", TEXT, [], None),
    ("HEAD gzip", "HEAD", TEXT, [("Accept-Encoding", "gzip")], None),
    ("HEAD with a range", "HEAD", TEXT, [("Range", "bytes=0-9")], None),
    ("POST with a body", "POST", TEXT, [("Content-Length", "3")], b"abc"),
    ("GET with a body", "GET", TEXT, [("Content-Length", "3")], b"abc"),
    ("HEAD with a body", "HEAD", TEXT, [("Content-Length", "3")], b"abc"),
    ("POST with an empty body", "POST", TEXT, [("Content-Length", "0")], None),
    ("POST with no body", "POST", TEXT, [], None),
    ("OPTIONS", "OPTIONS", TEXT, [], None),
    ("DELETE", "DELETE", TEXT, [], None),
    ("a method nobody serves", "FOO", TEXT, [], None),
    ("a folder without its slash", "GET", "/css", [], None),
    ("a folder without its slash, with a query", "GET", "/css?x=1&y", [], None),
    ("a folder without an index", "GET", "/css/", [], None),
    ("a missing file", "GET", "/missing.html", [], None),
    ("a query on a file", "GET", TEXT + "?v=2", [], None),
    ("an absolute target", "GET", "http://127.0.0.1" + TEXT, [], None),
    ("an absolute target of a folder", "GET", "http://127.0.0.1/css?x", [], None),
    ("an encoded slash", "GET", "/css%2Fstyle.css", [], None),
    ("an empty file", "GET", "/empty.txt", [], None),
    ("an empty file, a range from the end", "GET", "/empty.txt", [("Range", "bytes=-5")], None),
    ("an empty file, a range from the start", "GET", "/empty.txt", [("Range", "bytes=0-")],
     None),
    ("an empty file, an invalid range", "GET", "/empty.txt", [("Range", "bytes=1-0")], None),
    ("a query holding a question mark", "GET", TEXT + "?v=2?w", [], None),
    ("a path above the root", "GET", "/../index.html", [], None),
    ("an encoded path above the root", "GET", "/%2e%2e/index.html", [], None),
    ("a dot segment inside", "GET", "/css/../index.html", [], None),
    ("a doubled slash", "GET", "//index.html", [], None),
    ("a bad escape in the query", "GET", TEXT + "?%zz", [], None),
    ("raw UTF-8 folder", "GET", "/\u00fcn\u00ef".encode(), [], None),
    ("the image, gzip offered", "GET", IMAGE, [("Accept-Encoding", "gzip, br")], None),
    ("the image, identity refused", "GET", IMAGE, [("Accept-Encoding", "identity;q=0")],
     None),
]
for name, target in ODD_TARGETS.items():
    MATRIX += [(f"folder {name} without its slash", "GET", target, [], None),
               (f"folder {name}", "GET", target + "/", [], None)]
for accept in ["gzip", "br", "gzip, br", "GZIP", "gzip;q=0.5, br;q=1", "br;q=0.5, gzip",
               "gzip;q=0, br", "br;q=0, gzip", "identity;q=0, br", "*", "", "x-unknown"]:
    MATRIX.append((f"Accept-Encoding {accept!r}", "GET", TEXT, [("Accept-Encoding", accept)],
                   None))
for accept in [None, "br", "gzip"]:
    coding = [("Accept-Encoding", accept)] if accept else []
    for value in ["bytes=0-9", "bytes=5-", "bytes=-10", "bytes=0-0", "Bytes=0-1", "BYTES=0-1",
                  "bytes=0-9223372036854775807", "bytes=0-9223372036854775808",
                  "bytes=99999-", "bytes=99999-100000", "bytes=-0", "bytes=-99999", "bytes=1-0",
                  "bytes=--1", "bytes=5-1,0-1", "bytes=a-b", "bytes=", "bytes=0-1,4-5", "bytes=0-1,,4-5",
                  "bytes=0-1, 4-5", "bytes= 0-1", "bytes=0-1,99999-", "bytes=0-1,0-99999",
                  "items=0-1", "bytes 0-1", "bytes=" + MANY_RANGES, "bytes=" + DISTINCT_RANGES,
                  "bytes=" + LONG_RANGES]:
        shown = {"bytes=" + MANY_RANGES: "bytes=0-0 2,000 times",
                 "bytes=" + DISTINCT_RANGES: "bytes=0-0,...,999-999",
                 "bytes=" + LONG_RANGES: "bytes=0-0,...,1999-1999"}.get(value, value)
        MATRIX.append((f"Range {shown!r} {accept or 'identity'}", "GET", TEXT,
                       coding + [("Range", value)], None))
    MATRIX += [
        (f"If-None-Match its tag {accept}", "GET", TEXT, coding + [("If-None-Match", "{etag}")],
         None),
        (f"If-None-Match weak {accept}", "GET", TEXT,
         coding + [("If-None-Match", 'W/{etag}')], None),
        (f"If-None-Match in a list {accept}", "GET", TEXT,
         coding + [("If-None-Match", '"other", {etag}')], None),
        (f"If-None-Match star {accept}", "HEAD", TEXT, coding + [("If-None-Match", "*")], None),
        (f"If-None-Match another {accept}", "GET", TEXT,
         coding + [("If-None-Match", '"other"')], None),
        (f"If-Range its tag {accept}", "GET", TEXT,
         coding + [("Range", "bytes=0-9"), ("If-Range", "{etag}")], None),
        (f"If-Range stale {accept}", "GET", TEXT,
         coding + [("Range", "bytes=0-9"), ("If-Range", '"stale"')], None),
        (f"If-Range weak {accept}", "GET", TEXT,
         coding + [("Range", "bytes=0-9"), ("If-Range", "W/{etag}")], None),
        (f"If-Range a date {accept}", "GET", TEXT,
         coding + [("Range", "bytes=0-9"), ("If-Range", "Sat, 01 Jan 2000 00:00:00 GMT")],
         None),
    ]
    if accept:
        MATRIX.append((f"If-None-Match the identity's tag {accept}", "GET", TEXT,
                       coding + [("If-None-Match", "{etag-identity}")], None))
        MATRIX.append((f"If-Range the identity's tag {accept}", "GET", TEXT,
                       coding + [("Range", "bytes=0-9"), ("If-Range", "{etag-identity}")],
                       None))

COMPARED = ["status", "content-length", "content-range", "content-encoding", "vary", "location",
            "body"]

# Where nginx answers otherwise, and why the example keeps its answer (docs/tables.md lists the
# same): label pattern, the fields that differ.
EXPECTED_DIFFERENCES = [
    # cpp-httplib 0.11 answers these 400 before any handler runs: a method outside its list
    # (nginx: 405), and a target with a second `?` (nginx: the file).
    (["a method nobody serves"], ["status"]),
    (["a query holding a question mark"], ["status", "content-length", "vary", "body"]),
    # RFC 9110 §14.2: GET is the only method whose Range is defined, and a server MUST ignore
    # the others'; nginx answers a HEAD with a Range 206.
    (["HEAD with a range"], ["status", "content-length", "content-range"]),
    # nginx forbids a folder's listing, 403; the table has no such path, 404.
    (["a folder without an index"], ["status"]),
    # nginx resolves `..` inside a path; no table path holds a dot segment, so the example
    # refuses every one, 400, rather than answer one name by another.
    (["a dot segment inside"], ["status", "content-length", "vary", "body"]),
    # nginx merges slashes; an empty segment is part of the name, which no table path holds.
    (["a doubled slash"], ["status", "content-length", "vary", "body"]),
    # nginx doesn't read the query; a `%` without two hex digits is no URI (RFC 3986 §2.1).
    (["a bad escape in the query"], ["status", "content-length", "vary", "body"]),
    # nginx leaves out a range that ends before it starts; the example refuses the set, as it
    # refuses `1-0` alone (RFC 9110 §14.2 lets it do either).
    (["Range 'bytes=5-1,0-1' identity"], ["status", "content-length", "content-range", "body"]),
    # RFC 9110 §12.5.3: with identity refused and no coding stored, nginx sends identity
    # anyway; the example answers 406, since the client said it can't take it.
    (["the image, identity refused"], ["status", "content-length", "body"]),
    # nginx takes br whenever it is acceptable, whatever the weights; the example takes the
    # heaviest (RFC 9110 §12.5.3).
    (["Accept-Encoding 'br;q=0.5, gzip'"], ["content-encoding", "content-length"]),
    # nginx doesn't read `*`; the example takes it as any coding, and sends the smallest.
    (["Accept-Encoding '*'"], ["content-encoding", "content-length"]),
    # nginx refuses a last position past 2^63 - 1, 416; RFC 9110 §14.1.2 takes any last
    # position past the end as the end, 206.
    (["Range 'bytes=0-9223372036854775808' identity"],
     ["status", "content-length", "content-range", "body"]),
    # nginx takes `bytes=` with no range as no Range, 200; the example refuses it, 416, as any
    # other range-set that holds no range.
    (["Range 'bytes=' identity"], ["status", "content-length", "content-range", "body"]),
    # Several ranges: the same parts, but each server's boundary and part headers.
    (["Range 'bytes=0-1,4-5' identity", "Range 'bytes=0-1, 4-5' identity",
      "Range 'bytes=0-0,...,999-999' identity"], ["content-length"]),
    # RFC 9110 §5.6.1.2: a list's empty elements are to be ignored; nginx refuses them, 416.
    (["Range 'bytes=0-1,,4-5' identity"], ["status", "content-length", "content-range", "body"]),
]


def fill(headers, tags):
    return [(name, value.replace("{etag}", tags["etag"]).replace("{etag-identity}",
                                                                 tags["identity"])
             if isinstance(value, str) else value) for name, value in headers]


def tags_of(url, target, headers):
    coding = [(n, v) for n, v in headers if n == "Accept-Encoding"]
    return {"etag": raw_request(url, "GET", target, coding).headers.get("etag", '"none"'),
            "identity": raw_request(url, "GET", target).headers.get("etag", '"none"')}


def multipart_parts(answer):
    """The parts of a multipart/byteranges body: each its Content-Range and bytes."""
    found = re.search(r"boundary=(\S+)", answer.headers.get("content-type", ""))
    if not found:
        return None
    delimiter = b"--" + found.group(1).strip('"').encode()
    parts = []
    for piece in answer.body.split(delimiter)[1:]:
        if piece.startswith(b"--"):
            break
        head, _, data = piece.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        ranges = re.findall(rb"(?im)^content-range:\s*(.*?)\s*$", head)
        parts.append((ranges[0].decode() if ranges else None, data))
    return parts


def comparable(answer, method):
    """The fields compared: the body decoded where coded, a multipart body by its parts, and
    no body of an error or redirect, whose page each server writes its own way."""
    values = {name: answer.headers.get(name) for name in COMPARED if name != "body"}
    values["status"] = answer.status
    body = answer.body
    coding = answer.headers.get("content-encoding")
    if answer.status is not None and answer.status >= 300:
        body = None
        values["content-length"] = None if answer.status != 304 else values["content-length"]
    elif "multipart/byteranges" in answer.headers.get("content-type", ""):
        body = multipart_parts(answer)
    elif coding in DECODERS and answer.status == 200 and method == "GET":
        try:
            body = DECODERS[coding](body)
        except Exception as error:  # a body that doesn't decode is a difference to show
            body = f"undecodable {coding}: {error}"
    values["body"] = body
    return values


def show(value):
    text = repr(value)
    return text if len(text) < 120 else text[:117] + "..."


def write_codings_beside(url, root):
    """The example's own coded bytes as nginx's .gz and .br beside each file, so that both
    servers hold the same bytes in each coding."""
    written = 0
    for path, file in site_files(root):
        if path.endswith((".gz", ".br")):
            continue
        for coding, suffix in (("gzip", ".gz"), ("br", ".br")):
            answer = raw_request(url, "GET", target_of(path), [("Accept-Encoding", coding)])
            if answer.status == 200 and answer.headers.get("content-encoding") == coding:
                with open(file + suffix, "wb") as stream:
                    stream.write(answer.body)
                written += 1
    return written


def compare_with_nginx(url, nginx_url, root):
    written = write_codings_beside(url, root)
    seen = set()
    for label, method, target, headers, body in MATRIX:
        answers = []
        for server in (url, nginx_url):
            sent = fill(headers, tags_of(server, target, headers))
            answers.append(comparable(raw_request(server, method, target, sent, body), method))
        differing = {name for name in COMPARED if answers[0][name] != answers[1][name]}
        expected = set()
        for labels, fields in EXPECTED_DIFFERENCES:
            if label in labels:
                expected |= set(fields)
                seen.add(label)
        for name in sorted(differing - expected):
            fault(f"{label}: {name} {show(answers[0][name])} here, {show(answers[1][name])} "
                  f"from nginx")
        for name in sorted(expected - differing):
            fault(f"{label}: {name} is listed as differing, but both give "
                  f"{show(answers[0][name])}")
    for labels, _ in EXPECTED_DIFFERENCES:
        for label in labels:
            if label not in seen:
                fault(f"the difference of {label!r} matches no request")
    print(f"sent {len(MATRIX)} requests to each, {written} codings written beside the files")


# The example alone, each answer by its status and headers: a value, or None where the header
# must be absent. In a value, {size} is the size of the representation sent whole first.
REQUESTS = [
    ("a last position past 2^63", TEXT, [("Range", "bytes=0-9223372036854775808")], 206,
     {"content-range": "bytes 0-{last}/{size}"}),
    ("the unit in capitals", TEXT, [("Range", "Bytes=0-1")], 206,
     {"content-range": "bytes 0-1/{size}"}),
    ("a range that ends before it starts", TEXT, [("Range", "bytes=1-0")], 416,
     {"content-range": "bytes */{size}"}),
    ("a range of two dashes", TEXT, [("Range", "bytes=--1")], 416,
     {"content-range": "bytes */{size}"}),
    ("2,000 ranges, more than the whole", TEXT, [("Range", "bytes=" + MANY_RANGES)], 200,
     {"content-range": None, "content-length": "{size}"}),
    ("two ranges", TEXT, [("Range", "bytes=0-1,4-5")], 206,
     {"content-type": "multipart/byteranges; boundary=carray-*"}),
    # A coded representation goes whole, never the identity bytes the client refused.
    ("a range, identity refused", TEXT,
     [("Accept-Encoding", "identity;q=0, br"), ("Range", "bytes=0-9")], 200,
     {"content-encoding": "br", "content-range": None, "content-length": "{size}",
      "etag": "*-br\""}),
    ("a range, gzip selected", TEXT, [("Accept-Encoding", "gzip"), ("Range", "bytes=-5")], 200,
     {"content-encoding": "gzip", "content-range": None, "content-length": "{size}"}),
    ("a range of the identity", TEXT, [("Accept-Encoding", "gzip;q=0"), ("Range", "bytes=-5")],
     206, {"content-encoding": None, "content-range": "bytes {tail5}/{size}"}),
    ("the identity's tag while br is selected", TEXT,
     [("Accept-Encoding", "br"), ("If-None-Match", "{etag-identity}")], 200,
     {"content-encoding": "br", "etag": "*-br\""}),
    ("a stale If-Range", TEXT, [("Range", "bytes=0-9"), ("If-Range", '"stale"')], 200,
     {"content-range": None, "content-length": "{size}"}),
    ("If-Range with its own tag", TEXT, [("Range", "bytes=0-9"), ("If-Range", "{etag}")], 206,
     {"content-range": "bytes 0-9/{size}"}),
    ("folder 100%", "/100%25", [], 301, {"location": "/100%25/"}),
    ("folder a b", "/a%20b", [], 301, {"location": "/a%20b/"}),
    ("folder q?x", "/q%3Fx", [], 301, {"location": "/q%3Fx/"}),
    ("folder hash#1", "/hash%231", [], 301, {"location": "/hash%231/"}),
    ("folder pct%41", "/pct%2541", [], 301, {"location": "/pct%2541/"}),
    ("folder in raw UTF-8", "/\u00fcn\u00ef".encode(), [], 301,
     {"location": "/%C3%BCn%C3%AF/"}),
    ("a folder with a query", "/css?x=1&y=%20", [], 301, {"location": "/css/?x=1&y=%20"}),
    ("a page with cache control", TEXT, [], 200, {"cache-control": "{cache-control}"}),
    ("a newline in a path, which the log escapes", "/a%0AGET%20/forged%20200%20identity", [],
     404, {}),
    # A cache takes a 304's fields in place of its stored ones (RFC 9111 §4.3.4).
    ("a 304 keeps the media type", TEXT, [("If-None-Match", "{etag}")], 304,
     {"content-type": "text/html; charset=utf-8", "content-length": None}),
    ("an absolute target with a query and no path", "http://127.0.0.1?v=2", [], 200,
     {"content-length": "{size}"}),
]

HOSTS = [
    ("no Host", b"GET /index.html HTTP/1.1\r\nConnection: close\r\n", 400),
    ("two Hosts", b"GET /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\nConnection: close\r\n", 400),
    ("two Hosts of a POST", b"POST /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n", 400),
    ("no Host, in HTTP/1.0", b"GET /index.html HTTP/1.0\r\n", 200),
]

# Bodies whose length the request leaves in doubt (RFC 9112 §6.1, §6.3, §5.1): 400, and the
# connection ends, so that no byte sent after the head, here a request of its own, is read as
# one. Label, method, headers (`{then}` the length of what follows), the body's first bytes.
UNFRAMED = [
    ("two Content-Lengths, the first 0", "GET", [("Content-Length", "0"),
                                                 ("Content-Length", "{then}")], b""),
    ("two Content-Lengths of a POST", "POST", [("Content-Length", "0"),
                                               ("Content-Length", "{then}")], b""),
    ("a Content-Length that is no number", "GET", [("Content-Length", "abc")], b""),
    ("a Content-Length with a sign", "GET", [("Content-Length", "+{then}")], b""),
    ("a blank before the colon", "GET", [("Content-Length ", "{then}")], b""),
    ("chunked and a Content-Length", "GET", [("Transfer-Encoding", "chunked"),
                                             ("Content-Length", "5")], b"0\r\n\r\n"),
    ("chunked not the last coding", "GET", [("Transfer-Encoding", "chunked, x")], b""),
    ("a chunk size that is no number", "GET", [("Transfer-Encoding", "chunked")], b"zz\r\n"),
    ("a Range the library refuses, two Content-Lengths", "GET",
     [("Range", "Bytes=0-1"), ("Content-Length", "0"), ("Content-Length", "{then}")], b""),
]

# Methods it doesn't serve: 405 with Allow, at once, whatever body is announced.
REFUSED = [
    ("POST with no body", "POST", [], None, True),
    ("POST with no body, kept alive", "POST", [], None, False),
    ("POST with an empty body, kept alive", "POST", [("Content-Length", "0")], None, False),
    ("POST announcing a body it never sends", "POST", [("Content-Length", "100")], None, False),
    ("POST with a body", "POST", [("Content-Length", "3")], b"abc", True),
    ("POST with a chunked body", "POST", [("Transfer-Encoding", "chunked")], b"3\r\nabc\r\n0\r\n\r\n",
     True),
    ("OPTIONS", "OPTIONS", [], None, True),
    ("DELETE", "DELETE", [], None, True),
]


def matches(expected, got):
    if expected is None or got is None:
        return expected is got
    if expected.endswith("*") or expected.startswith("*"):
        return got.startswith(expected.strip("*")) or (
            expected.startswith("*") and got.endswith(expected.strip("*")))
    return expected == got


def read_one_answer(connection):
    """One answer on a kept connection, its body by its Content-Length; what came by the end."""
    received = b""
    try:
        while b"\r\n\r\n" not in received:
            chunk = connection.recv(65536)
            if not chunk:
                return received
            received += chunk
        length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", received)
        end = received.index(b"\r\n\r\n") + 4 + (int(length.group(1)) if length else 0)
        while len(received) < end:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
    except socket.timeout:
        pass
    return received


def check_example_requests(url, cache_control):
    for label, target, headers, status, wanted in REQUESTS:
        coding = [(n, v) for n, v in headers if n == "Accept-Encoding"]
        whole = raw_request(url, "GET", target, coding)
        size = len(whole.body)
        values = {"{size}": str(size), "{last}": str(size - 1), "{tail5}": f"{size - 5}-{size - 1}",
                  "{cache-control}": cache_control}
        sent = fill(headers, tags_of(url, target, headers))
        answer = raw_request(url, "GET", target, sent)
        if answer.status != status:
            fault(f"{label}: {answer.status}, not {status}, with {answer.headers}")
            continue
        for name, value in wanted.items():
            for key, replacement in values.items():
                value = value.replace(key, replacement) if value else value
            if not matches(value, answer.headers.get(name)):
                fault(f"{label}: {name} {answer.headers.get(name)!r}, not {value!r}")
    for label, method, headers, body, close in REFUSED:
        answer = raw_request(url, method, TEXT, headers, body, announce_close=close, timeout=3)
        if answer.status != 405 or answer.headers.get("allow") != "GET, HEAD" or \
                answer.seconds > 2:
            fault(f"{label}: {answer.status} after {answer.seconds:.1f} s with {answer.headers}")
    # A kept connection goes on after a refusal with no body, and ends after one whose body is
    # left unread, which is never taken for a request: the "body" sent after the answer is one.
    parts = urllib.parse.urlsplit(url)
    then = b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
    for announced, second_answered in ((0, True), (len(then), False)):
        with socket.create_connection((parts.hostname, parts.port), timeout=3) as connection:
            connection.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                               str(announced).encode() + b"\r\n\r\n")
            first = read_one_answer(connection)
            received = b""
            try:
                connection.sendall(then)
                received = read_one_answer(connection)
            except OSError:
                pass
        if not first.startswith(b"HTTP/1.1 405") or \
                received.startswith(b"HTTP/1.1 200") != second_answered:
            fault(f"a request after a POST of {announced} bytes: {first[:100]!r}, then "
                  f"{received[:100]!r}")
    # A GET's or HEAD's body, sent a moment after its head, is read and dropped, never
    # answered as a request of its own.
    for method in ("GET", "HEAD"):
        with socket.create_connection((parts.hostname, parts.port), timeout=0.5) as connection:
            connection.sendall(method.encode() + b" /index.html HTTP/1.1\r\nHost: x\r\n"
                               b"Content-Length: " + str(len(then)).encode() + b"\r\n\r\n")
            time.sleep(0.2)
            connection.sendall(then)
            received = b""
            try:
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except socket.timeout:
                pass
        if not received.startswith(b"HTTP/1.1 200") or received.count(b"HTTP/1.1 ") != 1:
            fault(f"a {method} with a body that reads as a request: {received[:300]!r}")
    for label, method, headers, body in UNFRAMED:
        head = f"{method} /index.html HTTP/1.1\r\nHost: x\r\n".encode()
        for name, value in headers:
            head += f"{name}: {value.replace('{then}', str(len(then)))}\r\n".encode()
        received, closed = send_in_parts(parts, [head + b"\r\n", body, then])
        if not received.startswith(b"HTTP/1.1 400") or received.count(b"HTTP/1.1 ") != 1 or \
                not closed:
            fault(f"{label}: {received[:300]!r}, {'closed' if closed else 'kept open'}")
    # The coding's name in any case is chunked (RFC 9112 §7): its body is read, then the next.
    received, _ = send_in_parts(parts, [b"GET /index.html HTTP/1.1\r\nHost: x\r\n"
                                        b"Transfer-Encoding: Chunked\r\n\r\n",
                                        b"3\r\nabc\r\n0\r\n\r\n", then])
    if received.count(b"HTTP/1.1 200") != 2:
        fault(f"a body chunked in capitals, then a request: {received[:300]!r}")
    # A GET's body is read up to a bound, chunked or not: past it, 413, and the connection ends.
    chunk = b"%x\r\n" % (1 << 16) + b"a" * (1 << 16) + b"\r\n"
    for label, framing, body in (
            ("chunked", b"Transfer-Encoding: chunked", chunk * 20 + b"0\r\n\r\n"),
            ("with a Content-Length", b"Content-Length: %d" % (20 << 16), b"a" * (20 << 16))):
        received, closed = send_in_parts(parts, [b"GET /index.html HTTP/1.1\r\nHost: x\r\n" +
                                                 framing + b"\r\n\r\n", body, then])
        if not received.startswith(b"HTTP/1.1 413") or received.count(b"HTTP/1.1 ") != 1 or \
                not closed:
            fault(f"a GET's body of 1.25 MiB {label}: {received[:200]!r}, "
                  f"{'closed' if closed else 'kept open'}")
    # RFC 9112 §3.2: an HTTP/1.1 request names one Host, or gets 400; HTTP/1.0 needn't.
    for label, head, status in HOSTS:
        received, _ = send_in_parts(parts, [head + b"\r\n"])
        if not received.startswith(f"HTTP/1.1 {status}".encode()):
            fault(f"{label}: {received[:200]!r}, not {status}")
    print(f"sent {len(REQUESTS) + len(REFUSED) + len(UNFRAMED) + len(HOSTS) + 7} requests")


def send_in_parts(parts, pieces):
    """What the server sends back to `pieces` sent a moment apart on one connection, read as it
    comes (a server that ended the connection may reset it at the next piece, and the reset
    drops what was not read), to its end or for a second; and whether the server ended it."""
    received = b""
    with socket.create_connection((parts.hostname, parts.port), timeout=1) as connection:
        try:
            for piece in pieces + [b""]:
                connection.sendall(piece)
                time.sleep(0.2)
                while select.select([connection], [], [], 0 if piece else 1)[0]:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return received, True
                    received += chunk
        except (ConnectionResetError, BrokenPipeError):
            return received, True
        except socket.timeout:
            pass
    return received, False


def main():
    if sys.argv[1] == "--requests":
        check_example_requests(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "--against-nginx":
        compare_with_nginx(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        check_tree(sys.argv[1], sys.argv[2])
    for text in faults[:400]:
        print(text)
    print(f"result: {len(faults)} faults")
    return 1 if faults else 0


def check_tree(url, root):
    client = Client(url)
    files = sorted(site_files(root))
    coded = sum(check_file(client, path, file) for path, file in files)
    index = "index.html" if os.path.isfile(os.path.join(root, "index.html")) else files[0][0]
    check_requests(client, root, index)
    print(f"checked {len(files)} files, {coded} coded representations")


if __name__ == "__main__":
    sys.exit(main())
