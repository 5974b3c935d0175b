// The production report: yields counted from each unit's first run, the groups and the
// failing tests, and its JSON, CSV and HTML written byte for byte (the page self-contained,
// texts from the database escaped).
#include "production/wire/production_report.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tarnlink;

namespace {

// Unit A fails its first run on day 1 and passes its rework on day 2; unit B passes at once
// on another station; unit C had its first run before the period and fails again in it.
std::vector<ReportRun> Runs()
{
    return {
        {"02-00-00-00-00-0A", "line1-a", 0, "2026-12-01T08:00:00.000Z", "FAIL", true, {"Ram test", "Rom test"}},
        {"02-00-00-00-00-0B", "line,2", 1, "2026-12-01T09:00:00.000Z", "PASS", true, {}},
        {"02-00-00-00-00-0C", "line1-a", 0, "2026-12-02T07:00:00.000Z", "FAIL", false, {"Ram test", "=Door 1 test"}},
        {"02-00-00-00-00-0A", "line1-a", 0, "2026-12-02T10:00:00.000Z", "PASS", false, {"Ram test"}},
    };
}

} // namespace

TEST(ProductionReport, YieldsCountEachUnitsFirstRun)
{
    const ProductionReport report = BuildProductionReport(Runs(), "2026-12-01", "");
    EXPECT_EQ(report.total.runs, 4);
    EXPECT_EQ(report.total.units, 3);
    EXPECT_EQ(report.total.firstRuns, 2);
    EXPECT_EQ(report.total.firstPassed, 1);
    EXPECT_EQ(YieldText(report.total), "50.0");
    ASSERT_EQ(report.perDay.size(), 2u);
    EXPECT_EQ(report.perDay[0].key, "2026-12-01");
    EXPECT_EQ(report.perDay[0].units, 2);
    EXPECT_EQ(report.perDay[1].units, 2);
    EXPECT_EQ(report.perDay[1].firstRuns, 0);
    EXPECT_EQ(YieldText(report.perDay[1]), "-");
    ASSERT_EQ(report.perStation.size(), 2u);
    EXPECT_EQ(report.perStation[1].key, "line1-a");
    EXPECT_EQ(report.perStation[1].runs, 3);
    EXPECT_EQ(YieldText(report.perStation[1]), "0.0");
    ASSERT_EQ(report.topFailures.size(), 3u);
    EXPECT_EQ(report.topFailures[0].test, "Ram test");
    EXPECT_EQ(report.topFailures[0].failures, 3);

    const ProductionReport one = BuildProductionReport(Runs(), "", "line,2");
    EXPECT_EQ(one.total.runs, 1);
    EXPECT_EQ(YieldText(one.total), "100.0");
    EXPECT_TRUE(one.topFailures.empty());

    // The ten that fail most, most first, ties in name order.
    std::vector<ReportRun> many;
    for (int test = 0; test < 12; ++test)
        for (int n = 0; n <= test % 3; ++n)
            many.push_back({"02-00-00-00-00-01", "s", 0, "2026-12-01T08:00:00.000Z", "FAIL", false,
                            {"T" + std::to_string(10 + test)}});
    const ProductionReport top = BuildProductionReport(many, "", "");
    ASSERT_EQ(top.topFailures.size(), 10u);
    EXPECT_EQ(top.topFailures[0].test, "T12");
    EXPECT_EQ(top.topFailures[0].failures, 3);
    EXPECT_EQ(top.topFailures[3].test, "T21");
    EXPECT_EQ(top.topFailures[4].test, "T11");
    EXPECT_EQ(top.topFailures[9].test, "T13");
}

