/*
 * Finds UTF-16 units that have no place in a single line of text and swaps each for one printable
 * sign. The tests and the replacement share isControlCharacter() and the lone surrogate check, so
 * text that passed through withVisibleControls() no longer holds anything holdsControlCharacter()
 * reports. The last two functions look for the signs themselves.
 */
#include "utils/visible_controls.h"

#include <algorithm>

namespace {

constexpr char16_t kPictureOfNul = 0x2400;     // the control pictures: U+2400 + the C0 code
constexpr char16_t kPictureOfDelete = 0x2421;
constexpr char16_t kNewlineSymbol = 0x2424;
constexpr char16_t kReplacement = 0xFFFD;

QChar visibleSign(char16_t c)
{
    if (c < 0x20)
        return QChar(char16_t(kPictureOfNul + c));
    if (c == 0x7F)
        return QChar(kPictureOfDelete);
    if (c == 0x85 || c == 0x2028 || c == 0x2029)
        return QChar(kNewlineSymbol);
    // What is left for a control character is the C1 range without 0x85, which the line above has
    // already taken.
    return QChar(kReplacement);
}

// A surrogate that is not half of a pair: no character, and UTF-8 has no
// form for it (Qt writes "?" in its place).
bool isLoneSurrogateAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate())
        return i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text.at(i - 1).isHighSurrogate();
    return false;
}

} // namespace

bool isControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

bool holdsControlCharacter(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isControlCharacter(text.at(i)) || isLoneSurrogateAt(text, i))
            return true;
    }
    return false;
}

QString withVisibleControls(const QString &text)
{
    // One unit replaces one unit, so i is the same place in both strings. The tests read the
    // untouched input, so a sign already written cannot change how its neighbour is judged.
    QString out = text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isControlCharacter(text.at(i)))
            out[i] = visibleSign(text.at(i).unicode());
        else if (isLoneSurrogateAt(text, i))
            out[i] = QChar(kReplacement);
    }
    return out;
}

bool isVisibleControlSign(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= kPictureOfNul && u <= kPictureOfDelete) || u == kNewlineSymbol || u == kReplacement;
}

bool holdsVisibleControlSign(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isVisibleControlSign(c); });
}
