#pragma once

#include <string>
#include <string_view>

#include "platform/dispatch/Date.h"
#include "platform/files/FileWriter.h"

namespace quorvel {
class QuorvelStore;
}

namespace quorvel::shell {

enum class ExportFormat { csv, json };

/// The two usage exports of the analytics window, built from the store on the main queue:
/// a CSV table of every application by this month's traffic, and a JSON document that adds the
/// active profile, the blocked-attempt total and the whole daily history.
struct UsageExport {
    /// Mode of the written file: usage data the user chose to put in that folder.
    static constexpr unsigned kFileMode = 0644;

    /// "Quorvel-Usage-" and today's day key, with ".csv" or ".json".
    static std::string defaultFileName(ExportFormat format, const QuorvelStore& store);
    static std::string document(ExportFormat format, const QuorvelStore& store, Date now);

    /// Header and one line per application (hidden ones too), joined by line feeds with none at
    /// the end. Numbers are plain decimal integers.
    static std::string csv(const QuorvelStore& store);
    /// Pretty-printed, keys sorted, every '/' written as "\/"; `now` becomes "exportedAt".
    static std::string json(const QuorvelStore& store, Date now);

    /// `text` as one quoted CSV field: inner quotes doubled, commas and line breaks kept inside the
    /// quotes, and a text that a spreadsheet would run as a formula (it begins with '=', '+', '-',
    /// '@', a tab or a carriage return) preceded by a ' inside the quotes, so it stays text.
    static std::string csvField(std::string_view text);
    /// "2026-03-01T08:15:30Z": UTC, whole seconds.
    static std::string iso8601(Date date);

    /// Builds the document and replaces `path` with it in one atomic step. Returns an empty string
    /// on success, else what failed with the system's reason; an existing file is then unchanged.
    static std::string save(ExportFormat format, const QuorvelStore& store, Date now, const std::string& path,
                            files::FileWriter& writer);
};

}  // namespace quorvel::shell
