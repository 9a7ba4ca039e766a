#!/usr/bin/python3
"""Learns columns of the recogniser's last layer on lines Qt renders.

The recogniser ends in one product from 120 features per output frame to its
classes. Here the columns of the characters of Latin interface text (ASCII
letters, digits and signs, their full-width lookalikes) are learnt anew, and
characters its dictionary lacks (€ £ © ✓) get columns of their own; every
other weight, the Chinese columns and all earlier layers, stays as it is.

Each line is rendered (interface faces, 9 to 24 px, regular, bold and
underlined, light and dark, crops cut as loosely or tightly as the detector
cuts them) with its text known. The frames that emit each character are
found once, with the recogniser as it is, on the best path through the
line's own text (the frames over a character are where it may be emitted);
then the learnt columns are fitted to say that character there and nothing
of theirs elsewhere, against the fixed columns' scores. Strings are made up
of random words, random letter cases, options, paths, amounts and Chinese
around Latin, so that the columns learn the letters' shapes rather than
which words come in which case.

usage: train_columns.py REC_MODEL FEATURES_PROGRAM OUTPUT DICTIONARY=path [options] [--evaluate]
  REC_MODEL         the recogniser as fetched
  FEATURES_PROGRAM  the ocr_sign_features program of the build
                    (cmake --build build --target ocr_sign_features)
  OUTPUT            the columns: one line a character, its bias then 120 weights
  DICTIONARY        the recogniser's dictionary (the keys file beside it)
  --evaluate        reads OUTPUT back and reads held-out lines (strings made
                    with another seed, and faces and sizes not trained on)
                    before (with the columns of BEFORE=path, if given) and after
  options           LINES=n (lines rendered), KANA=1 (kana learnt as classes),
                    MORE=n (lines of another seed added), SPACE=1 (the space's column learnt too: it
                    then ran "quiet library" together in Nimbus Sans at 14 px, so
                    learnt_columns.tsv keeps the recogniser's own), START=path (columns
                    learning starts from), STEPS=n, RATE=x, KEEP_NEAR=x (how
                    strongly columns are held near where they started),
                    JOBS=n (renderers at once), KEEP=folder (rendered features
                    kept there and read back for the same lines),
                    MORE_SEED=n (the seed of the MORE lines, 7), JAPANESE=x
                    (the share of Japanese among the MORE lines, 0.15),
                    BASE=path (columns learnt before, standing in the
                    recogniser while others are learnt), ONLY=kana (only the
                    kana columns learnt)

learnt_columns.tsv was made so; prepare_model.py puts its columns into the
installed recogniser. Its kana columns were then learnt again with the
others standing (they lost to the blank on the last letters of a word:
"キャン" for "キャンセル"):
  train_columns.py ... KANA=1 ONLY=kana BASE=learnt_columns.tsv LINES=12000
      MORE=10000 MORE_SEED=11 JAPANESE=0.7 STEPS=3000
"""
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import numpy_helper

ADDED = ["€", "£", "©", "✓"]
FULL_WIDTH = "（）［］．，：；！？｜＋－＝／·、。∈√•…—–°®™¥￥"
TRAIN_FACES = ["DejaVu Sans", "Noto Sans", "Liberation Sans", "Noto Sans CJK SC", "DejaVu Sans Mono",
               "Liberation Mono", "Noto Sans Mono CJK SC", "DejaVu Serif", "Liberation Serif"]
HELD_FACES = ["Nimbus Sans", "Noto Sans CJK JP", "Nimbus Mono PS", "DejaVu Sans Condensed"]
WORDS = ("total due sum price starter team per month year save cancel open file edit view help settings account "
         "invoice receipt amount paid balance order shipping tax subtotal discount plan pro basic free copyright "
         "all rights reserved done ready synced checked passed enabled include readme export download upload "
         "share details next back home docs blog continue apply close quit print format tools window search "
         "find replace select copy paste undo redo delete rename move new project build run debug test status "
         "commit branch merge push pull remote origin master main source target config options preferences "
         "language theme display sound network bluetooth privacy security users groups date time keyboard mouse "
         "power battery storage memory disk usage system about version update install remove list show hide "
         "name size type modified created owner group mode link path folder image video music text archive "
         "error warning info notice debug trace line column page chapter section table figure note summary "
         "report chart sheet cell row value field record query result filter sort ascending descending import "
         "login logout sign profile email password username address phone message inbox sent drafts spam trash "
         "calendar event meeting today tomorrow week weekend monday friday morning evening schedule reminder "
         "ok yes no on off auto manual default custom advanced general local global public private").split()
