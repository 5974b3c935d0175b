/*
 * Builds a production yield report from test runs and writes it as JSON, CSV or one self-contained
 * HTML page. BuildProductionReport folds each run into a Tally for the total and for its test set,
 * station and UTC day. It turns those tallies into YieldLines and counts failed tests into a
 * top-ten list. The three writers only read the finished ProductionReport. The HTML writer adds
 * two inline SVG charts: units and yield per day, and the tests that fail most. Text placed in
 * JSON or HTML first passes through PrintableUtf8 and then that format's escaping.
 */
#include "production/wire/production_report.h"

#include "transport/wire/printable_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace tarnlink {

namespace {

// A group of runs while the report is built: the units seen in it beside its counts.
struct Tally {
    // Holds the counts of the group. Only `units` is left for Done to fill, from the size of the
    // MAC set.
    YieldLine line;
    // MACs of the group's runs. A set, so a unit run several times in the group counts once.
    std::set<std::string> units;
    // Every run adds to runs, but only a unit's first run adds to firstRuns, and to firstPassed
    // when its verdict is exactly "PASS". Example: a unit that fails its first run and then passes
    // twice gives runs 3, units 1, firstRuns 1 and firstPassed 0.
    void Add(const ReportRun &run)
    {
        ++line.runs;
        units.insert(run.mac);
        if (run.firstOfUnit) {
            ++line.firstRuns;
            if (run.verdict == "PASS")
                ++line.firstPassed;
        }
    }
    // Returns a copy, so the tally is left unchanged. Call it after every run of the group has
    // been added.
    YieldLine Done(const std::string &key) const
    {
        YieldLine done = line;
        done.key = key;
        done.units = static_cast<int>(units.size());
        return done;
    }
};

// Map order is ascending key text. For day keys "YYYY-MM-DD" that is oldest first; test-set keys
// are re-sorted by the caller.
std::vector<YieldLine> Lines(const std::map<std::string, Tally> &tallies)
{
    std::vector<YieldLine> lines;
    for (const auto &[key, tally] : tallies)
        lines.push_back(tally.Done(key));
    return lines;
}

// Wraps the text in double quotes and puts a backslash before each quote and backslash inside it.
std::string JsonString(std::string_view raw)
{
    const std::string text = PrintableUtf8(raw); // no control characters are left to escape
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Escapes the five characters with meaning in HTML, so the result is usable both as element text
// and inside quoted attribute values.
std::string Html(std::string_view raw)
{
    std::string text;
    for (const char c : PrintableUtf8(raw)) {
        switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        case '\'': text += "&#39;"; break;
        default: text += c;
        }
    }
    return text;
}

// One decimal, used for SVG coordinates and yield percentages: 87.54 becomes "87.5".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// first_pass_yield is the fraction, not the percentage, with four decimals: 7 of 8 gives 0.8750.
// It is null when no unit had its first run, so no data stays distinct from a yield of zero.
// withKey is false only for the total, which has no key.
std::string JsonLine(const YieldLine &line, bool withKey)
{
    std::string text = "{";
    if (withKey)
        text += "\"key\":" + JsonString(line.key) + ",";
    text += "\"runs\":" + std::to_string(line.runs) + ",\"units\":" + std::to_string(line.units) +
            ",\"first_runs\":" + std::to_string(line.firstRuns) + ",\"first_passed\":" + std::to_string(line.firstPassed) +
            ",\"first_pass_yield\":";
    if (line.firstRuns) {
        char yield[32];
        std::snprintf(yield, sizeof yield, "%.4f", line.Yield());
        text += yield;
    } else {
        text += "null";
    }
    return text + "}";
}

std::string JsonLines(const std::vector<YieldLine> &lines)
{
    std::string text = "[";
    for (const YieldLine &line : lines)
        text += (text.size() > 1 ? "," : "") + JsonLine(line, true);
    return text + "]";
}

// Eight columns in the order of ProductionReportCsv's header. The yield cell is empty without
// first runs, and the final comma leaves the failures column empty.
std::string CsvLine(const char *section, const YieldLine &line)
{
    return std::string(section) + "," + CsvCell(line.key) + "," + std::to_string(line.runs) + "," +
           std::to_string(line.units) + "," + std::to_string(line.firstRuns) + "," + std::to_string(line.firstPassed) + "," +
           (line.firstRuns ? YieldText(line) : std::string()) + ",\n";
}

// The yield cell shows YieldText, and " %" is added only when a number was written rather than
// "-".
std::string HtmlTable(const char *title, const char *keyName, const std::vector<YieldLine> &lines)
{
    std::string html = std::string("<h2>") + title + "</h2>\n<table>\n<tr><th>" + keyName +
                       "</th><th>Runs</th><th>Units</th><th>First runs</th><th>Passed first time</th>"
                       "<th>First-pass yield</th></tr>\n";
    for (const YieldLine &line : lines)
        html += "<tr><td>" + Html(line.key) + "</td><td>" + std::to_string(line.runs) + "</td><td>" +
                std::to_string(line.units) + "</td><td>" + std::to_string(line.firstRuns) + "</td><td>" +
                std::to_string(line.firstPassed) + "</td><td>" + YieldText(line) + (line.firstRuns ? " %" : "") +
                "</td></tr>\n";
    return html + "</table>\n";
}

// Units per day as bars (left scale) and the first-pass yield as a line over them (right
// scale, 0 to 100 %).
std::string DayChart(const std::vector<YieldLine> &days)
{
    // The plot area is 660 by 210 pixels. The left margin holds the unit scale, the right margin
    // the percentage scale, and the bottom margin the day labels and legend.
    constexpr int Width = 760, Height = 280, Left = 50, Right = 50, Top = 20, Bottom = 50;
    constexpr int PlotWidth = Width - Left - Right, PlotHeight = Height - Top - Bottom;
    // Starts at 1 so that days which all have zero units don't divide by zero in the bar heights.
    int most = 1;
    for (const YieldLine &day : days)
        most = std::max(most, day.units);
    // Each day gets an equal share of the width. It needs at least one day; ProductionReportHtml
    // returns before charting when perDay is empty. Example: 30 days give a slot of 22 px.
    const double slot = static_cast<double>(PlotWidth) / static_cast<double>(days.size());
    // Every day is labelled while the labels fit; beyond that every n-th.
    const std::size_t labelEvery = std::max<std::size_t>(1, static_cast<std::size_t>(80.0 / slot) + 1);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(Width) + "\" height=\"" +
                      std::to_string(Height) + "\" role=\"img\" aria-label=\"Units and first-pass yield per day\">\n";
    svg += "<line x1=\"" + std::to_string(Left) + "\" y1=\"" + std::to_string(Top + PlotHeight) + "\" x2=\"" +
           std::to_string(Left + PlotWidth) + "\" y2=\"" + std::to_string(Top + PlotHeight) + "\" class=\"axis\"/>\n";
    // The left scale runs from 0 up to the busiest day's unit count. The right scale is fixed at 0
    // % to 100 %.
    svg += "<text x=\"" + std::to_string(Left - 6) + "\" y=\"" + std::to_string(Top + 4) + "\" class=\"scale\" "
           "text-anchor=\"end\">" + std::to_string(most) + "</text>\n";
    svg += "<text x=\"" + std::to_string(Left - 6) + "\" y=\"" + std::to_string(Top + PlotHeight) +
           "\" class=\"scale\" text-anchor=\"end\">0</text>\n";
    svg += "<text x=\"" + std::to_string(Left + PlotWidth + 6) + "\" y=\"" + std::to_string(Top + 4) +
           "\" class=\"scale\">100 %</text>\n";
    svg += "<text x=\"" + std::to_string(Left + PlotWidth + 6) + "\" y=\"" + std::to_string(Top + PlotHeight) +
           "\" class=\"scale\">0 %</text>\n";
    std::string points;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const YieldLine &day = days[i];
        const double x = Left + slot * static_cast<double>(i);
        // Bars scale to the busiest day: with most 40, a day of 10 units is 210 × 10 / 40 = 52.5
        // px tall, drawn upward from the axis. The bar takes the middle 70 % of the slot.
        const double barHeight = PlotHeight * static_cast<double>(day.units) / most;
        svg += "<rect class=\"units\" x=\"" + Number(x + slot * 0.15) + "\" y=\"" + Number(Top + PlotHeight - barHeight) +
               "\" width=\"" + Number(slot * 0.7) + "\" height=\"" + Number(barHeight) + "\"><title>" + Html(day.key) +
               ": " + std::to_string(day.units) + " units, first-pass yield " + YieldText(day) +
               (day.firstRuns ? " %" : "") + "</title></rect>\n";
        // With 30 days, 80 / 22 truncates to 3, so labelEvery is 4 and days 0, 4, 8 and so on are
        // labelled. With 5 days the slot is 132 px and every day is labelled.
        if (i % labelEvery == 0)
            svg += "<text x=\"" + Number(x + slot / 2) + "\" y=\"" + std::to_string(Top + PlotHeight + 16) +
                   "\" class=\"scale\" text-anchor=\"middle\">" + Html(day.key) + "</text>\n";
        // Only days with first runs get a point, so the line skips days whose yield is undefined
        // instead of dropping to 0 %. A yield of 0.8 is drawn at y = 20 + 210 × 0.2 = 62.
        if (day.firstRuns)
            points += (points.empty() ? "" : " ") + Number(x + slot / 2) + "," +
                      Number(Top + PlotHeight * (1.0 - day.Yield()));
    }
    // points holds "x,y" pairs separated by single spaces. The loop splits it again, at spaces and
    // then at each pair's comma, to put a circle on every point of the polyline.
    if (!points.empty()) {
        svg += "<polyline class=\"yield\" points=\"" + points + "\"/>\n";
        std::size_t at = 0;
        while (at < points.size()) {
            const std::size_t end = std::min(points.find(' ', at), points.size());
            const std::string point = points.substr(at, end - at);
            const std::size_t comma = point.find(',');
            svg += "<circle class=\"yield\" cx=\"" + point.substr(0, comma) + "\" cy=\"" + point.substr(comma + 1) +
                   "\" r=\"3\"/>\n";
            // For the last pair, end is points.size(), so at moves past the end and the loop
            // stops.
            at = end + 1;
        }
    }
    svg += "<text x=\"" + std::to_string(Left) + "\" y=\"" + std::to_string(Height - 8) +
           "\" class=\"legend\">Bars: units tested. Line: first-pass yield.</text>\n";
    return svg + "</svg>\n";
}

