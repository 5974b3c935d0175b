#include "cli/cli_inspect.h"

#include "discovery/wire/node_details.h"
#include "transport/wire/printable_text.h"
#include "upgrade/wire/hex_image.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tarnlink::cli {

namespace {

// Image files are a few megabytes at most; anything far larger is no firmware file and
// is not read into memory whole.

QString Hex32(std::uint32_t value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QStringList Texts(const IdentityView &view)
{
    return {QString::fromLatin1(PrintableLatin1(view.TextA).c_str()), QString::fromLatin1(PrintableLatin1(view.TextB).c_str()),
            QString::fromLatin1(PrintableLatin1(view.TextC).c_str())};
}

RangeReport ReportRange(const CTLNKHexImage &image, int target)
{
    const FlashRange range = RangeOfTarget(image, target);
    RangeReport r;
    r.start = range.start;
    r.end = range.end;
    r.fits = RangeFitsImage(image, range);
    if (!r.fits)
        return r;
    r.lines = range.lastLineIndex + 1;
    r.nonBlank = CountNonBlankLines(image, range);
    // The lines as the node's flash holds them after an upgrade: blank lines are not sent,
    // but the erase leaves them 0xFF, which is what they hold in the image too.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (std::uint64_t index = 0; index <= range.lastLineIndex; ++index) {
        const std::uint8_t *line = LineData(image, range.start, static_cast<std::uint32_t>(index));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(line), LineSize));
    }
    r.sha256 = QString::fromLatin1(hash.result().toHex());
    return r;
}

QJsonObject RangeJson(const RangeReport &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("start"), Hex32(r.start));
    o.insert(QStringLiteral("end"), Hex32(r.end));
    o.insert(QStringLiteral("fits"), r.fits);
    o.insert(QStringLiteral("lines"), static_cast<qint64>(r.lines));
    o.insert(QStringLiteral("nonBlankLines"), static_cast<qint64>(r.nonBlank));
    o.insert(QStringLiteral("sha256"), r.fits ? QJsonValue(r.sha256) : QJsonValue());
    return o;
}

QString RangeText(const RangeReport &r)
{
    if (!r.fits)
        return QStringLiteral("%1-%2, does not fit the image").arg(Hex32(r.start), Hex32(r.end));
    return QStringLiteral("%1-%2, %3 lines, %4 not blank\n                     SHA-256 %5")
        .arg(Hex32(r.start), Hex32(r.end))
        .arg(r.lines)
        .arg(r.nonBlank)
        .arg(r.sha256);
}

} // namespace

ImageReport InspectImage(const std::string &fileName, const std::string &contents)
{
    ImageReport report;
    report.file = QString::fromLocal8Bit(fileName.c_str());
    CTLNKHexImage image;
    // The same trial as the upgrade file catalogue's, layout after layout; the first that
    // loads is the one reported, and the others that load too are listed.
    for (int layout = ImageLayoutCount - 1; layout >= 0; --layout) {
        if (image.LoadImageText(fileName, contents, layout))
            report.layouts.insert(report.layouts.begin(), layout);
    }
    if (report.layouts.empty()) {
        // What the catalogue would have said: the text of the last layout tried.
        image.LoadImageText(fileName, contents, ImageLayoutCount - 1);
        report.error = QString::fromLatin1(image.ErrorText().c_str());
        report.checksumFaulty = image.ErrorText() == ImageFaultyChecksumText;
        report.fault = QString::fromStdString(image.FaultDetail());
        return report;
    }
    // The layout reported is the one an upgrade uses: the memory-map class of the hardware
    // code the image is made for, when the file loads as that; else the first that loads.
    image.LoadImageText(fileName, contents, report.layouts.front());
    int productClass = -1;
    int layout = report.layouts.front();
    ClassifyHardwareCode(image.HardwareCode, productClass, layout);
    if (std::find(report.layouts.begin(), report.layouts.end(), layout) == report.layouts.end())
        layout = report.layouts.front();
    image.LoadImageText(fileName, contents, layout);
    report.layout = image.Layout();
    report.format = image.Format() == ImageFormat::IntelHex ? QStringLiteral("Intel HEX") : QStringLiteral("S-record");
    report.kind = QString::fromStdString(ImageKindName(image.ImageKind));
    report.hardwareCode = image.HardwareCode;
    report.applicationTexts = Texts(image.ApplicationView);
    report.bootTexts = Texts(image.BootView);
    report.headerTexts = Texts(image.CompositeView);
    report.application = ReportRange(image, 0);
    report.boot = ReportRange(image, 1);
    return report;
}

