#!/usr/bin/python3
"""Writes a character dictionary into the "character" metadata of a recognition model."""
import sys

import onnx


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: embed_dictionary.py MODEL DICTIONARY OUTPUT")
    model_path, dictionary_path, output_path = sys.argv[1:]
    model = onnx.load(model_path)
    with open(dictionary_path, encoding="utf-8") as f:
        dictionary = f.read()
    for prop in list(model.metadata_props):
        if prop.key == "character":
            model.metadata_props.remove(prop)
    entry = model.metadata_props.add()
    entry.key = "character"
    entry.value = dictionary
    temporary = output_path + ".part"
    onnx.save(model, temporary)
    import os
    os.replace(temporary, output_path)


if __name__ == "__main__":
    main()