MONTHS = "JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
EXTENSIONS = "c h cpp py js ts rs go md txt json toml yaml sh log png html css".split()
CHINESE_WORDS = ("设置 账户 取消 保存 打开 文件 编辑 视图 帮助 总计 价格 金额 支付 余额 订单 发货 税 折扣 计划 免费 版权 所有 完成 "
                 "已同步 选项 列出 目录 显示 隐藏 条目 用法 名称 大小 类型 修改 日期 时间 用户 权限 参数 命令 输出 输入 "
                 "错误 警告 信息 帮助 版本 更新 安装 删除 格式 排序 递归 详细 忽略 打印 颜色 长格式 不 以 的 和 或 "
                 # Hanzi that kana resemble: the kana columns learn to keep out of them.
                 "能力 人口 工作 二十 八月 占卜 夕阳 才能 千万 比较 之间 也是 天下 上午 于是 了解 又 夫人 乙 三 士兵 土地 寸 "
                 "刀 几 己 弓 心 入口 水 手 木 火 毛 氏 片 长 门 力量 句子 乃 与 丫 丸 丁 七 久 乞 么 勺 匕").split()
KANA = ([chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x30A1, 0x30FB)] + ["ー", "・"])
JAPANESE_WORDS = ("ファイル 編集 表示 ヘルプ ツール オプション ログイン ログアウト パスワード ユーザー フォルダ ダウンロード "
                  "アップロード コピー ペースト 削除 保存 設定 検索 ウィンドウ メニュー ボタン プロフィール メール ニュース "
                  "カレンダー スケジュール ネットワーク セキュリティ プライバシー ディスプレイ サウンド キーボード マウス "
                  "バッテリー ストレージ アプリ データ テキスト フォント サイズ カラー テーマ モード オフ 通知 言語 "
                  "を開く を閉じる します しない してください ありません できます の は が を に で と も から まで "
                  "ようこそ こんにちは すべて 新しい 名前 日付 時間 ホーム スタート ゲーム ミュージック ビデオ ピクチャ").split()
JAPANESE_FACES = ["Noto Sans CJK JP", "Noto Sans CJK SC", "DejaVu Sans", "Noto Sans", "Liberation Sans"]
# Columns that keep the recogniser's own. The bar: learnt anew it took the
# thin stem of a small "J", whose hook hardly shows, for itself ("|un 14").
# "o", "s", "w" and their capitals: learnt anew they read a serif face's
# small ones as capitals ("library ON your", "cOntext", "OWN computer").
KEPT = "|oOsSwW"
HELD_OUT_LINES = {"€1,250.00", "Total due €1,544.60", "Sum=€1,499.00", "£8.50", "Price £12 or ¥980",
                  "Starter €9 per month", "-cftuvSUX", "[FILE]", "SUX-2041", "30 NOV", "Save", "src/main.c",
                  "+ added line", "- removed line", "-g like -l", "ls(1)", "crop()", "© 2025 Acme", "✓ Saved",
                  "-a, --all 列出所有", "[选项]... [文件]...", "src",
                  "アカウント", "キャンセル", "オン"}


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