// One 24 px row per test, plus 10 px of padding. Names are right-aligned in the first 300 px, and
// bars scale so the most failures get 400 px. Example: with most 8, a test with 2 failures gets
// 100 px, followed by its count.
std::string FailureChart(const std::vector<TestFailures> &tests)
{
    constexpr int Width = 760, Label = 300, RowHeight = 24, Room = 60;
    const int height = RowHeight * static_cast<int>(tests.size()) + 10;
    int most = 1;
    for (const TestFailures &test : tests)
        most = std::max(most, test.failures);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(Width) + "\" height=\"" +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"Tests that fail most\">\n";
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const int y = 5 + RowHeight * static_cast<int>(i);
        const double length = static_cast<double>(Width - Label - Room) * tests[i].failures / most;
        svg += "<text x=\"" + std::to_string(Label - 8) + "\" y=\"" + std::to_string(y + 16) +
               "\" text-anchor=\"end\">" + Html(tests[i].test) + "</text>\n";
        svg += "<rect class=\"failures\" x=\"" + std::to_string(Label) + "\" y=\"" + std::to_string(y + 3) +
               "\" width=\"" + Number(length) + "\" height=\"" + std::to_string(RowHeight - 6) + "\"/>\n";
        svg += "<text x=\"" + Number(Label + length + 6) + "\" y=\"" + std::to_string(y + 16) + "\">" +
               std::to_string(tests[i].failures) + "</text>\n";
    }
    return svg + "</svg>\n";
}

} // namespace

