#!/usr/bin/env python3
"""Fails when a shipped text names a macOS place, key or gesture.

A Linux user reads Trash, panel, Ctrl and scroll: the English string tables
(and the Chinese ones, for the same words) must not say "Recently Deleted",
"Menu Bar", "Finder", "⌘" or "Pinch", nor carry Chinese punctuation in an
English line. Usage: check_linux_words.py [bundle folder]
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUNDLE = ROOT / "resources" / "Tessaron_LocalizationCore.bundle"

ENGLISH = [
    (r"Recently Deleted", "the Trash"),
    (r"\b[Mm]enu [Bb]ar\b", "the panel"),
    (r"^Hide Tessaron$", "no such action on Linux"),
    (r"^Show All$", "no such action on Linux"),
    (r"add it again", "Linux has no permission list"),
    (r"\b[Pp]inch", "Ctrl+scroll"),
    (r"\bFinder\b", "the file manager"),
    (r"\bDock\b", "the taskbar"),
    (r"\bLaunchpad\b", "the application menu"),
    (r"\bCommand[- ]?(key|click|\+)", "Ctrl"),
    (r"[⌘⌥⌃]", "Ctrl, Alt, Super"),
    (r"\bOption[- ]?(key|click|\+)", "Alt"),
    (r"\bControl-click", "right-click"),
    (r"System Preferences", "Settings"),
    (r"Login Items", "autostart"),
    (r"\biCloud\b", "a synced folder"),
    (r"\bKeychain\b", "the keyring"),
    (r"\bmacOS\b|\bMac\b", "Linux"),
    (r"[Tt]rackpad", "touchpad"),
    (r"\.lproj\b|\.bundle\b", "no bundle names in what a user reads"),
    (r"[。，：；！？（）「」、]", "Chinese punctuation in an English line"),
]
CHINESE = [
    (r"最近删除", "回收站"),
    (r"废纸篓", "回收站"),
    (r"菜单栏", "面板"),
    (r"访达", "文件管理器"),
    (r"程序坞", "任务栏"),
    (r"双指|捏合", "Ctrl+滚动"),
    (r"钥匙串", "密钥环"),
    (r"触控板", "触摸板"),
]
# Keys kept in the catalogue but never shown on Linux.
NOT_SHOWN = {"shell.menu.hide", "shell.menu.showAll"}


def check(folder, rules):
    faults = []
    for table in sorted(folder.glob("*.json")):
        for key, text in json.loads(table.read_text(encoding="utf-8")).items():
            if key in NOT_SHOWN:
                continue
            for pattern, instead in rules:
                if re.search(pattern, text):
                    faults.append(f"{folder.name}/{table.name}: {key}: {text!r} ({instead})")
    return faults


def main():
    bundle = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else BUNDLE
    faults = check(bundle / "en", ENGLISH) + check(bundle / "zh-Hans", CHINESE)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} texts use words a Linux user does not read", file=sys.stderr)
        return 1
    print("Linux words: every shipped text passes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
