#!/usr/bin/python3
"""Builds the model resource and its golden predictions from committed inputs.

    /usr/bin/python3 tools/build_resource.py                    # rebuild resources/
    /usr/bin/python3 tools/build_resource.py --check            # build twice, compare
    /usr/bin/python3 tools/build_resource.py --recover-secrets  # secrets from resources/

Inputs: data/training_words.tsv (class aliases and words), the key tag in
src/labels/key_tag.h, the event word and the help text in
src/cli/fixed_texts.h, and the maintainer's secrets file outside the repository
(default ~/.local/share/wordoracle/resource-secrets.json, mode 0600), which
holds the 32-byte label key and the six label texts. Outputs:
resources/model.b64 (the resource text) and resources/golden_predictions.tsv
(words with the class index the training platform predicts for them).

Needs Debian's python3-sklearn, python3-numpy and python3-cryptography, and
builds the development executable wordoracle_describe with CMake. The same
inputs and the same secrets give byte-identical outputs. Nothing secret is
ever printed: messages name the step that failed, never a key or a label.
See docs/resource-format.md.
"""

import argparse
import base64
import collections
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import numpy as np  # noqa: E402

from model_resource import forest_format, label_tokens, trailer, words  # noqa: E402

TRAINING_WORDS = os.path.join(ROOT, "data", "training_words.tsv")
KEY_TAG_HEADER = os.path.join(ROOT, "src", "labels", "key_tag.h")
FIXED_TEXTS_HEADER = os.path.join(ROOT, "src", "cli", "fixed_texts.h")
RESOURCES = os.path.join(ROOT, "resources")
MODEL_FILE = "model.b64"
GOLDEN_FILE = "golden_predictions.tsv"
DEFAULT_SECRETS = os.path.join(
    os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share"),
    "wordoracle", "resource-secrets.json")

REGENERATE = "# Regenerate: /usr/bin/python3 tools/build_resource.py (see docs/resource-format.md)"
# Byte lengths the labels must fit: the tokens of a 1-, 2- and 3-block label
# have 100, 120 and 140 characters, and the resource holds four, one and one.
LABEL_BLOCKS = (1, 1, 1, 1, 2, 3)
GENERATED_WORDS = 3000
MAX_EVENT_SHARE = 0.05  # of the generated words

# Every tree takes the best split among its candidate columns.
FOREST_SETTINGS = dict(n_estimators=101, criterion="gini", bootstrap=True, max_features=74, max_depth=None,
                       max_leaf_nodes=None, min_samples_split=2,
                       min_samples_leaf=1, class_weight=None, ccp_alpha=0.0,
                       random_state=42, n_jobs=None, verbose=0)


def fail(message):
    raise SystemExit(f"build_resource: {message}")


def note(message):
    print(message, file=sys.stderr)


# --- The secrets file -------------------------------------------------------

