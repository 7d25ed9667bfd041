#pragma once

// Phrase with which log lines name a failure of the strict HTTP reply parser
// (the trigger of the raw-socket fallback). The diagnostic log keys on it.
inline constexpr const char kHttpParserFailedPhrase[] = "HTTP parser failed";
