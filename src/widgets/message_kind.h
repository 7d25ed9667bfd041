#pragma once

// What a snack bar or a result dialog's title reports; its colours follow from
// it, so no call can show a failure in a success colour or forget to say.
enum class MessageKind {
    success, // green
    failure, // the theme's error red
    caution, // black on yellow
    neutral, // the theme's snack-bar style (a note, or an outcome given no colour of its own)
};