class Strings:
    """Made-up interface strings."""

    def __init__(self, rng, known, kana=False, japanese=0.15):
        self.rng = rng
        self.japanese_share = japanese
        self.kana = [c for c in KANA if c not in "ー・"] if kana else []
        self.ascii = [c for c in known if len(c) == 1 and "!" <= c <= "~"]
        self.known = known

    def cased(self, word):
        r = self.rng.random()
        if r < 0.4:
            return word
        if r < 0.65:
            return word.capitalize()
        if r < 0.85:
            return word.upper()
        return "".join(c.upper() if self.rng.random() < 0.5 else c for c in word)

    def word(self):
        return self.cased(self.rng.choice(WORDS))

    def letters(self, low=1, high=9):
        pool = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
        return "".join(self.rng.choice(pool) for _ in range(self.rng.randint(low, high)))

    def chinese(self, low=1, high=3):
        return "".join(self.rng.choice(CHINESE_WORDS) for _ in range(self.rng.randint(low, high)))

    def number(self):
        rng = self.rng
        return rng.choice([str(rng.randint(0, 99)), str(rng.randint(100, 99999)),
                           f"{rng.randint(1, 99)},{rng.randint(0, 999):03d}", f"{rng.randint(0, 999)}.{rng.randint(0, 99):02d}",
                           f"{rng.randint(1, 9)},{rng.randint(0, 999):03d}.{rng.randint(0, 99):02d}"])

    def piece(self):
        rng, w = self.rng, self.word
        forms = [
            lambda: w(), lambda: w(), lambda: w(), lambda: self.letters(), lambda: self.letters(2, 5).upper(),
            lambda: "-" + self.letters(1, 9), lambda: "-" + rng.choice("abcdefghilnqrstuvxyzABCDGHLRSUX"),
            lambda: "--" + w().lower() + rng.choice(["", "-" + w().lower(), "=" + w().upper()]),
            lambda: rng.choice(["", "~/", "/", "./", "../"]) + "/".join(w().lower() for _ in range(rng.randint(1, 3))) + "." + rng.choice(EXTENSIONS),
            lambda: w().lower() + "(" + rng.choice(["", "", str(rng.randint(1, 9)), w().lower(), "x, y"]) + ")",
            lambda: self.letters(1, 3).lower() + "(" + str(rng.randint(1, 8)) + ")",
            lambda: "[" + w().upper() + "]" + rng.choice(["", "...", "..."]),
            lambda: "<" + w().lower() + ">", lambda: "{" + w().lower() + "}", lambda: "'" + w() + "'",
            lambda: '"' + w() + '"', lambda: "`" + w().lower() + "`", lambda: "#" + str(rng.randint(1, 9999)),
            lambda: "@" + w().lower(), lambda: str(rng.randint(0, 100)) + "%", lambda: w() + ":",
            lambda: w() + ",", lambda: w() + ".", lambda: w() + ";", lambda: w() + "!", lambda: w() + "?",
            lambda: self.letters(2, 4).upper() + "-" + str(rng.randint(1, 9999)),
            lambda: f"{rng.randint(1, 31)} {rng.choice(MONTHS)}", lambda: f"{rng.choice(MONTHS)} {rng.randint(1, 31)}, {rng.randint(1990, 2030)}",
            lambda: rng.choice(["J", "I", "l", "L", "T", "Y"]) + self.letters(2, 6).lower(), lambda: f"{rng.randint(0, 23)}:{rng.randint(0, 59):02d}",
            lambda: f"v{rng.randint(0, 9)}.{rng.randint(0, 20)}.{rng.randint(0, 9)}",
            lambda: rng.choice("$€£¥") + self.number(), lambda: self.number(), lambda: self.number() + " " + rng.choice("$€£¥"),
            lambda: w().lower() + "=" + rng.choice([w(), self.number(), rng.choice("€£$") + self.number()]),
            lambda: w().lower() + "_" + w().lower(), lambda: w().lower() + rng.choice("|&^~\\*+") + w().lower(),
            lambda: "(" + w() + ")", lambda: "©", lambda: "✓", lambda: str(rng.randint(1990, 2030)),
            lambda: "".join(rng.choice(self.ascii) for _ in range(rng.randint(1, 6))),
        ]
        return rng.choice(forms)()

    def japanese(self):
        rng = self.rng
        parts = []
        for _ in range(rng.randint(1, 3)):
            parts.append(rng.choice([
                lambda: rng.choice(JAPANESE_WORDS), lambda: rng.choice(JAPANESE_WORDS),
                lambda: "".join(rng.choice(self.kana) for _ in range(rng.randint(2, 6))) + rng.choice(["", "ー"]),
                lambda: self.word(), lambda: self.chinese(1, 1), lambda: str(rng.randint(1, 999)),
                lambda: "・".join(rng.choice(JAPANESE_WORDS) for _ in range(2))])())
        return rng.choice(["", " "]).join(parts)

    def line(self):
        rng = self.rng
        if self.kana and rng.random() < self.japanese_share:
            return self.japanese().strip()[:40] or rng.choice(JAPANESE_WORDS)
        r = rng.random()
        if r < 0.55:
            text = " ".join(self.piece() for _ in range(rng.randint(1, 5)))
        elif r < 0.65:
            text = rng.choice(["+", "-", "+ ", "- ", "@@ "]) + " ".join(self.piece() for _ in range(rng.randint(1, 4)))
        elif r < 0.73:
            text = rng.choice(["© ", "✓ ", "• ", "· "]) + " ".join(self.word() for _ in range(rng.randint(1, 3)))
        elif r < 0.88:
            # Latin inside Chinese, as a Chinese terminal or settings page shows it.
            parts = []
            for _ in range(rng.randint(2, 4)):
                parts.append(rng.choice([
                    self.chinese(), self.piece(), "-" + rng.choice("abcdlgh") + ", --" + self.word().lower(),
                    "[" + self.chinese(1, 1) + "]" + rng.choice(["", "...", "..."]), self.chinese() + rng.choice("：，。、"),
                    self.piece() + self.chinese(1, 1)]))
            text = rng.choice([" ", "", " "]).join(parts)
        elif r < 0.95:
            text = self.chinese(2, 5) + rng.choice(["", "，" + self.chinese(), "：" + self.chinese(), "。", "（" + self.chinese(1, 1) + "）"])
        else:
            text = " ".join("".join(rng.choice(self.known) for _ in range(rng.randint(1, 5))) for _ in range(rng.randint(1, 3)))
        return text.strip()[:60] or self.word()