// The "-" keeps groups without first runs from showing 0.0, which would read as a real yield.
std::string YieldText(const YieldLine &line)
{
    return line.firstRuns ? Number(100.0 * line.Yield()) : std::string("-");
}

// Only the station filter is applied here. `since` is copied into the report as it is, so the runs
// must already be those of the period.
ProductionReport BuildProductionReport(const std::vector<ReportRun> &runs, const std::string &since,
                                       const std::string &station)
{
    ProductionReport report;
    report.since = since;
    report.station = station;
    Tally total;
    std::map<std::string, Tally> testSets, stations, days;
    std::map<std::string, int> failures;
    for (const ReportRun &run : runs) {
        // An empty station keeps every run; otherwise only an exact match is kept.
        if (!station.empty() && run.station != station)
            continue;
        total.Add(run);
        // Map keys must be text, so the number becomes decimal text here and is sorted numerically
        // again below.
        testSets[std::to_string(run.testSet)].Add(run);
        stations[run.station].Add(run);
        // The first ten characters of the UTC start time are the date, so runs group by UTC day.
        days[run.started.substr(0, 10)].Add(run);
        // A name counts once for each run that lists it, so one unit failing a test on three runs
        // adds 3.
        for (const std::string &test : run.failedTests)
            ++failures[test];
    }
    // The total's empty key is never written: JSON omits it, and the CSV line has an empty key
    // cell.
    report.total = total.Done("");
    report.perTestSet = Lines(testSets);
    // Test sets in their numeric order (the map sorted their texts).
    std::sort(report.perTestSet.begin(), report.perTestSet.end(),
              [](const YieldLine &a, const YieldLine &b) { return std::stoi(a.key) < std::stoi(b.key); });
    report.perStation = Lines(stations);
    report.perDay = Lines(days);
    for (const auto &[test, count] : failures)
        report.topFailures.push_back({test, count});
    // The map already yields names in order. A stable sort by descending count keeps ties
    // alphabetical, and only the first ten are kept.
    std::stable_sort(report.topFailures.begin(), report.topFailures.end(),
                     [](const TestFailures &a, const TestFailures &b) { return a.failures > b.failures; });
    if (report.topFailures.size() > 10)
        report.topFailures.resize(10);
    return report;
}

