#!/usr/bin/env python3
"""Checks the rules every text of the string tables keeps (strings.json).

Prints every broken rule and exits non-zero when there is one.
"""
import json
import re
import sys

LANGUAGES = ["cs", "de", "en", "es", "fr", "it"]
KEY_COUNT = 260
ARGUMENT_KEY_COUNT = 21
SAME_IN_ALL_COUNT = 16
# Product, service and pattern names that stay exactly as they are.
NAMES = ["Altrova", "AVSync", "Altrova LUMO/VEX", "Altrova Orvel", "LumoProgrammer", "Nimbra", "Tessaro",
         "Ventelo", "Altrova_XXXX", "AV-XXXXXX", "Plotly"]
# Technical words that stay; matched as whole words.
TECHNICAL = ["Bluetooth", "BLE", "Recovery", "FlightData.bin", ".BIN", "ESP", "COM", "LED", "AP", "STA", "F5J",
             "FAI", "ESC", "USB", "RC"]
# German and Czech texts that speak to the user familiarly.
GERMAN_FAMILIAR = {"updateCompleteRestart", "updateToBluetoothWarning", "usbProgrammerHint", "usbProgrammingModeHint"}
# A Spanish text that is a free variant of the English one (its own full stops, no dash).
SPANISH_FREE_VARIANTS = {"usbFlashBootWarning"}
# One word for each recurring term in a language: a variant that creeps in reads as a different thing.
# (language, variant, the word the tables use, keys where the variant is meant)
TERM_VARIANTS = [
    ("de", r"\bWi-?Fi\b", "WLAN", set()),
    ("es", r"\barchivos?\b", "fichero", set()),
    ("es", r"\bcompetici[oó]n(es)?\b", "concurso", set()),
    ("es", r"\b[oó]rden(es)?\b", "comando", set()),
    ("es", r"\baparatos?\b", "dispositivo", set()),
    ("fr", r"\bmicrologiciels?\b", "firmware", {"repartitionStepFirmware"}),
    ("fr", r"\bdispositifs?\b", "appareil", set()),
    ("it", r"\bcompetizion[ei]\b", "gara", set()),
    ("it", r"\bapparecch", "dispositivo", set()),
    ("cs", r"\bzávod", "soutěž", set()),
]
PLACEHOLDER = re.compile(r"\{(\w*)\}")

problems = []


def problem(key, lang, text):
    problems.append(f"{key} [{lang}]: {text}")


def without_placeholders(text):
    return PLACEHOLDER.sub("", text)


def all_capitals(text):
    letters = [c for c in without_placeholders(text) if c.isalpha()]
    return bool(letters) and not any(c.islower() for c in letters)


def word_count(word, text):
    return len(re.findall(r"(?<![\w.])" + re.escape(word) + r"(?![\w])", text))


def spanish_marks(text):
    """None when every question and exclamation is opened, else what is wrong."""
    open_marks = []
    for c in without_placeholders(text):
        if c in "¿¡":
            open_marks.append(c)
        elif c in "?!":
            opener = "¿" if c == "?" else "¡"
            if not open_marks or open_marks[-1] != opener:
                return f"'{c}' without '{opener}'"
            open_marks.pop()
    return f"'{open_marks[-1]}' never closed" if open_marks else None


def check_entry(entry):
    key = entry.get("key", "?")
    args = entry.get("args", [])
    english = entry.get("en", "")
    for lang in LANGUAGES:
        text = entry.get(lang)
        if not isinstance(text, str) or not text.strip():
            problem(key, lang, "no text")
            continue
        if sorted(PLACEHOLDER.findall(text)) != sorted(args):
            problem(key, lang, f"arguments {PLACEHOLDER.findall(text)} instead of {args}")
        if lang == "en":
            continue
        if entry.get("same") and text != english:
            problem(key, lang, f"must equal the English text {english!r}")
        if text.count("\n") != english.count("\n"):
            problem(key, lang, f"{text.count(chr(10))} line breaks, English has {english.count(chr(10))}")
        if len(re.findall(r"\n  \d", text)) != len(re.findall(r"\n  \d", english)):
            problem(key, lang, "numbered steps lost their two leading blanks")
        if all_capitals(english) and not all_capitals(text):
            problem(key, lang, "must be all capitals like the English text")
        if text.count("…") != english.count("…"):
            problem(key, lang, "ellipsis character differs from the English text")
        free_variant = lang == "es" and key in SPANISH_FREE_VARIANTS
        if ("..." in english) != ("..." in text) and not free_variant:
            problem(key, lang, "three full stops differ from the English text")
        for mark in ["⚠️", "—"]:
            if mark in english and mark not in text and not free_variant:
                problem(key, lang, f"lost {mark!r}")
        for name in NAMES:
            if name in english and name not in text:
                problem(key, lang, f"lost the name {name!r}")
        for word in TECHNICAL:
            if word_count(word, english) and not word_count(word, text):
                problem(key, lang, f"lost the technical word {word!r}")
        for term_lang, variant, word, meant in TERM_VARIANTS:
            if lang != term_lang or key in meant:
                continue
            if (found := re.search(variant, text, re.IGNORECASE)) is not None:
                problem(key, lang, f"says {found.group()!r} where the tables say {word!r}")
        if lang == "fr":
            for m in re.finditer(r"[:?!]", text):
                if m.start() == 0 or text[m.start() - 1] not in " \u00a0\u202f":
                    problem(key, lang, f"no blank before {m.group()!r} at {m.start()}")
            if re.search(r"\b(tu|toi|ton|tes)\b", text, re.IGNORECASE):
                problem(key, lang, "French addresses the user formally")
        if lang == "es":
            if (why := spanish_marks(text)) is not None:
                problem(key, lang, why)
            if re.search(r"\busted(es)?\b", text, re.IGNORECASE) and key != "flightClosedWarningMessage":
                problem(key, lang, "Spanish addresses the user familiarly here")
        if lang == "de":
            for m in re.finditer(r"\b(AP|STA)\b", text):
                if not text[m.end():].startswith("-"):
                    problem(key, lang, f"{m.group()} must be joined to the next word with a hyphen")
            familiar = re.search(r"\b(du|dich|dir|dein|deine|deinen|deiner|deines)\b", text)
            formal = re.search(r"\b(Sie|Ihr|Ihre|Ihren|Ihrem|Ihrer)\b", text)
            if key in GERMAN_FAMILIAR and formal:
                problem(key, lang, "uses the formal form where the familiar one belongs")
            if key not in GERMAN_FAMILIAR and familiar:
                problem(key, lang, "uses the familiar form where the formal one belongs")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f)
    if data.get("languages") != LANGUAGES:
        problems.append(f"languages {data.get('languages')} instead of {LANGUAGES}")
    entries = data.get("keys", [])
    names = [e.get("key") for e in entries]
    if len(names) != KEY_COUNT or len(set(names)) != KEY_COUNT:
        problems.append(f"{len(set(names))} distinct keys of {len(names)}, expected {KEY_COUNT}")
    if sum(1 for e in entries if e.get("args")) != ARGUMENT_KEY_COUNT:
        problems.append(f"expected {ARGUMENT_KEY_COUNT} keys with arguments")
    if sum(1 for e in entries if e.get("same")) != SAME_IN_ALL_COUNT:
        problems.append(f"expected {SAME_IN_ALL_COUNT} keys that are the same in all languages")
    for entry in entries:
        check_entry(entry)
    for p in problems:
        print(p)
    print(f"{len(entries)} keys checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
