// What the upgrade and fleet benchmarks share: the firmware file they upgrade with and the
// median of their figures.
#pragma once

#include "fwgen/fwgen.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarnlink::test {

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// An S-record application image of hardware code 3001 over the whole application range
// (0xFFF00000 ... 0xFFFDBFFF: 880 lines, every one non-blank). `program` names the
// benchmark in an error message.
inline bool WriteBenchImage(const QString &path, const char *program)
{
    fwgen::Options options;
    options.hardwareCode = 3001;
    options.kind = fwgen::ApplicationImageKind;
    options.texts[0] = "BENCH";
    options.texts[1] = "V9.99";
    options.texts[2] = "bench";
    options.format = fwgen::FileFormat::SRecord;
    fwgen::FirmwareFile file;
    if (const std::string error = fwgen::BuildFirmwareFile(options, file); !error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return false;
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) &&
           out.write(file.text.data(), static_cast<qint64>(file.text.size())) == static_cast<qint64>(file.text.size());
}

} // namespace tarnlink::test
