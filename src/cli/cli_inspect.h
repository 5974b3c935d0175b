// `tarnlink inspect FILE`: what a firmware image file holds, read with the program's own
// image reader. Opens no socket and needs no display.
#pragma once

#include "cli/cli_options.h"

#include <QJsonObject>
#include <QString>
#include <string>
#include <vector>

namespace tarnlink::cli {

struct RangeReport {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool fits = false;          // every line lies inside the image
    std::uint32_t lines = 0;    // lines of 1024 bytes the range spans
    std::uint32_t nonBlank = 0; // of them not blank
    QString sha256;             // of the range's lines (hex); empty when it does not fit
};

struct ImageReport {
    QString file;
    QString error;          // the reader's text when the file could not be read; then only
    bool checksumFaulty = false; // file and, for a faulty header checksum, this are set
    QString fault;          // where the file is faulty and how, when the reader could tell
    QString format;
    int layout = -1;
    std::vector<int> layouts; // every layout the file loads under
    QString kind;
    std::uint32_t hardwareCode = 0;
    QStringList applicationTexts, bootTexts, headerTexts;
    RangeReport application, boot;
};

// Reads `fileName` (a file that can be opened; the caller checks) with each layout.
ImageReport InspectImage(const std::string &fileName, const std::string &contents);

QJsonObject ImageJson(const ImageReport &report);
QString ImageText(const ImageReport &report);

// Runs the command: prints the report, returns the exit code.
int RunInspect(const Request &request);

} // namespace tarnlink::cli