QJsonObject ImageJson(const ImageReport &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("file"), r.file);
    if (!r.error.isEmpty()) {
        o.insert(QStringLiteral("error"), r.error);
        o.insert(QStringLiteral("headerChecksum"), r.checksumFaulty ? QStringLiteral("faulty") : QString());
        if (!r.fault.isEmpty())
            o.insert(QStringLiteral("fault"), r.fault);
        return o;
    }
    o.insert(QStringLiteral("format"), r.format);
    o.insert(QStringLiteral("layout"), r.layout);
    QJsonArray layouts;
    for (int l : r.layouts)
        layouts.append(l);
    o.insert(QStringLiteral("layouts"), layouts);
    o.insert(QStringLiteral("kind"), r.kind);
    o.insert(QStringLiteral("hardwareCode"), static_cast<qint64>(r.hardwareCode));
    o.insert(QStringLiteral("headerChecksum"), QStringLiteral("correct"));
    QJsonObject texts;
    texts.insert(QStringLiteral("application"), QJsonArray::fromStringList(r.applicationTexts));
    texts.insert(QStringLiteral("boot"), QJsonArray::fromStringList(r.bootTexts));
    texts.insert(QStringLiteral("header"), QJsonArray::fromStringList(r.headerTexts));
    o.insert(QStringLiteral("texts"), texts);
    QJsonObject ranges;
    ranges.insert(QStringLiteral("application"), RangeJson(r.application));
    ranges.insert(QStringLiteral("boot"), RangeJson(r.boot));
    o.insert(QStringLiteral("ranges"), ranges);
    return o;
}

QString ImageText(const ImageReport &r)
{
    auto line = [](const char *label, const QString &value) {
        return QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label) + QLatin1Char(':'), -20).arg(value);
    };
    QString text = line("file", r.file);
    if (!r.error.isEmpty()) {
        if (r.checksumFaulty)
            text += line("header checksum", QStringLiteral("faulty"));
        return text;
    }
    QStringList others;
    for (int l : r.layouts)
        if (l != r.layout)
            others << QString::number(l);
    text += line("format", r.format);
    text += line("layout", others.isEmpty() ? QString::number(r.layout)
                                            : QStringLiteral("%1 (loads as %2 too)").arg(r.layout).arg(others.join(QLatin1String(", "))));
    text += line("kind", r.kind);
    text += line("hardware code", QString::number(r.hardwareCode));
    text += line("header checksum", QStringLiteral("correct"));
    text += line("application texts", r.applicationTexts.join(QLatin1String(" , ")));
    text += line("boot texts", r.bootTexts.join(QLatin1String(" , ")));
    text += line("header texts", r.headerTexts.join(QLatin1String(" , ")));
    text += line("application range", RangeText(r.application));
    text += line("boot range", RangeText(r.boot));
    return text;
}

int RunInspect(const Request &request)
{
    const std::string &name = request.file;
    std::string contents;
    FileStamp stamp;
    // An empty file goes on to the reader, which has its own word for it.
    if (const FileReadResult read = ReadFirmwareFile(name, contents, stamp);
        read != FileReadResult::Read && read != FileReadResult::Empty) {
        std::fprintf(stderr, "tarnlink: %s: %s\n", name.c_str(), FileReadProblem(read));
        return ExitLocal;
    }
    const ImageReport report = InspectImage(name, contents);
    if (request.format == OutputFormat::Json)
        std::fputs(QJsonDocument(ImageJson(report)).toJson(QJsonDocument::Indented).constData(), stdout);
    else if (report.error.isEmpty())
        std::fputs(ImageText(report).toLocal8Bit().constData(), stdout);
    else if (report.checksumFaulty)
        std::fputs(ImageText(report).toLocal8Bit().constData(), stdout);
    if (!report.error.isEmpty()) {
        // The reader's own text, and on a line of its own where and how the file is faulty.
        std::fprintf(stderr, "%s\n", report.error.toLocal8Bit().constData());
        if (!report.fault.isEmpty())
            std::fprintf(stderr, "%s: %s\n", name.c_str(), report.fault.toLocal8Bit().constData());
        return ExitLocal;
    }
    return ExitSuccess;
}

} // namespace tarnlink::cli
