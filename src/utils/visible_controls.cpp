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
    return QChar(kReplacement);
}

} // namespace

bool isControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

bool holdsControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isControlCharacter(c); });
}

QString withVisibleControls(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (isControlCharacter(c))
            c = visibleSign(c.unicode());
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
