#!/usr/bin/env python3
"""Fails when the condition of an if, while or switch in our sources is an
expression with a co_await: GCC 12 resumes a freed frame there (see
tst_coroutine_temporaries). A condition that declares its variable
(`if (auto v = co_await f())`) is fine; so is a value named first."""
import pathlib
import re
import sys

KEYWORD = re.compile(r'\b(if|while|switch)\s*\(')
DECLARATION = re.compile(r'^\s*[A-Za-z_][\w:<>,\s*&]*[\s*&>]\s*[A-Za-z_]\w*\s*=\s*co_await\b')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


def conditions(text):
    for match in KEYWORD.finditer(text):
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        yield match.start(), text[match.end():i - 1]


def faults(path):
    text = COMMENT.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), path.read_text(encoding='utf-8'))
    for start, condition in conditions(text):
        tested = condition.split(';')[-1]  # after an init-statement
        if re.search(r'\bco_await\b', tested) and not DECLARATION.match(tested):
            yield text.count('\n', 0, start) + 1, ' '.join(condition.split())


def main(roots):
    found = 0
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob('*')):
            if path.suffix not in ('.cpp', '.h') or path.name == 'tst_coroutine_temporaries.cpp':
                continue
            for line, condition in faults(path):
                print(f'{path}:{line}: co_await in the condition ({condition}): name its value first')
                found += 1
    print(f'{found} co_await conditions found')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
