"""Prints the visible text of an HTML page in document order, one block a line."""
import sys
from html.parser import HTMLParser

SKIP = {"head", "style", "script", "title"}


class Text(HTMLParser):
    def __init__(self):
        super().__init__()
        self.skipping = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in SKIP:
            self.skipping += 1
        self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in SKIP:
            self.skipping -= 1
        self.parts.append("\n")

    def handle_data(self, data):
        if not self.skipping:
            self.parts.append(data)


parser = Text()
with open(sys.argv[1], encoding="utf-8") as f:
    parser.feed(f.read())
lines = [" ".join(l.split()) for l in "".join(parser.parts).split("\n")]
print("\n".join(l for l in lines if l))
