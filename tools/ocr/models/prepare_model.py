#!/usr/bin/python3
"""Prepares a model for the OCR program: writes a character dictionary into
the "character" metadata if one is given, gives the recogniser the columns
learnt by train_columns.py if they are given (for characters of its
dictionary and for those it lacks), and lays every large float weight out at a
64-byte aligned offset of the file.

The program maps the file and reads aligned weights where they lie, straight
from the page cache; an unaligned one is copied into fresh memory at every
start. The weights stay the same bytes; only node doc strings (text nobody
reads) are padded, so the file stays a model any reader loads the same.
"""
import os
import sys

import numpy as np
import onnx
from onnx import numpy_helper

LARGE = 64 * 1024  # the payloads the program reads in place
BOUNDARY = 64


def large_payloads(model):
    """(index of its node, tensor) of every Constant node holding a large
    float raw payload, in the order they are written."""
    found = []
    for i, node in enumerate(model.graph.node):
        if node.op_type != "Constant":
            continue
        for attribute in node.attribute:
            t = attribute.t
            if attribute.name == "value" and t.data_type == onnx.TensorProto.FLOAT and len(t.raw_data) >= LARGE:
                found.append((i, t))
    for t in model.graph.initializer:
        if t.data_type == onnx.TensorProto.FLOAT and len(t.raw_data) >= LARGE:
            found.append((None, t))
    return found


def offsets(data, payloads):
    result, position = [], 0
    for _, t in payloads:
        at = data.find(t.raw_data, position)
        if at < 0:
            return None
        result.append(at)
        position = at + len(t.raw_data)
    return result


def align(model):
    """Pads the doc string of the node before each payload's node (the
    model's own before the first) until every payload is aligned. False
    where that cannot be done (initializers, or an odd layout)."""
    payloads = large_payloads(model)
    if not payloads:
        return True
    if any(i is None for i, _ in payloads):
        return False  # initializers sit after every node: not laid out here
    carriers = {}
    for k, (i, _) in enumerate(payloads):
        if i == 0:
            carriers[k] = model
        else:
            carrier = model.graph.node[i - 1]
            if carrier.HasField("doc_string") and carrier.doc_string.strip(" "):
                return False  # a real doc string is left alone
            carriers[k] = carrier
    for _ in range(8):
        done = True
        for k in range(len(payloads)):
            for _ in range(8):
                data = model.SerializeToString()
                at = offsets(data, payloads)
                if at is None:
                    return False
                shift = -at[k] % BOUNDARY
                if shift == 0:
                    break
                done = False
                carriers[k].doc_string += " " * shift
            else:
                return False
        if done:
            return True
    return False


def constant_of(model, name):
    for node in model.graph.node:
        if node.op_type == "Constant" and name in node.output:
            return next(a.t for a in node.attribute if a.name == "value")
    return next(t for t in model.graph.initializer if t.name == name)


def learn_columns(model, path, dictionary):
    """Gives each character of `path` (a character, a tab, its bias and its
    weights, as train_columns.py writes them) its column in the product that
    feeds the softmax: a character of the dictionary gets the learnt column
    in place of its own, any other a class of its own, inserted before the
    last class (the space). Returns the characters added, in their order."""
    characters, columns = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip("\n"):
                continue
            character, numbers = line.rstrip("\n").split("\t")
            characters.append(character)
            columns.append([float(v) for v in numbers.split()])
    nodes = list(model.graph.node)
    softmax = next(n for n in reversed(nodes) if n.op_type == "Softmax")
    add = next(n for n in nodes if softmax.input[0] in n.output)
    matmul = next(n for n in nodes if n.op_type == "MatMul" and n.output[0] in add.input)
    bias_name = next(i for i in add.input if i != matmul.output[0])
    weights_t, bias_t = constant_of(model, matmul.input[1]), constant_of(model, bias_name)
    weights, bias = numpy_helper.to_array(weights_t).copy(), numpy_helper.to_array(bias_t).copy()
    learnt = np.array(columns, dtype=np.float32)
    if learnt.shape[1] != weights.shape[0] + 1:
        sys.exit(f"{path}: {learnt.shape[1] - 1} weights a character, the recogniser has {weights.shape[0]} features")
    # Class 0 is the blank, then the dictionary's lines, then the space.
    classes = ["blank"] + dictionary.rstrip("\n").split("\n") + [" "]
    if len(classes) != weights.shape[1]:
        sys.exit(f"the dictionary has {len(classes)} classes, the recogniser {weights.shape[1]}")
    own = {}
    for k, c in enumerate(classes):
        own.setdefault(c, k)
    added = [k for k, c in enumerate(characters) if c not in own]
    for k, c in enumerate(characters):
        if c in own:
            bias[own[c]], weights[:, own[c]] = learnt[k, 0], learnt[k, 1:]
    weights = np.hstack([weights[:, :-1], learnt[added, 1:].T, weights[:, -1:]])
    bias = np.concatenate([bias[:-1], learnt[added, 0], bias[-1:]])
    weights_t.CopyFrom(numpy_helper.from_array(weights.astype(np.float32), weights_t.name))
    bias_t.CopyFrom(numpy_helper.from_array(bias.astype(np.float32), bias_t.name))
    return [characters[k] for k in added]


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit("usage: prepare_model.py MODEL OUTPUT [DICTIONARY [LEARNT_COLUMNS]]")
    model_path, output_path = sys.argv[1:3]
    model = onnx.load(model_path)
    if len(sys.argv) >= 4:
        with open(sys.argv[3], encoding="utf-8") as f:
            dictionary = f.read()
        if len(sys.argv) == 5:
            dictionary = dictionary.rstrip("\n") + "".join("\n" + c for c in learn_columns(model, sys.argv[4], dictionary))
        for prop in list(model.metadata_props):
            if prop.key == "character":
                model.metadata_props.remove(prop)
        entry = model.metadata_props.add()
        entry.key = "character"
        entry.value = dictionary
    if not align(model):
        print(f"{model_path}: weights left where they are (the program copies them at start)", file=sys.stderr)
    temporary = output_path + ".part"
    with open(temporary, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(temporary, output_path)


if __name__ == "__main__":
    main()