TEST(ProductionReport, JsonAndCsv)
{
    const ProductionReport report = BuildProductionReport(Runs(), "2026-12-01", "");
    EXPECT_EQ(ProductionReportJson(report),
              "{\"since\":\"2026-12-01\",\"station\":null,"
              "\"total\":{\"runs\":4,\"units\":3,\"first_runs\":2,\"first_passed\":1,\"first_pass_yield\":0.5000},"
              "\"per_test_set\":[{\"key\":\"0\",\"runs\":3,\"units\":2,\"first_runs\":1,\"first_passed\":0,"
              "\"first_pass_yield\":0.0000},{\"key\":\"1\",\"runs\":1,\"units\":1,\"first_runs\":1,\"first_passed\":1,"
              "\"first_pass_yield\":1.0000}],"
              "\"per_station\":[{\"key\":\"line,2\",\"runs\":1,\"units\":1,\"first_runs\":1,\"first_passed\":1,"
              "\"first_pass_yield\":1.0000},{\"key\":\"line1-a\",\"runs\":3,\"units\":2,\"first_runs\":1,"
              "\"first_passed\":0,\"first_pass_yield\":0.0000}],"
              "\"per_day\":[{\"key\":\"2026-12-01\",\"runs\":2,\"units\":2,\"first_runs\":2,\"first_passed\":1,"
              "\"first_pass_yield\":0.5000},{\"key\":\"2026-12-02\",\"runs\":2,\"units\":2,\"first_runs\":0,"
              "\"first_passed\":0,\"first_pass_yield\":null}],"
              "\"top_failures\":[{\"test\":\"Ram test\",\"failures\":3},{\"test\":\"=Door 1 test\",\"failures\":1},"
              "{\"test\":\"Rom test\",\"failures\":1}]}\n");
    EXPECT_EQ(ProductionReportCsv(report),
              "section,key,runs,units,first_runs,first_passed,first_pass_yield,failures\n"
              "total,,4,3,2,1,50.0,\n"
              "test_set,0,3,2,1,0,0.0,\n"
              "test_set,1,1,1,1,1,100.0,\n"
              "station,\"line,2\",1,1,1,1,100.0,\n"
              "station,line1-a,3,2,1,0,0.0,\n"
              "day,2026-12-01,2,2,2,1,50.0,\n"
              "day,2026-12-02,2,2,0,0,,\n"
              "failing_test,Ram test,,,,,,3\n"
              "failing_test,'=Door 1 test,,,,,,1\n"
              "failing_test,Rom test,,,,,,1\n");
    // Quotes, backslashes and control characters from the database stay inside their string.
    ProductionReport odd;
    odd.station = "a\"b\\c\x01";
    EXPECT_NE(ProductionReportJson(odd).find("\"station\":\"a\\\"b\\\\c?\""), std::string::npos)
        << ProductionReportJson(odd);
}

TEST(ProductionReport, HtmlPageIsSelfContained)
{
    std::vector<ReportRun> runs = Runs();
    runs[1].station = "<script>alert(1)</script>";
    const std::string html = ProductionReportHtml(BuildProductionReport(runs, "2026-12-01", ""));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(html.substr(html.size() - 16), "</body>\n</html>\n");
    // Nothing is fetched to show it: no scripts, no links, no sources, no URL but the SVG
    // name space.
    for (const char *fetch : {"<script", "src=", "href=", "url(", "@import", "<link"})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
    const std::regex url("https?://");
    const std::string withoutNamespace = std::regex_replace(html, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "");
    EXPECT_FALSE(std::regex_search(withoutNamespace, url));
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Two charts: a bar a day with the yield line over the days that had first runs, and a
    // bar per failing test.
    const auto count = [&](const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<svg "), 2u);
    EXPECT_EQ(count("<rect class=\"units\""), 2u);
    EXPECT_EQ(count("<circle class=\"yield\""), 1u);
    EXPECT_EQ(count("<rect class=\"failures\""), 3u);
    EXPECT_NE(html.find("<title>2026-12-01: 2 units, first-pass yield 50.0 %</title>"), std::string::npos);

    const std::string empty = ProductionReportHtml(BuildProductionReport({}, "2030-01-01", ""));
    EXPECT_NE(empty.find("<p>No runs in this period.</p>"), std::string::npos);
    EXPECT_EQ(empty.find("<svg"), std::string::npos);
}