def write_secrets(path, secrets):
    """Writes the secrets file with mode 0600, replacing it whole."""
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".secrets-")
    try:
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(secrets, f, ensure_ascii=False, indent=2, sort_keys=True)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def load_secrets(path):
    """(key bytes, {alias: label bytes}) from the secrets file. Makes a fresh
    key when the file has none; creates the file when there is none."""
    if not os.path.exists(path):
        write_secrets(path, {"key": base64.urlsafe_b64encode(os.urandom(32)).decode(),
                             "labels": {}})
        fail(f"made {path} with a fresh key; add the six label texts under "
             f"\"labels\" (aliases {', '.join(words.ALIASES)}) and run again")
    if os.stat(path).st_mode & 0o077:
        note(f"warning: {path} is readable by others; making it 0600")
        os.chmod(path, 0o600)
    with open(path, encoding="utf-8") as f:
        try:
            secrets = json.load(f)
        except ValueError:
            fail(f"{path} is not valid JSON")
    if not secrets.get("key"):
        secrets["key"] = base64.urlsafe_b64encode(os.urandom(32)).decode()
        write_secrets(path, secrets)
        note(f"added a fresh key to {path}")
    try:
        key = base64.urlsafe_b64decode(secrets["key"].encode("ascii"))
    except (ValueError, UnicodeError):
        key = b""
    if len(key) != 32:
        fail(f"the key in {path} is not 32 bytes of URL-safe base64")
    labels = secrets.get("labels") or {}
    if sorted(labels) != sorted(words.ALIASES):
        fail(f"{path} must hold a label for each of {', '.join(words.ALIASES)}")
    labels = {alias: text.encode("utf-8") for alias, text in labels.items()}
    if labels["event"] != read_fixed_texts().event_word.encode():
        fail("the label of alias event must be the event word")
    blocks = sorted(len(text) // 16 + 1 for text in labels.values())
    if tuple(blocks) != LABEL_BLOCKS or not all(labels.values()):
        fail("label lengths must be four of 1-15 bytes, one of 16-31, one of 32-47")
    if len(set(labels.values())) != 6:
        fail("the six labels must differ")
    if all(text.isascii() for text in labels.values()):
        fail("at least one label must hold non-ASCII text")
    return key, labels


# --- Inputs -----------------------------------------------------------------

def read_key_tag():
    with open(KEY_TAG_HEADER, encoding="utf-8") as f:
        match = re.search(r'kKeyTag\s*=\s*"([^"\\]*)"', f.read())
    if not match or len(match.group(1)) != 8 or not match.group(1).isascii():
        fail(f"no 8-character kKeyTag in {KEY_TAG_HEADER}")
    return match.group(1)


def string_constant(header, name):
    """The value of the C++ string constant name in header: its adjacent
    string literals joined, with the escapes \\n, \\\\ and \\" read."""
    literal = r'"(?:[^"\\\n]|\\.)*"'
    with open(header, encoding="utf-8") as f:
        match = re.search(r"\b" + name + r"\s*=\s*((?:" + literal + r"\s*)+);", f.read())
    if not match:
        fail(f"no string constant {name} in {header}")
    escapes = {"n": "\n", "\\": "\\", '"': '"'}

    def unescape(escape):
        if escape.group(1) not in escapes:
            fail(f"{name} in {header} holds an escape other than \\n, \\\\ or \\\"")
        return escapes[escape.group(1)]

    return "".join(re.sub(r"\\(.)", unescape, quoted[1:-1])
                   for quoted in re.findall(literal, match.group(1)))


FixedTexts = collections.namedtuple("FixedTexts", "event_word riddle_lines prize_string")


def read_fixed_texts():
    """The event word, lines 1 and 2 of the help text (the riddle) and its
    line 4 (the prize string), read from the program's own source."""
    event_word = string_constant(FIXED_TEXTS_HEADER, "kEventWord")
    lines = string_constant(FIXED_TEXTS_HEADER, "kHelpText").split("\n")
    if (not re.fullmatch(r"[A-Z]+", event_word) or len(lines) != 4 or lines[2]
            or not lines[3].startswith(event_word + "{")):
        fail(f"the help text in {FIXED_TEXTS_HEADER} is not two riddle lines, "
             "an empty line and a prize string that opens with the event word")
    return FixedTexts(event_word, tuple(lines[:2]), lines[3])


def build_describe(describe_exe):
    """The path of wordoracle_describe, built with CMake unless given."""
    if describe_exe:
        return describe_exe
    build = os.path.join(ROOT, "build", "resource-tools")
    quiet = dict(stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DWORDORACLE_TESTS=OFF"], **quiet)
    subprocess.run(["cmake", "--build", build, "--target", "wordoracle_describe",
                    "-j2"], **quiet)
    return os.path.join(build, "tools", "wordoracle_describe")


def riddle_words(texts):
    """The words of the riddle lines, split as a shell splits them."""
    return shlex.split(texts.riddle_lines[0]) + shlex.split(texts.riddle_lines[1])


# --- Training and layout ----------------------------------------------------

def train(matrix, targets):
    from sklearn.ensemble import RandomForestClassifier
    forest = RandomForestClassifier(**FOREST_SETTINGS)
    forest.fit(matrix.astype(np.float32), np.array(targets))
    assert all(e.splitter == "best" for e in forest.estimators_)
    return forest


def stored_trees(forest):
    trees = []
    for estimator in forest.estimators_:
        t = estimator.tree_
        nodes = np.zeros(t.node_count, dtype=forest_format.NODE_DTYPE)
        nodes["left_child"] = t.children_left
        nodes["right_child"] = t.children_right
        nodes["feature"] = t.feature
        nodes["threshold"] = t.threshold
        nodes["impurity"] = t.impurity
        nodes["n_node_samples"] = t.n_node_samples
        nodes["weighted_n_node_samples"] = t.weighted_n_node_samples
        # No training value is missing; the side is recorded as right.
        nodes["missing_go_to_left"] = 0
        trees.append(forest_format.Tree(nodes, t.value[:, 0, :], t.max_depth))
    return trees


def lossy_text(data):
    """data read as UTF-8, dropping every byte not in a well-formed sequence."""
    return data.decode("utf-8", errors="ignore")


def build(secrets_path, describe_exe, out_dir):
    key, labels = load_secrets(secrets_path)
    key_text = base64.urlsafe_b64encode(key).decode()
    tag = read_key_tag()
    describe_exe = build_describe(describe_exe)

    rows = words.read_training_words(TRAINING_WORDS)
    tokens = {alias: label_tokens.encrypt_label(key, text).decode()
              for alias, text in labels.items()}
    matrix = words.describe(describe_exe, [w for _, w in rows])
    forest = train(matrix, [tokens[alias] for alias, _ in rows])
    class_labels = [c.encode("ascii") for c in forest.classes_]
    forest_bytes = forest_format.write_forest(class_labels, stored_trees(forest))

    # A resource of 3k + 2 bytes: its base64 ends in exactly one "=".
    trailer_text = trailer.make_trailer(tag, key_text,
                                        label_tokens.decoy_token(key).decode(),
                                        (2 - len(forest_bytes)) % 3)
    resource = forest_bytes + trailer_text.encode("utf-8")
    text = " " + base64.b64encode(resource).decode("ascii")
    assert text.endswith("=") and not text.endswith("==")

    golden_words = [w for _, w in rows] + words.generated_words(GENERATED_WORDS)
    golden_matrix = words.describe(describe_exe, golden_words)
    probabilities = forest.predict_proba(golden_matrix.astype(np.float32))
    golden = probabilities.argmax(axis=1)
    assert list(forest.classes_[golden]) == list(forest.predict(golden_matrix))

    check_resource(resource, text, tag, key_text, forest_bytes, labels, tokens,
                   golden_matrix, golden)
    check_predictions(rows, golden, describe_exe, forest, tokens, labels)

    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, MODEL_FILE), "w", encoding="ascii", newline="\n") as f:
        f.write(REGENERATE + "\n" + text)
    with open(os.path.join(out_dir, GOLDEN_FILE), "w", encoding="utf-8", newline="\n") as f:
        f.write(REGENERATE + "\n")
        f.write("# The class index the training platform predicts, a tab, the word.\n")
        for index, word in zip(golden, golden_words):
            f.write(f"{index}\t{word}\n")
    report(forest_bytes, resource, text, stored_trees(forest), golden)