def colours(rng):
    r = rng.random()
    if r < 0.7:
        return "0"
    if r < 0.85:
        return "1"
    paper = rng.choice(["#f0f0f0", "#e8eef8", "#fff8dc", "#3465a4", "#2e3436", "#dddddd", "#ffffff", "#f6f8fc"])
    dark = paper in ("#3465a4", "#2e3436")
    ink = rng.choice(["#ffffff", "#eeeeec"]) if dark else rng.choice(["#000000", "#333333", "#1a5fb4", "#555753"])
    return f"{ink},{paper}"


def lines_file(path, known, seed, count, faces, sizes, kana=False, japanese=0.15):
    rng = random.Random(seed)
    strings = Strings(rng, known, kana, japanese)
    rows = []
    while len(rows) < count:
        text = strings.line()
        if text in HELD_OUT_LINES or "\t" in text:
            continue
        japanese = any("\u3040" <= c <= "\u30ff" for c in text)
        face = rng.choice(JAPANESE_FACES if japanese and faces is TRAIN_FACES else faces)
        size = rng.choice(sizes)
        bold = int(rng.random() < 0.3)
        underline = int(rng.random() < 0.15)
        sides = rng.choice([0.05, 0.15, 0.25, 0.25, 0.35, 0.5])
        above = rng.choice([0.05, 0.125, 0.125, 0.2, 0.3])
        rows.append(f"{face}\t{size}\t{bold}\t{underline}\t{colours(rng)}\t{text}\t{sides}\t{above}")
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
        over = np.frombuffer(data[at:at + 4 * frames].tobytes(), dtype=np.int32)
        at += 4 * frames
        lines.append((feats, over))
    return lines


