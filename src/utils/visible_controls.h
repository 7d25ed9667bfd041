#pragma once

#include <QString>

// Control characters in text that comes from outside (a logger's value, a
// network name): none of them belongs in one line of the configuration text.

// A C0 or C1 control character, DEL, or the Unicode line and paragraph separators.
bool isControlCharacter(QChar c);
// One of those, or a surrogate that is not half of a pair (a JSON escape such
// as \ud800 brings one; it has no UTF-8 form and would be sent as "?").
bool holdsControlCharacter(const QString &text);

// The text with each control character replaced by a visible sign: the control
// pictures for C0 and DEL, the newline symbol for NEL and the Unicode
// separators, the replacement character for the other C1 controls and for a
// lone surrogate.
QString withVisibleControls(const QString &text);

// One of those signs: text that holds one stands for text with a control character.
bool isVisibleControlSign(QChar c);
bool holdsVisibleControlSign(const QString &text);
