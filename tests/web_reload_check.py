#!/usr/bin/env python3
"""Headless Chromium loads a page, the stylesheet is edited, Chromium reloads the page, and the
heading's colour must be the new one: what a developer sees with a table read from disk.

    web_reload_check.py <url> <stylesheet> <old colour> <new colour> <profile folder>

Chromium is driven through its DevTools protocol over a pipe (--remote-debugging-pipe: JSON
messages ended by a NUL, commands on its fd 3, answers on its fd 4). The stylesheet is edited
in place between the loads, replacing the old colour with the new one. Prints each colour seen
and exits 0 when the first load shows the old and the reload the new."""

import fcntl
import json
import os
import sys


class Chromium:
    def __init__(self, profile):
        # The pipes' ends are moved above the standard descriptors, then set at 3 and 4 in the
        # child alone, so that no end is overwritten by another.
        commands_read, commands_write = (self.high(fd) for fd in os.pipe())
        answers_read, answers_write = (self.high(fd) for fd in os.pipe())
        self.commands, self.answers = commands_write, answers_read
        arguments = ["/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--ignore-certificate-errors",
                     "--remote-debugging-pipe", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")

        # Every other descriptor of this process is closed at the exec.
        self.pid = os.posix_spawn(arguments[0], arguments, dict(os.environ), file_actions=[
            (os.POSIX_SPAWN_DUP2, commands_read, 3),
            (os.POSIX_SPAWN_DUP2, answers_write, 4),
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
        os.close(commands_read)
        os.close(answers_write)
        self.next_id = 0
        self.pending = b""
        self.events = []

    @staticmethod
    def high(fd):
        moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(fd)
        return moved

    def message(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.answers, 65536)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.commands, json.dumps(command).encode() + b"\0")
        while True:
            answer = self.message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer["result"]
            self.events.append(answer)

    def wait_for(self, method):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            self.events.append(self.message())

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        os.waitpid(self.pid, 0)


def heading_colour(chromium, session):
    result = chromium.call("Runtime.evaluate", {
        "expression": "getComputedStyle(document.getElementById('title')).color",
        "returnByValue": True}, session)
    return result["result"]["value"]


def main():
    url, stylesheet, old, new, profile = sys.argv[1:6]
    chromium = Chromium(profile)
    try:
        target = chromium.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = chromium.call("Target.attachToTarget",
                                {"targetId": target, "flatten": True})["sessionId"]
        chromium.call("Page.enable", {}, session)
        chromium.call("Page.navigate", {"url": url}, session)
        chromium.wait_for("Page.loadEventFired")
        before = heading_colour(chromium, session)
        with open(stylesheet, encoding="utf-8") as file:
            text = file.read()
        with open(stylesheet, "w", encoding="utf-8") as file:
            file.write(text.replace(old, new))
        chromium.call("Page.reload", {}, session)
        chromium.wait_for("Page.loadEventFired")
        after = heading_colour(chromium, session)
    finally:
        chromium.close()
    print("before: " + before)
    print("after: " + after)
    return 0 if before == old and after == new else 1


if __name__ == "__main__":
    sys.exit(main())
