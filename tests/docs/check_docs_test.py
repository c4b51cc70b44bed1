#!/usr/bin/env python3
"""scripts/check-docs on small trees: the links GitHub resolves pass, and
each kind of broken link is reported on its own line."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-docs")
loader = importlib.machinery.SourceFileLoader("check_docs", SCRIPT)
module_spec = importlib.util.spec_from_loader("check_docs", loader)
check_docs = importlib.util.module_from_spec(module_spec)
loader.exec_module(check_docs)

# A README and one page whose links all resolve as GitHub renders them.
GOOD_README = """\
# Title

See [the guide](docs/guide.md), [its second Setup](docs/guide.md#setup-1),
[exit codes](docs/guide.md#exit-codes-0-to-4), [`--pid`](docs/guide.md#the---pid-option),
[accents](docs/guide.md#mise-à-jour), [a folder](scripts/), [a line](scripts/run.sh#L3),
[here](#title), [the web](https://example.com/x#y), [mail](mailto:a@b.c),
[explicit](docs/guide.md#kept), [linked heading](docs/guide.md#see-the-guide).

`[not a link](missing.md)` and

```
[nor this](missing.md)
```

[ref]: docs/guide.md#setup
"""

GOOD_GUIDE = """\
# Guide

## Setup
## Setup
## Exit codes (0 to 4)
## The `--pid` option
## Mise à jour
## See [the guide](../README.md)
<a id="kept"></a>

```
## Not a heading
```

Back to [the front](../README.md#title).
"""


def write(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class CheckDocsTest(unittest.TestCase):
    def tree(self, extra):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        files = {"README.md": GOOD_README, "docs/guide.md": GOOD_GUIDE, "scripts/run.sh": "echo\n"}
        files.update(extra)
        write(tmp.name, files)
        return tmp.name

    def test_resolving_links_pass(self):
        self.assertEqual(check_docs.check(self.tree({})), [])

    def test_each_broken_link_is_reported(self):
        cases = [
            ("missing file", "[x](nothing.md)", "no such file"),
            ("path from the root, not from the page", "[x](docs/guide.md)", "no such file"),
            ("missing anchor", "[x](guide.md#setup-2)", "no heading with this anchor"),
            ("same page anchor", "[x](#guide-is-not-here)", "no heading with this anchor"),
            ("heading inside a code block", "[x](guide.md#not-a-heading)",
             "no heading with this anchor"),
            ("anchor as written, not as GitHub spells it", "[x](guide.md#Setup)",
             "no heading with this anchor"),
            ("anchor into a script", "[x](../scripts/run.sh#usage)", "not Markdown"),
            ("outside the tree", "[x](../../etc/passwd)", "outside the repository"),
            ("reference definition", "[r]: gone.md", "no such file"),
        ]
        for what, link, reason in cases:
            with self.subTest(what):
                root = self.tree({"docs/extra.md": "# Extra\n\n" + link + "\n"})
                write(root, {"README.md": GOOD_README + "\n[extra](docs/extra.md)\n"})
                problems = check_docs.check(root)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("docs/extra.md:3: ", problems[0])
                self.assertIn(reason, problems[0])

    def test_page_of_docs_not_linked_from_readme(self):
        problems = check_docs.check(self.tree({"docs/orphan.md": "# Orphan\n"}))
        self.assertEqual(problems, ["README.md: does not link docs/orphan.md"])

    def test_exit_status(self):
        self.assertEqual(check_docs.main(["check-docs", self.tree({})]), 0)
        root = self.tree({"docs/guide.md": GOOD_GUIDE + "[x](nowhere.md)\n"})
        self.assertEqual(check_docs.main(["check-docs", root]), 1)


if __name__ == "__main__":
    unittest.main()
