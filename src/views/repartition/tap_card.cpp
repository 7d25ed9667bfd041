#include "views/repartition/tap_card.h"

Card *tapCard(QWidget *parent)
{
    auto *card = new Card(parent);
    card->setClickFocus(Qt::StrongFocus);
    card->setClickable(true);
    card->setHoverAlpha(0);
    card->setContentsMargins(1, 1, 1, 1);
    // Not expanding: the screen's column decides the width.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return card;
}
