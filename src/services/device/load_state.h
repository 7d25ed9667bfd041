#pragma once

// How far the read of one value of the logger got. "Present" may still hold
// nothing (the logger has no last flight): only a read that succeeded says so.
enum class LoadState {
    notAsked, // no logger, or nothing read yet
    loading,
    failed,
    present,
};