# --- Checks -----------------------------------------------------------------

def check_resource(resource, text, tag, key_text, forest_bytes, labels, tokens,
                   golden_matrix, golden):
    """Reads the resource back as the program does and checks every promise."""
    decoded = base64.b64decode(text[1:], validate=True)
    if decoded != resource:
        fail("the resource text does not decode to the resource bytes")
    stored = forest_format.read_forest(resource)
    if stored.size != len(forest_bytes):
        fail("the forest's end is not where it was written")
    if list(stored.predict_classes(golden_matrix)) != list(golden):
        fail("the stored forest predicts differently from the training platform")
    if sorted(len(t) for t in stored.class_labels) != [100, 100, 100, 100, 120, 140]:
        fail("the class labels do not have the expected token lengths")

    resource_text = lossy_text(resource)
    if resource_text.count(tag) != 1:
        fail("the key tag does not occur exactly once in the resource")
    rest = label_tokens.find_setting(resource_text, tag)
    if label_tokens.build_key(rest) != key_text:
        fail("the key line does not give back the key")
    if not rest.isascii() or not rest.isprintable() or len(rest) != trailer.KEY_REST_CHARS:
        fail("the rest of the key line is not printable ASCII of the planned length")
    for haystack in (resource_text, text, resource.decode("latin-1")):
        if key_text in haystack or key_text[::-1] in haystack:
            fail("the key appears whole in the resource")
    trailer_lines = resource[len(forest_bytes):].split(b"\n")
    if len(trailer_lines) != trailer.LINE_COUNT:
        fail("the trailer does not have its planned line count")
    if tag.encode() not in trailer_lines[trailer.KEY_LINE - 1]:
        fail("the key tag is not on its planned line of the trailer")

    wanted = {tokens[alias].encode(): plain for alias, plain in labels.items()}
    for token in stored.class_labels:
        try:
            label = label_tokens.decrypt_label(key_text.encode(), token)
        except label_tokens.InvalidToken:
            fail("a class label does not decrypt under the key")
        if wanted.get(token) != label:
            fail("a class label decrypts to the wrong text")


