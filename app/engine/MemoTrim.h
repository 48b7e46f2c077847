#pragma once

#include "core/EventLog.h"

// The memo's append rule applied to a batch: after each appended line, a memo of more than
// kMemoMaxLines lines loses its kMemoTrimLines oldest lines. Appending a batch at once and then
// dropping this many leading lines leaves exactly what appending line by line would.
namespace MemoTrim {

constexpr int linesToDrop(int existingLines, int addedLines)
{
    int count = existingLines;
    int dropped = 0;
    for (int i = 0; i < addedLines; ++i) {
        ++count;
        if (count > EventLog::kMemoMaxLines) {
            count -= EventLog::kMemoTrimLines;
            dropped += EventLog::kMemoTrimLines;
        }
    }
    return dropped;
}

} // namespace MemoTrim
