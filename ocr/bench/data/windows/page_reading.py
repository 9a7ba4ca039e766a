"""Prints the text of a page as reading_order.js reads it in headless Chromium."""
import html
import re
import subprocess
import sys
import tempfile
from pathlib import Path

page, size = Path(sys.argv[1]), sys.argv[2]
script = Path(__file__).with_name("reading_order.js").read_text(encoding="utf-8")
with tempfile.TemporaryDirectory() as work:
    copy = Path(work) / page.name
    source = page.read_text(encoding="utf-8")
    copy.write_text(source.replace("</body>", "<script>" + script + "</script></body>"), encoding="utf-8")
    dom = subprocess.run(["chromium", "--headless", "--disable-gpu", "--no-sandbox", "--hide-scrollbars",
                          "--user-data-dir=" + work + "/profile", "--window-size=" + size, "--dump-dom",
                          copy.as_uri()], capture_output=True, text=True, check=True).stdout
found = re.search(r'<pre id="reading-order">(.*?)</pre>', dom, re.S)
if not found:
    sys.exit("page_reading: no reading of " + str(page))
# Box-drawing rules (a terminal's table) are a drawing, not text a reader takes.
lines = [re.sub(r"\s+", " ", re.sub("[\u2500-\u257f]", " ", l)).strip() for l in html.unescape(found.group(1)).split("\n")]
print("\n".join(l for l in lines if l))