def check_predictions(rows, golden, describe_exe, forest, tokens, labels):
    """The riddle's words give the prize; training words keep their classes;
    ordinary words seldom give the event word."""
    alias_of_token = {token: alias for alias, token in tokens.items()}
    classes = list(forest.classes_)
    event = classes.index(tokens["event"])
    texts = read_fixed_texts()

    riddle = riddle_words(texts)
    if len(riddle) != 19:
        fail("the help lines do not give 19 words")
    matrix = words.describe(describe_exe, riddle)
    predicted = [labels[alias_of_token[classes[i]]]
                 for i in forest.predict_proba(matrix.astype(np.float32)).argmax(axis=1)]
    prize = b"".join(predicted).decode("utf-8")
    if predicted[0] != texts.event_word.encode():
        fail("the first riddle word does not give the event word")
    if not (prize.startswith(texts.event_word + "{") and prize.endswith("}")
            and prize.count("{") == 1 and prize.count("}") == 1):
        fail("the riddle words do not join into a prize of the form EVENT{...}")
    if prize == texts.prize_string:
        fail("the prize is the help text's prize string")

    alias_of_word = {word: alias for alias, word in rows}
    for word, label in zip(riddle, predicted):
        if word not in alias_of_word or labels[alias_of_word[word]] != label:
            fail("a riddle word does not get the label of its training row")
    wrong = sum(alias_of_token[classes[index]] != alias
                for (alias, _), index in zip(rows, golden))
    if wrong:
        note(f"{wrong} training words get another class than their own")

    generated = golden[len(rows):]
    share = float(np.mean(generated == event))
    note(f"event word for {share:.1%} of the generated words")
    if share > MAX_EVENT_SHARE:
        fail("too many ordinary words give the event word")


def report(forest_bytes, resource, text, trees, golden):
    depths = [t.max_depth for t in trees]
    counts = collections.Counter(int(i) for i in golden)
    note(f"trees {len(trees)}, node records {sum(len(t.nodes) for t in trees)}, "
         f"depth {min(depths)}-{max(depths)}")
    note(f"serialized forest {len(forest_bytes)} bytes, resource {len(resource)} bytes, "
         f"text {len(text)} characters")
    note("golden words per class index: " +
         ", ".join(f"{i}: {counts[i]}" for i in range(6)))


# --- Recovering the secrets from the committed resource ---------------------

def read_committed_resource(directory):
    with open(os.path.join(directory, MODEL_FILE), encoding="ascii") as f:
        text = f.read().split("\n", 1)[1]
    return base64.b64decode(text.strip(), validate=True)


