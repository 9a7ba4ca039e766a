#!/usr/bin/python3
# A GTK 4 program's text view, as an editor built on GTK 4 shows one:
# gtk4_notes.py TITLE FILE opens FILE's text, editable, in a window titled TITLE.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, path = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    text = f.read()

Gtk.init()
window = Gtk.Window(title=title)
window.set_default_size(700, 300)
view = Gtk.TextView()
view.set_left_margin(12)
view.set_top_margin(12)
view.get_buffer().set_text(text)
view.get_buffer().place_cursor(view.get_buffer().get_end_iter())
window.set_child(view)
loop = GLib.MainLoop()
window.connect("close-request", lambda *_: loop.quit() or False)
window.present()
view.grab_focus()
loop.run()
