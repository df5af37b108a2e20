"""Writes and reads the serialized forest, as docs/resource-format.md lays it out.

The reader here is a second, independent reader of the format: the builder
uses it to check that what it wrote predicts exactly what the training
platform predicts, and --recover-secrets uses it to read the committed forest.
"""

import struct

import numpy as np

MAGIC = b"WOFOREST"
END_MARKER = b"WOF_END."
VERSION = 1
FEATURE_COUNT = 5600
OUTPUT_COUNT = 1
CLASS_COUNT = 6
HEADER = struct.Struct("<8sIIIIIIQQ")  # 48 bytes
TREE_HEADER = struct.Struct("<QII")    # 16 bytes
ALIGNMENT = 16

# One node record, 64 bytes.
NODE_DTYPE = np.dtype([
    ("left_child", "<i8"),
    ("right_child", "<i8"),
    ("feature", "<i8"),
    ("threshold", "<f8"),
    ("impurity", "<f8"),
    ("n_node_samples", "<i8"),
    ("weighted_n_node_samples", "<f8"),
    ("missing_go_to_left", "u1"),
    ("filler", "V7"),
])
assert NODE_DTYPE.itemsize == 64


class Tree:
    """One tree: its node records (NODE_DTYPE) and class weights (n x 6)."""

    def __init__(self, nodes, weights, max_depth):
        self.nodes = nodes
        self.weights = weights
        self.max_depth = max_depth


def _pad(out):
    out.extend(b"\0" * (-len(out) % ALIGNMENT))


def write_forest(class_labels, trees):
    """The serialized forest: class_labels are ASCII bytes in class order."""
    assert len(class_labels) == CLASS_COUNT
    assert list(class_labels) == sorted(class_labels)
    out = bytearray(HEADER.size)
    for label in class_labels:
        out += struct.pack("<I", len(label)) + label
    _pad(out)
    node_total = 0
    for tree in trees:
        assert len(out) % ALIGNMENT == 0
        n = len(tree.nodes)
        node_total += n
        out += TREE_HEADER.pack(n, tree.max_depth, 0)
        out += np.ascontiguousarray(tree.nodes, dtype=NODE_DTYPE).tobytes()
        weights = np.ascontiguousarray(tree.weights, dtype="<f8")
        assert weights.shape == (n, CLASS_COUNT)
        out += weights.tobytes()
    out += END_MARKER
    HEADER.pack_into(out, 0, MAGIC, VERSION, FEATURE_COUNT, OUTPUT_COUNT,
                     CLASS_COUNT, len(trees), 0, node_total, len(out))
    return bytes(out)


class FormatError(Exception):
    pass


class Forest:
    """A forest read back from resource bytes."""

    def __init__(self, class_labels, trees, size):
        self.class_labels = class_labels
        self.trees = trees
        self.size = size  # bytes from the first through the end marker

    def predict_classes(self, rows):
        """Class indices for a 0/1 matrix of n x 5600, as the program predicts."""
        values = np.asarray(rows, dtype=np.float32).astype(np.float64)
        sums = np.zeros((len(values), CLASS_COUNT))
        for tree in self.trees:
            left = tree.nodes["left_child"]
            right = tree.nodes["right_child"]
            feature = tree.nodes["feature"]
            threshold = tree.nodes["threshold"]
            at = np.zeros(len(values), dtype=np.int64)
            while True:
                inner = left[at] != -1
                if not inner.any():
                    break
                rows_in = np.nonzero(inner)[0]
                nodes = at[rows_in]
                goes_left = values[rows_in, feature[nodes]] <= threshold[nodes]
                at[rows_in] = np.where(goes_left, left[nodes], right[nodes])
            w = tree.weights[at]
            total = np.zeros(len(values))
            for c in range(CLASS_COUNT):  # summed in class order
                total += w[:, c]
            total[total == 0] = 1
            sums += w / total[:, None]
        means = sums / len(self.trees)
        return means.argmax(axis=1)  # the first of equal means


def read_forest(data):
    """Reads and checks the forest at the start of data; raises FormatError."""
    if len(data) < HEADER.size:
        raise FormatError("header truncated")
    (magic, version, features, outputs, classes, tree_count, reserved,
     node_total, size) = HEADER.unpack_from(data, 0)
    if magic != MAGIC or version != VERSION:
        raise FormatError("bad magic or version")
    if (features, outputs, classes) != (FEATURE_COUNT, OUTPUT_COUNT, CLASS_COUNT):
        raise FormatError("unexpected counts")
    if tree_count == 0 or reserved != 0 or size > len(data):
        raise FormatError("bad header")
    data = memoryview(data)[:size]
    pos = HEADER.size

    def take(n):
        nonlocal pos
        if n > len(data) - pos:
            raise FormatError(f"{n} bytes needed at offset {pos}")
        pos += n
        return data[pos - n:pos]

    labels = []
    for _ in range(CLASS_COUNT):
        (length,) = struct.unpack("<I", take(4))
        labels.append(bytes(take(length)))
    if labels != sorted(set(labels)) or not all(labels):
        raise FormatError("class labels not ascending")
    if any(take(-pos % ALIGNMENT)):
        raise FormatError("padding not zero")
    trees = []
    for t in range(tree_count):
        n, max_depth, reserved = TREE_HEADER.unpack(take(TREE_HEADER.size))
        if n == 0 or reserved != 0 or n * 112 > len(data) - pos:
            raise FormatError(f"tree {t}: bad header")
        nodes = np.frombuffer(take(64 * n), dtype=NODE_DTYPE)
        weights = np.frombuffer(take(8 * CLASS_COUNT * n), dtype="<f8")
        weights = weights.reshape(n, CLASS_COUNT)
        _check_tree(t, nodes, weights, max_depth)
        trees.append(Tree(nodes, weights, max_depth))
    if bytes(take(len(END_MARKER))) != END_MARKER or pos != size:
        raise FormatError("bad end")
    if node_total != sum(len(t.nodes) for t in trees):
        raise FormatError("node total")
    return Forest(labels, trees, size)


def _check_tree(t, nodes, weights, max_depth):
    n = len(nodes)
    depth = [-1] * n
    depth[0] = 0
    deepest = 0
    for i, node in enumerate(nodes):
        if depth[i] < 0:
            raise FormatError(f"tree {t}, node {i}: unreachable")
        left, right = int(node["left_child"]), int(node["right_child"])
        if left == -1:
            if right != -1 or node["feature"] != -2:
                raise FormatError(f"tree {t}, node {i}: bad leaf")
            deepest = max(deepest, depth[i])
            continue
        for child in (left, right):
            if not i < child < n or depth[child] >= 0:
                raise FormatError(f"tree {t}, node {i}: bad child")
            depth[child] = depth[i] + 1
        if not 0 <= node["feature"] < FEATURE_COUNT:
            raise FormatError(f"tree {t}, node {i}: bad feature")
        if not np.isfinite(node["threshold"]):
            raise FormatError(f"tree {t}, node {i}: bad threshold")
    if not np.all(np.isfinite(weights)) or np.any(weights < 0):
        raise FormatError(f"tree {t}: bad weights")
    if deepest != max_depth:
        raise FormatError(f"tree {t}: depth")