std::string ProductionReportJson(const ProductionReport &report)
{
    // An empty since or station is written as JSON null, meaning no limit.
    std::string json = "{\"since\":" + (report.since.empty() ? std::string("null") : JsonString(report.since)) +
                       ",\"station\":" + (report.station.empty() ? std::string("null") : JsonString(report.station)) +
                       ",\"total\":" + JsonLine(report.total, false) + ",\"per_test_set\":" +
                       JsonLines(report.perTestSet) + ",\"per_station\":" + JsonLines(report.perStation) +
                       ",\"per_day\":" + JsonLines(report.perDay) + ",\"top_failures\":[";
    for (std::size_t i = 0; i < report.topFailures.size(); ++i)
        json += (i ? "," : "") + std::string("{\"test\":") + JsonString(report.topFailures[i].test) +
                ",\"failures\":" + std::to_string(report.topFailures[i].failures) + "}";
    return json + "]}\n";
}

std::string ProductionReportCsv(const ProductionReport &report)
{
    std::string csv = "section,key,runs,units,first_runs,first_passed,first_pass_yield,failures\n";
    csv += CsvLine("total", report.total);
    for (const YieldLine &line : report.perTestSet)
        csv += CsvLine("test_set", line);
    for (const YieldLine &line : report.perStation)
        csv += CsvLine("station", line);
    for (const YieldLine &line : report.perDay)
        csv += CsvLine("day", line);
    for (const TestFailures &test : report.topFailures)
        csv += "failing_test," + CsvCell(test.test) + ",,,,,," + std::to_string(test.failures) + "\n";
    return csv;
}

std::string ProductionReportHtml(const ProductionReport &report)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Production report</title>\n<style>\n"
                       "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
                       "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
                       "th, td { border: 1px solid #bbb; padding: 0.3em 0.7em; text-align: right; }\n"
                       "th:first-child, td:first-child { text-align: left; }\n"
                       "svg text { font-size: 12px; fill: #222; }\n"
                       ".axis { stroke: #444; }\n.units { fill: #7aa6d6; }\n.failures { fill: #d9534f; }\n"
                       "polyline.yield { fill: none; stroke: #2e7d32; stroke-width: 2; }\n"
                       "circle.yield { fill: #2e7d32; }\n.scale, .legend { fill: #555; }\n"
                       "</style>\n</head>\n<body>\n<h1>Production report</h1>\n<p>";
    // States the filters in words: no since means every run, and no station means every station.
    html += report.since.empty() ? std::string("Every run") : "Runs since " + Html(report.since);
    html += report.station.empty() ? std::string(", every station") : ", station " + Html(report.station);
    html += ". Days are UTC days. A unit's first-pass verdict is that of its first run.</p>\n";
    html += "<table>\n<tr><th>Runs</th><th>Units tested</th><th>Units first tested</th><th>Passed first time</th>"
            "<th>First-pass yield</th></tr>\n<tr><td>" +
            std::to_string(report.total.runs) + "</td><td>" + std::to_string(report.total.units) + "</td><td>" +
            std::to_string(report.total.firstRuns) + "</td><td>" + std::to_string(report.total.firstPassed) + "</td><td>" +
            YieldText(report.total) + (report.total.firstRuns ? " %" : "") + "</td></tr>\n</table>\n";
    // perDay is empty exactly when no run passed the filter, since each counted run adds a day.
    // The page then ends after the totals, and DayChart is never called with zero days.
    if (report.perDay.empty())
        return html + "<p>No runs in this period.</p>\n</body>\n</html>\n";
    html += "<h2>Units and first-pass yield per day</h2>\n" + DayChart(report.perDay);
    html += "<h2>Tests that fail most</h2>\n";
    // Without failures the chart is replaced by a sentence; FailureChart would otherwise draw an
    // empty 10 px strip.
    html += report.topFailures.empty() ? std::string("<p>No test failed.</p>\n") : FailureChart(report.topFailures);
    html += HtmlTable("Per test set", "Test set", report.perTestSet);
    html += HtmlTable("Per station", "Station", report.perStation);
    html += HtmlTable("Per day", "Day", report.perDay);
    return html + "</body>\n</html>\n";
}

} // namespace tarnlink
