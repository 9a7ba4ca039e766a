#!/usr/bin/python3
"""Learns classes for characters the recogniser's dictionary lacks.

The recogniser ends in one product from 120 features per output frame to its
classes. The added characters get classes of their own in that product: a
column of weights and a bias each, learnt here on lines Qt renders (every
interface face, 9 to 24 px, regular, bold and underlined, light and dark),
with every other weight left as it is. Frames over the middle of an added
character learn its class; every other frame keeps the class the recogniser
gives it, so what it read before it still reads.

usage: train_added_characters.py REC_MODEL FEATURES_PROGRAM CHARACTERS OUTPUT DICTIONARY=path [--evaluate]
  (--evaluate reads OUTPUT back and reads lines it was not trained on with
  the recogniser before and after)
  REC_MODEL         the recogniser as fetched
  DICTIONARY        its dictionary (the keys file beside it)
  FEATURES_PROGRAM  the ocr_sign_features program of the build
                    (cmake --build build --target ocr_sign_features)
  CHARACTERS        the added characters, one a line
  OUTPUT            the weights: one line a character, its bias then 120 weights

added_characters.tsv was made so from added_characters.txt; prepare_model.py
puts its classes into the installed recogniser.
"""
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import numpy_helper

FACES = ["DejaVu Sans", "Noto Sans", "Liberation Sans", "Noto Sans CJK SC"]
JAPANESE_FACES = ["Noto Sans CJK JP", "Noto Sans CJK SC", "DejaVu Sans", "Noto Sans"]
WORDS = ("Total due Sum Price Starter Team per month year Save Cancel Open File Edit View Help Settings Account "
         "Invoice Receipt Amount Paid Balance Order Shipping Tax Subtotal Discount Plan Pro Basic Free Copyright "
         "All rights reserved Done Ready Synced Checked Passed Enabled src main include README NOV DEC JAN "
         "SUX-2041 CSV PDF Export Download Upload Share Details Next Back Home Docs Blog Continue").split()
CHINESE = "设置账户取消保存打开文件编辑视图帮助总计价格金额支付余额订单发货税折扣计划免费版权所有完成已同步选项"


def last_product(model):
    """(features name, weights, bias) of the product before the softmax."""
    inits = {}
    for node in model.graph.node:
        if node.op_type == "Constant":
            for a in node.attribute:
                if a.name == "value":
                    inits[node.output[0]] = numpy_helper.to_array(a.t)
    for t in model.graph.initializer:
        inits[t.name] = numpy_helper.to_array(t)
    nodes = list(model.graph.node)
    softmax = next(n for n in reversed(nodes) if n.op_type == "Softmax")
    add = next(n for n in nodes if softmax.input[0] in n.output)
    matmul = next(n for n in nodes if n.op_type == "MatMul" and n.output[0] in add.input)
    weights = inits[matmul.input[1]]
    bias = inits[next(i for i in add.input if i != matmul.output[0])]
    return matmul.input[0], weights.astype(np.float32), bias.astype(np.float32)


def feature_model(model, features, path):
    cut = onnx.ModelProto()
    cut.CopyFrom(model)
    g = cut.graph
    keep = []
    for node in g.node:
        keep.append(node)
        if features in node.output:
            break
    del g.node[:]
    g.node.extend(keep)
    del g.output[:]
    g.output.append(onnx.helper.make_tensor_value_info(features, onnx.TensorProto.FLOAT, None))
    onnx.save(cut, path)


def amount(rng):
    whole = rng.choice([str(rng.randint(0, 99)), f"{rng.randint(1, 9)},{rng.randint(0, 999):03d}", str(rng.randint(100, 999))])
    return whole + rng.choice(["", f".{rng.randint(0, 99):02d}"])


