#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints the test classes of a unittest file that hold tests, one a line.

Read from the source (nothing is imported), so the build can list them without the
test's own modules. A class counts when it is a TestCase (directly or through a
class of the same file) and has a test_ method itself or from such a base; running
every listed class runs every test of the file."""
import ast
import sys


def test_classes(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def bases(node):
        return [ast.unparse(base) for base in node.bases]

    def is_case(node):
        return any(base == "unittest.TestCase" or (base in classes and is_case(classes[base])) for base in bases(node))

    def has_tests(node):
        own = any(isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) and item.name.startswith("test")
                  for item in node.body)
        return own or any(base in classes and has_tests(classes[base]) for base in bases(node))

    return [name for name, node in classes.items() if is_case(node) and has_tests(node)]


if __name__ == "__main__":
    print("\n".join(test_classes(sys.argv[1])))