def features_of(program, model_path, rows, work, jobs=2, keep=None):
    """Features of the rows, rendered by `jobs` programs at once (kept in
    the folder `keep` when given, and read back from it for the same rows)."""
    if keep:
        os.makedirs(keep, mode=0o700, exist_ok=True)
        kept_rows = os.path.join(keep, "rows.txt")
        if os.path.exists(kept_rows) and open(kept_rows, encoding="utf-8").read() == "\n".join(rows):
            return ordered_features(keep, rows, jobs)
        work = keep
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=work, OMP_THREAD_LIMIT="2")
    parts = [rows[j::jobs] for j in range(jobs)]
    running = []
    for j, part in enumerate(parts):
        rows_path, out = os.path.join(work, f"rows{j}.txt"), os.path.join(work, f"features{j}.bin")
        with open(rows_path, "w", encoding="utf-8") as f:
            f.write("\n".join(part) + "\n")
        running.append((subprocess.Popen([program, model_path, rows_path, out], env=env), out))
    for process, out in running:
        if process.wait() != 0:
            sys.exit("the features program failed")
    if keep:
        with open(os.path.join(keep, "rows.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(rows))
    return ordered_features(work, rows, jobs)


def ordered_features(work, rows, jobs):
    results = [read_features(os.path.join(work, f"features{j}.bin")) for j in range(jobs)]
    ordered = [None] * len(rows)
    for j, part in enumerate(results):
        for k, line in enumerate(part):
            ordered[j + k * jobs] = line
    return ordered


def log_softmax(scores):
    top = scores.max(axis=1, keepdims=True)
    return scores - top - np.log(np.exp(scores - top).sum(axis=1, keepdims=True))


def best_path(logp, labels, allowed):
    """The frames of each label on the best path of CTC through `labels`
    (logp: frames x labels' log scores, allowed: frames x labels, where each
    may be emitted); -1 for a frame on a blank."""
    frames, count = logp.shape[0], len(labels)
    states = 2 * count + 1
    if count == 0 or frames < count:
        return np.full(frames, -1)
    blank_lp = logp[:, -1]
    score = np.full((frames, states), -np.inf)
    back = np.zeros((frames, states), np.int32)
    emit = np.full((frames, states), 0.0)
    for s in range(1, states, 2):
        k = s // 2
        emit[:, s] = np.where(allowed[:, k], logp[:, k], logp[:, k] - 12.0)
    emit[:, 0::2] = blank_lp[:, None]
    skip = np.zeros(states, bool)
    for s in range(3, states, 2):
        skip[s] = labels[s // 2] != labels[s // 2 - 1]
    score[0, 0], score[0, 1] = emit[0, 0], emit[0, 1]
    for t in range(1, frames):
        stay = score[t - 1]
        step = np.concatenate([[-np.inf], score[t - 1, :-1]])
        jump = np.concatenate([[-np.inf, -np.inf], score[t - 1, :-2]])
        jump = np.where(skip, jump, -np.inf)
        best = np.stack([stay, step, jump])
        choice = best.argmax(axis=0)
        score[t] = best[choice, np.arange(states)] + emit[t]
        back[t] = choice
    s = states - 1 if score[-1, -1] >= score[-1, -2] else states - 2
    path = np.full(frames, -1)
    for t in range(frames - 1, -1, -1):
        if s % 2 == 1:
            path[t] = s // 2
        s -= back[t, s]
    return path


def targets(lines, rows, classes, weights, bias, added_start, trained):
    """Per frame: the trained column it must say (its position in `trained`),
    or -1 where no trained column may win; and the log of the sum of the
    fixed columns' exponentials."""
    index = {}
    for k, c in enumerate(classes):
        index.setdefault(c, k)
    position = {c: i for i, c in enumerate(trained)}
    fixed = np.ones(len(classes), bool)
    fixed[[index[c] for c in trained]] = False
    fixed_old = fixed[:added_start]
    all_target, all_lse = [], []
    for (feats, over), row in zip(lines, rows):
        text = row.split("\t")[5]
        old = feats @ weights + bias
        logp_old = log_softmax(old)
        top = old[:, fixed_old].max(axis=1)
        all_lse.append(top + np.log(np.exp(old[:, fixed_old] - top[:, None]).sum(axis=1)))
        chars = [i for i, c in enumerate(text) if c in index and (c != " " or " " in position)]
        labels = [index[text[i]] for i in chars]
        lp = np.empty((len(feats), len(labels) + 1), np.float32)
        for j, k in enumerate(labels):
            lp[:, j] = logp_old[:, k] if k < added_start else np.log(0.05)
        lp[:, -1] = logp_old[:, 0]
        # A character may be emitted from a frame before its ink to one after it.
        allowed = np.zeros((len(feats), len(labels)), bool)
        for j, i in enumerate(chars):
            near = np.where(over == i)[0]
            if len(near) == 0:
                near = np.array([np.argmin(np.abs(np.where(over >= 0, over, 10 ** 6) - i))])
            allowed[max(0, near.min() - 1):near.max() + 2, j] = True
        path = best_path(lp, labels, allowed)
        target = np.full(len(feats), -1, np.int32)
        for t, j in enumerate(path):
            if j >= 0 and text[chars[j]] in position:
                target[t] = position[text[chars[j]]]
        all_target.append(target)
    return np.concatenate(all_target), np.concatenate(all_lse).astype(np.float32)


def train(feats, target, lse_fixed, theta0, steps=2500, batch=32768, seed=3, rate0=0.01, keep=1e-3):
    rng = np.random.default_rng(seed)
    x = np.hstack([feats, np.ones((len(feats), 1), np.float32)])
    # Rare characters (the signs, each kana) are drawn more often, up to ten
    # times, by the root of how much rarer they are than the median one.
    seen = np.bincount(target[target >= 0], minlength=theta0.shape[1]).astype(np.float64)
    usual = np.median(seen[seen > 0])
    boost = np.clip(np.sqrt(usual / np.maximum(seen, 1)), 1, 10)
    chance = np.where(target >= 0, boost[np.maximum(target, 0)], 1.0)
    cumulative = np.cumsum(chance)
    cumulative /= cumulative[-1]
    theta = theta0.copy()
    m = np.zeros_like(theta)
    v = np.zeros_like(theta)
    count = theta.shape[1]
    for step in range(1, steps + 1):
        rate = rate0 * min(1.0, 5 * step / steps) * (0.05 + 0.95 * (1 - step / steps))
        pick = np.minimum(np.searchsorted(cumulative, rng.random(batch)), len(x) - 1)
        xb, tb, lb = x[pick], target[pick], lse_fixed[pick]
        u = xb @ theta
        top = np.maximum(lb, u.max(axis=1))
        eu = np.exp(u - top[:, None])
        p = eu / (np.exp(lb - top) + eu.sum(axis=1))[:, None]
        positive = tb >= 0
        p[np.where(positive)[0], tb[positive]] -= 1.0
        grad = xb.T @ p / batch + keep * (theta - theta0)
        m = 0.9 * m + 0.1 * grad
        v = 0.999 * v + 0.001 * grad * grad
        theta -= rate * (m / (1 - 0.9 ** step)) / (np.sqrt(v / (1 - 0.999 ** step)) + 1e-8)
        if step % 500 == 0:
            loss = -np.log(np.maximum(1e-9, np.where(positive, p[np.arange(batch), np.maximum(tb, 0)] + 1.0, 1.0 - (p.sum(axis=1)))))
            print(f"step {step}: loss {loss.mean():.4f}", flush=True)
    return theta


def decode(feats, weights, bias, classes):
    best = (feats @ weights + bias).argmax(axis=1)
    text, previous = [], -1
    for b in best:
        if b != 0 and b != previous:
            text.append(classes[b])
        previous = b
    return "".join(text)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    model_path, program, output = sys.argv[1:4]
    options = dict(arg.split("=", 1) for arg in sys.argv[4:] if "=" in arg)
    evaluate = "--evaluate" in sys.argv
    model = onnx.load(model_path)
    features, weights, bias = last_product(model)
    if "DICTIONARY" not in options:
        sys.exit("DICTIONARY=path (the recogniser's keys) is needed")
    with open(options["DICTIONARY"], encoding="utf-8") as f:
        keys = ["blank"] + f.read().rstrip("\n").split("\n") + [" "]
    known = [k for k in keys[1:-1] if k]
    added_start = len(keys)
    kana = options.get("KANA") == "1"
    added = ADDED + ([c for c in KANA if c not in known] if kana else [])
    classes = keys + added
    trained = [c for c in known if len(c) == 1 and "!" <= c <= "~" and c not in KEPT]
    trained += [c for c in FULL_WIDTH if c in known] + added
    trained += [c for c in KANA if c in known] if kana else []
    trained += [" "] if options.get("SPACE") == "1" else []
    trained = list(dict.fromkeys(trained))
    if options.get("ONLY") == "kana":
        trained = [c for c in trained if c in KANA]
    index = {}
    for k, c in enumerate(classes):
        index.setdefault(c, k)
    # Columns learnt before stand in the recogniser while others are learnt
    # (with ONLY=kana): the fixed columns are then the ones it reads with.
    if options.get("BASE") and not evaluate:
        weights = np.hstack([weights, np.zeros((weights.shape[0], len(added)), np.float32)])
        bias = np.concatenate([bias, np.full(len(added), -1e9, np.float32)])
        for line in open(options["BASE"], encoding="utf-8"):
            if line.strip("\n"):
                c, numbers = line.rstrip("\n").split("\t")
                if c in index:
                    column = np.array(numbers.split(), np.float32)
                    bias[index[c]], weights[:, index[c]] = column[0], column[1:]
        added_start = len(classes)
    # Where each trained character's column starts from: its own, or for an
    # added one nothing it would say.
    theta0 = np.zeros((weights.shape[0] + 1, len(trained)), np.float32)
    for j, c in enumerate(trained):
        k = index[c]
        if k < added_start:
            theta0[:-1, j], theta0[-1, j] = weights[:, k], bias[k]
        else:
            theta0[-1, j] = -10.0
    # Columns learnt before are where learning starts again.
    for path in [options.get("START")] if options.get("START") else []:
        for line in open(path, encoding="utf-8"):
            if line.strip("\n"):
                c, numbers = line.rstrip("\n").split("\t")
                if c in trained:
                    column = np.array(numbers.split(), np.float32)
                    theta0[-1, trained.index(c)], theta0[:-1, trained.index(c)] = column[0], column[1:]
    count = int(options.get("LINES", "24000"))
    with tempfile.TemporaryDirectory() as work:
        cut = os.path.join(work, "features.onnx")
        feature_model(model, features, cut)
        if not evaluate:
            rows = lines_file(os.path.join(work, "train.txt"), known, 1, count, TRAIN_FACES, list(range(9, 25)), kana)
            lines = features_of(program, cut, rows, work, int(options.get("JOBS", "2")), options.get("KEEP"))
            if options.get("MORE"):
                more = lines_file(os.path.join(work, "more.txt"), known, int(options.get("MORE_SEED", "7")),
                                  int(options["MORE"]), TRAIN_FACES, list(range(9, 25)), kana,
                                  float(options.get("JAPANESE", "0.15")))
                keep = options.get("KEEP") and options["KEEP"] + "-more"
                lines += features_of(program, cut, more, work, int(options.get("JOBS", "2")), keep)
                rows += more
            print(f"{len(lines)} lines rendered", flush=True)
            target, lse = targets(lines, rows, classes, weights, bias, added_start, trained)
            feats = np.concatenate([f for f, _ in lines])
            print(f"{len(feats)} frames, {int((target >= 0).sum())} on learnt characters", flush=True)
            theta = train(feats, target, lse, theta0, steps=int(options.get("STEPS", "2500")),
                          rate0=float(options.get("RATE", "0.01")), keep=float(options.get("KEEP_NEAR", "1e-3")))
            with open(output, "w", encoding="utf-8") as f:
                for j, c in enumerate(trained):
                    f.write(c + "\t" + " ".join(f"{v:.6g}" for v in [theta[-1, j], *theta[:-1, j]]) + "\n")
            return
        learnt = {}
        for line in open(output, encoding="utf-8"):
            if line.strip("\n"):
                c, numbers = line.rstrip("\n").split("\t")
                learnt[c] = np.array(numbers.split(), np.float32)
        new_w = np.hstack([weights, np.zeros((weights.shape[0], len(added)), np.float32)])
        new_b = np.concatenate([bias, np.full(len(added), -1e9, np.float32)])
        old_w, old_b = new_w.copy(), new_b.copy()
        for line in open(options["BEFORE"], encoding="utf-8") if options.get("BEFORE") else []:
            if line.strip("\n"):
                c, numbers = line.rstrip("\n").split("\t")
                column = np.array(numbers.split(), np.float32)
                if c in index:
                    old_b[index[c]], old_w[:, index[c]] = column[0], column[1:]
        for c, column in learnt.items():
            if c not in index:
                continue
            new_b[index[c]], new_w[:, index[c]] = column[0], column[1:]
        held = lines_file(os.path.join(work, "held.txt"), known, 2, int(options.get("LINES", "1200")),
                          HELD_FACES + TRAIN_FACES[:4], [9, 10, 11, 13, 15, 17, 19, 21, 23, 24], kana)
        held_lines = features_of(program, cut, held, work, int(options.get("JOBS", "2")), options.get("KEEP"))
        before = after = 0
        by_face = {}
        for row, (feats, _) in zip(held, held_lines):
            truth = row.split("\t")[5].replace(" ", "")
            old = decode(feats, old_w, old_b, classes).replace(" ", "")
            new = decode(feats, new_w, new_b, classes).replace(" ", "")
            before += old == truth
            after += new == truth
            face = row.split("\t")[0]
            seen = by_face.setdefault(face, [0, 0, 0])
            seen[0] += old == truth
            seen[1] += new == truth
            seen[2] += 1
            if new != truth and "--verbose" in sys.argv:
                print(f"{row.split(chr(9))[:5]} {truth!r} -> {new!r} (before {old!r})")
        for face, (b, a, n) in sorted(by_face.items()):
            print(f"{face}: before {b}, after {a} of {n}")
        print(f"held-out lines read exactly (spaces aside): before {before}, after {after} of {len(held)}")


if __name__ == "__main__":
    main()