def recover_secrets(secrets_path, describe_exe, force):
    if os.path.exists(secrets_path) and not force:
        fail(f"{secrets_path} exists; give --force to replace it")
    resource = read_committed_resource(RESOURCES)
    stored = forest_format.read_forest(resource)
    rest = label_tokens.find_setting(lossy_text(resource), read_key_tag())
    if rest is None:
        fail("the resource has no key line")
    key_text = label_tokens.build_key(rest)
    try:
        plain = [label_tokens.decrypt_label(key_text.encode(), t).decode("utf-8")
                 for t in stored.class_labels]
    except (label_tokens.InvalidToken, UnicodeError):
        fail("the class labels do not decrypt under the key of the key line")

    rows = words.read_training_words(TRAINING_WORDS)
    matrix = words.describe(build_describe(describe_exe), [w for _, w in rows])
    votes = collections.defaultdict(collections.Counter)
    for (alias, _), index in zip(rows, stored.predict_classes(matrix)):
        votes[int(index)][alias] += 1
    alias_of_class = {i: votes[i].most_common(1)[0][0] for i in votes}
    if sorted(alias_of_class) != list(range(6)) or \
            sorted(alias_of_class.values()) != sorted(words.ALIASES):
        fail("the training words do not map the six classes onto the six aliases")
    write_secrets(secrets_path, {
        "key": key_text,
        "labels": {alias_of_class[i]: plain[i] for i in range(6)},
    })
    note(f"wrote {secrets_path}")


# --- Reproducibility check --------------------------------------------------

def check(secrets_path, describe_exe):
    """Builds twice into fresh directories and compares both builds with each
    other and with the committed outputs."""
    describe_exe = build_describe(describe_exe)
    with tempfile.TemporaryDirectory() as tmp:
        outs = [os.path.join(tmp, name) for name in ("first", "second")]
        for out in outs:
            run = subprocess.run([sys.executable, os.path.abspath(__file__), "--secrets",
                                  secrets_path, "--describe", describe_exe, "--out", out],
                                 stderr=subprocess.PIPE, text=True)
            if run.returncode != 0:
                sys.stderr.write(run.stderr)
                fail("a build failed")
        ok = True
        for name in (MODEL_FILE, GOLDEN_FILE):
            contents = []
            for directory in outs + [RESOURCES]:
                with open(os.path.join(directory, name), "rb") as f:
                    contents.append(f.read())
            same_twice = contents[0] == contents[1]
            same_committed = contents[0] == contents[2]
            print(f"{name}: two builds {'identical' if same_twice else 'DIFFER'}, "
                  f"{'matches' if same_committed else 'DIFFERS FROM'} resources/{name}")
            ok = ok and same_twice and same_committed
    leaks = files_holding_secrets(secrets_path)
    print("secrets: " + ("found in " + ", ".join(leaks) if leaks else
                         "in no file of the repository"))
    if not ok or leaks:
        raise SystemExit(1)


def files_holding_secrets(secrets_path):
    """The repository files (tracked or not ignored) that hold the key,
    forwards or backwards, or a label other than the event word."""
    key, labels = load_secrets(secrets_path)
    key_text = base64.urlsafe_b64encode(key)
    secrets = [key_text, key_text[::-1]] + [
        text for alias, text in labels.items() if alias != "event"]
    names = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "-co",
                            "--exclude-standard"], stdout=subprocess.PIPE,
                           check=True).stdout.decode().split("\0")
    leaks = []
    for name in filter(None, names):
        path = os.path.join(ROOT, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
            if any(secret in data for secret in secrets):
                leaks.append(name)
    return leaks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--secrets", default=DEFAULT_SECRETS,
                        help="the secrets file (default: %(default)s)")
    parser.add_argument("--describe", help="a built wordoracle_describe to use")
    parser.add_argument("--out", default=RESOURCES, help="output directory")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true",
                      help="build twice and compare with each other and resources/")
    mode.add_argument("--recover-secrets", action="store_true",
                      help="write the secrets file from the committed resource")
    parser.add_argument("--force", action="store_true",
                        help="with --recover-secrets: replace an existing file")
    args = parser.parse_args()
    if shutil.which("cmake") is None and not args.describe:
        fail("cmake is needed to build wordoracle_describe")
    if args.check:
        check(args.secrets, args.describe)
    elif args.recover_secrets:
        recover_secrets(args.secrets, args.describe, args.force)
    else:
        build(args.secrets, args.describe, args.out)


if __name__ == "__main__":
    main()