def line_with(rng, ch, japanese):
    if japanese:
        kana = [c for c in ch if "\u3040" <= c <= "\u30ff"]
        word = "".join(rng.choice(kana) for _ in range(rng.randint(2, 7)))
        forms = [word, word + rng.choice(["設定", "する", "", " OK", "を開く"]), rng.choice(WORDS) + " " + word,
                 word + "・" + "".join(rng.choice(kana) for _ in range(3))]
        return rng.choice(forms)
    w = lambda: rng.choice(WORDS)
    money = ch in "€£¥$"
    if money:
        forms = [f"{ch}{amount(rng)}", f"{w()} {ch}{amount(rng)}", f"{w()} {w()} {ch}{amount(rng)}",
                 f"{w()}={ch}{amount(rng)}", f"{w()} {ch}{rng.randint(1, 99)} {w()} {w()}",
                 f"{ch}{amount(rng)} {w()}", f"({ch}{amount(rng)})", f"{amount(rng)} {ch}"]
    else:
        forms = [f"{ch} {w()}", f"{ch} {w()} {w()}", f"{w()} {ch}", f"{ch} {rng.randint(1990, 2030)} {w()}",
                 f"{w()} {ch} {w()}", f"{ch}{w()}"]
    return rng.choice(forms)


def known_text(rng, known):
    """Characters the recogniser already reads, which must keep their class:
    from its own dictionary, Latin letters, digits and signs most often."""
    ascii_ = [c for c in known if len(c) == 1 and "!" <= c <= "~"]
    pieces = []
    for _ in range(rng.randint(1, 4)):
        pool = ascii_ if rng.random() < 0.7 else known
        pieces.append("".join(rng.choice(pool) for _ in range(rng.randint(1, 7))))
    return " ".join(pieces)


def plain_line(rng, known):
    w = lambda: rng.choice(WORDS)
    forms = [f"{w()} {w()} {w()}", f"{w()} {rng.randint(1, 9999)}", f"{w()} ${amount(rng)}", f"{w()} ¥{amount(rng)}",
             "".join(rng.choice(CHINESE) for _ in range(rng.randint(2, 8))),
             f"{w()}: " + "".join(rng.choice(CHINESE) for _ in range(3)), known_text(rng, known),
             known_text(rng, known), known_text(rng, known), known_text(rng, known)]
    return rng.choice(forms)


def lines_file(path, characters, known, seed, count):
    rng = random.Random(seed)
    kana = [c for c in characters if "\u3040" <= c <= "\u30ff"]
    signs = [c for c in characters if c not in kana]
    rows = []
    for i in range(count):
        japanese = kana and rng.random() < 0.4
        faces = JAPANESE_FACES if japanese else FACES
        face = rng.choice(faces)
        size = rng.randint(9, 24)
        bold = int(rng.random() < 0.3)
        underline = int(rng.random() < 0.2)
        dark = int(rng.random() < 0.2)
        if rng.random() < 0.5:
            text = plain_line(rng, known)
        else:
            text = line_with(rng, kana if japanese else rng.choice(signs), japanese)
            if rng.random() < 0.3:
                text = known_text(rng, known) + " " + text if rng.random() < 0.5 else text + " " + known_text(rng, known)
        rows.append(f"{face}\t{size}\t{bold}\t{underline}\t{dark}\t{text}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    return rows


def read_features(path):
    data = np.fromfile(path, dtype=np.uint8)
    at, lines = 0, []
    while at < len(data):
        frames, width = np.frombuffer(data[at:at + 8].tobytes(), dtype=np.int32)
        at += 8
        feats = np.frombuffer(data[at:at + 4 * frames * width].tobytes(), dtype=np.float32).reshape(frames, width)
        at += 4 * frames * width
        labels = np.frombuffer(data[at:at + 4 * frames].tobytes(), dtype=np.int32)
        at += 4 * frames
        lines.append((feats, labels))
    return lines


def features_of(program, model_path, characters_path, rows_path, work):
    out = os.path.join(work, "features.bin")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=work)
    subprocess.run([program, model_path, characters_path, rows_path, out], check=True, env=env)
    return read_features(out)


