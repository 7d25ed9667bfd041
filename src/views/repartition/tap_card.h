#pragma once

#include "widgets/card.h"

// The card of the repartition screens: a click or Enter or Space taps it
// (Card::clicked), a click gives it the focus as well, and it shows no hover
// layer. Its content lies inside the one-pixel outline.
Card *tapCard(QWidget *parent);