def train(lines, weights, bias, count, steps=600):
    feats = np.concatenate([f for f, _ in lines])
    labels = np.concatenate([l for _, l in lines])
    # A frame at the edge of an added character keeps its class too (mostly
    # the blank between characters): learnt freely, the classes of its
    # lookalikes (や and ゃ) fire there and the character reads twice.
    # The recogniser's own classes, a block of frames at a time (all at once
    # they take gigabytes): their largest score and the log of their sum.
    old_max = np.empty(len(feats), np.float32)
    old_lse = np.empty(len(feats), np.float32)
    for start in range(0, len(feats), 20000):
        old = feats[start:start + 20000] @ weights + bias
        top = old.max(axis=1)
        old_max[start:start + 20000] = top
        old_lse[start:start + 20000] = top + np.log(np.exp(old - top[:, None]).sum(axis=1))
    positive = labels >= 0
    # A frame's weight: the added characters' frames are few beside the rest.
    sample = np.where(positive, 4.0, 1.0).astype(np.float32)
    sample /= sample.sum()
    x = np.hstack([feats, np.ones((len(feats), 1), np.float32)])
    theta = np.zeros((x.shape[1], count), np.float32)
    theta[-1, :] = -10.0
    m = np.zeros_like(theta)
    v = np.zeros_like(theta)
    rate = 0.05
    onehot = np.zeros((len(feats), count), np.float32)
    onehot[np.where(positive)[0], labels[positive]] = 1
    for step in range(1, steps + 1):
        u = x @ theta
        top = np.maximum(old_max, u.max(axis=1))
        eu = np.exp(u - top[:, None])
        total = np.exp(old_lse - top) + eu.sum(axis=1)
        p = eu / total[:, None]
        grad = x.T @ ((p - onehot) * sample[:, None]) + 1e-4 * theta
        m = 0.9 * m + 0.1 * grad
        v = 0.999 * v + 0.001 * grad * grad
        theta -= rate * (m / (1 - 0.9 ** step)) / (np.sqrt(v / (1 - 0.999 ** step)) + 1e-8)
    return theta[:-1, :], theta[-1, :]


def decode(feats, weights, bias, dictionary):
    best = (feats @ weights + bias).argmax(axis=1)
    text, previous = [], -1
    for b in best:
        if b != 0 and b != previous:
            text.append(dictionary[b])
        previous = b
    return "".join(text)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    model_path, program, characters_path, output = sys.argv[1:5]
    evaluate = "--evaluate" in sys.argv
    model = onnx.load(model_path)
    features, weights, bias = last_product(model)
    with open(characters_path, encoding="utf-8") as f:
        characters = [c for c in f.read().split("\n") if c]
    dictionary = dict(arg.split("=", 1) for arg in sys.argv[5:] if "=" in arg).get("DICTIONARY")
    if not dictionary:
        sys.exit("DICTIONARY=path (the recogniser's keys) is needed")
    with open(dictionary, encoding="utf-8") as f:
        keys = ["blank"] + f.read().rstrip("\n").split("\n") + [" "]
    known = [k for k in keys[1:-1] if k]
    with tempfile.TemporaryDirectory() as work:
        cut = os.path.join(work, "features.onnx")
        feature_model(model, features, cut)
        if not evaluate:
            rows = os.path.join(work, "train.txt")
            lines_file(rows, characters, known, 1, 8000)
            lines = features_of(program, cut, characters_path, rows, work)
            added_w, added_b = train(lines, weights, bias, len(characters))
            with open(output, "w", encoding="utf-8") as f:
                for k, c in enumerate(characters):
                    f.write(c + "\t" + " ".join(f"{v:.6g}" for v in [added_b[k], *added_w[:, k]]) + "\n")
        else:
            columns = [list(map(float, l.split("\t")[1].split())) for l in open(output, encoding="utf-8") if l.strip()]
            added = np.array(columns, dtype=np.float32)
            added_b, added_w = added[:, 0], added[:, 1:].T
            rows_held = os.path.join(work, "held.txt")
            held = lines_file(rows_held, characters, known, 2, 800)
            held_lines = features_of(program, cut, characters_path, rows_held, work)
            extended_keys = keys[:-1] + characters + [" "]
            extended_w = np.hstack([weights[:, :-1], added_w, weights[:, -1:]])
            extended_b = np.concatenate([bias[:-1], added_b, bias[-1:]])
            before = after = 0
            for row, (feats, _) in zip(held, held_lines):
                truth = row.split("\t")[5]
                old = decode(feats, weights, bias, keys)
                new = decode(feats, extended_w, extended_b, extended_keys)
                before += old.replace(" ", "") == truth.replace(" ", "")
                after += new.replace(" ", "") == truth.replace(" ", "")
                if new.replace(" ", "") != truth.replace(" ", ""):
                    print(f"{row.split(chr(9))[:5]} {truth!r} -> {new!r} (before {old!r})")
            print(f"held-out lines read exactly (spaces aside): before {before}, after {after} of {len(held)}")


if __name__ == "__main__":
    main()
