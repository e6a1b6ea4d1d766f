#include "update/update_rules.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <tuple>

#include "support/mode_run.hpp"
#include "support/temp_dir.hpp"
#include "update/build_info.hpp"

namespace tallowmark::update {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> vendor{"tallowmark.org"};

// The host as a URL reader reads it, never decoded; what no two readers would agree on is refused.
TEST(UpdateRules, DownloadURLHostRule) {
    const std::string zip = "/files/TALLOWMARK-20261103-abcdef0.zip";
    for (const std::string front : {"https://tallowmark.org", "HTTPS://TALLOWMARK.ORG", "https://TallowMark.Org:443",
                                    "https://user:pw@tallowmark.org:8443", "https://tallowmark.org?q"})
        EXPECT_TRUE(isAllowedDownloadURL(front + zip, vendor)) << front;
    const char* refused[] = {
        // a former host, other labels in front, a further label, letters added, an escaped letter, a trailing dot
        "https://tallowmark.net", "https://www.tallowmark.org", "https://tallowmark.org.evil.example",
        "https://xtallowmark.org", "https://tallowmark.orgx", "https://tallowm%61rk.org", "https://tallowmark.org.",
        // the allowed host anywhere but the host
        "https://evil.example/tallowmark.org", "https://tallowmark.org@evil.example", "https://evil.example?tallowmark.org",
        "https://tallowmark.org:secret@evil.example", "https://tallowmark.org%40evil.example",
        // characters outside URLs (a backslash, Cyrillic a, a space, DEL), two at-signs, an open bracket
        "https://tallowmark.org\\@evil.example", "https://tallowm\xD0\xB0rk.org", "https://tallowmark.org/a b",
        "https://tallowmark.org/\x7f", "https://a@b@tallowmark.org", "https://[tallowmark.org",
        // other schemes, no host, no scheme or a bad one, a bad port
        "http://tallowmark.org", "file://tallowmark.org", "https://", "//tallowmark.org", "1https://tallowmark.org",
        ":https://tallowmark.org", "https://tallowmark.org:44x",
    };
    for (const std::string front : refused) EXPECT_FALSE(isAllowedDownloadURL(front + zip, vendor)) << front;
    EXPECT_FALSE(isAllowedDownloadURL("", vendor));
    // The compiled-in host is the same rule's default.
    EXPECT_TRUE(isAllowedDownloadURL("https://" + defaultUpdateHost() + "/files/x.zip"));
    EXPECT_FALSE(isAllowedDownloadURL("https://www." + defaultUpdateHost() + "/files/x.zip"));
    EXPECT_EQ(feedURLFor("tallowmark.org"), "https://tallowmark.org/updates/tallowmark.json");
}

TEST(UpdateRules, IsNewerAgainstTheInstalledStamp) {
    const std::optional<double> none;
    const std::tuple<const char*, std::optional<double>, const char*, std::optional<double>, bool> cases[] = {
        {"20261103-abc1234", none, "20261029-5e9d804", 1793000000, true},
        {"20261103-abc1234", 1, "20261029-5e9d804", 1793000000, true},  // days decide; times not read
        {"20261029-aaaaaaa", 1793000001, "20261029-5e9d804", 1793000000, true},
        {"20261029-aaaaaaa", 1792999999, "20261029-5e9d804", 1793000000, false},
        {"20261029-aaaaaaa", 1793000000, "20261029-5e9d804", 1793000000, false},
        {"20261029-aaaaaaa", none, "20261029-5e9d804", none, true},
        {"20261029-aaaaaaa", 1793000001, "20261029-5e9d804", none, true},
        {"20261029-aaaaaaa", none, "20261029-5e9d804", 1793000000, true},
        {"20261029-5e9d804", 1793000009, "20261029-5e9d804", 1793000000, false},
        {"20261028-aaaaaaa", 1893000000, "20261029-5e9d804", 1793000000, false},
        {"20261103-abc1234", none, "0", none, true},  // a build outside git is day 0
        {"garbage", none, "20261029-5e9d804", none, false},
        {"20261103-abc1234", none, "unknown", none, false},
    };
    for (const auto& [remote, remoteTime, local, localTime, newer] : cases)
        EXPECT_EQ(isNewer(remote, remoteTime, local, localTime), newer) << remote << " vs " << local;
}

TEST(UpdateRules, BuildDayReadsTheFirstEightCharacters) {
    const std::pair<const char*, std::optional<long>> cases[] = {
        {"20261103-abc1234", 20261103}, {"20261103", 20261103}, {"0", 0}, {"2026", 2026},
        {"+2026110-x", 2026110},        {"", std::nullopt},    {"-", std::nullopt},   {"2026-11-03", std::nullopt},
        {" 2026110", std::nullopt},     {"abcdefgh", std::nullopt},
    };
    for (const auto& [stamp, day] : cases) EXPECT_EQ(buildDay(stamp), day) << stamp;
}

TEST(UpdateRules, BuildTimeReaders) {
    // A number, or a text that is wholly one in the C locale.
    const std::pair<Json, std::optional<double>> values[] = {
        {1793700000.5, 1793700000.5}, {"1793700000", 1793700000}, {"1.7937e9", 1.7937e9}, {" 1793700000", std::nullopt},
        {"1793700000x", std::nullopt}, {"1,5", std::nullopt},       {"", std::nullopt},         {true, std::nullopt},
        {Json(std::string("17\0" "5", 4)), std::nullopt},  // an embedded NUL ends the number early
    };
    for (const auto& [value, time] : values) EXPECT_EQ(buildTimeValue(value), time) << value;
    // A feed's time is its first readable key of two; a bundle's is HFXBuildTime alone.
    const std::tuple<const char*, std::optional<double>, std::optional<double>> cases[] = {
        {R"({"buildTime": 5, "HFXBuildTime": 6})", 5, 6}, {R"({"buildTime": "soon", "HFXBuildTime": 6})", 6, 6},
        {R"({"buildTime": 5})", 5, std::nullopt},           {R"({"stamp": "x"})", std::nullopt, std::nullopt},
        {"[5]", std::nullopt, std::nullopt},
    };
    for (const auto& [text, feedTime, buildTime] : cases) {
        const Json json = Json::parse(text);
        EXPECT_EQ(manifestBuildTime(&json), feedTime) << text;
        EXPECT_EQ(buildTimeFrom(&json), buildTime) << text;
    }
    EXPECT_EQ(manifestBuildTime(nullptr), std::nullopt);
    EXPECT_EQ(buildTimeFrom(nullptr), std::nullopt);
}

TEST(UpdateRules, FeedOffersOnlyANewerBuildOnTheVendorHost) {
    const std::string zip = "https://tallowmark.org/files/TALLOWMARK-20261103-abc1234.zip";
    const auto feed = [&](const std::string& stamp, const std::string& more = "") {
        return R"({"stamp": ")" + stamp + R"(", "zip": ")" + zip + "\"" + more + "}";
    };
    // Against the installed build of 29 October, built at 1793000000; a same-day feed's time is its build's.
    const auto offered = [](const std::string& text) { return parseFeed(text, "20261029-5e9d804", 1793000000, vendor); };
    EXPECT_EQ(offered(feed("20261103-abc1234", R"(, "notes": "x")")), (UpdateInfo{"20261103-abc1234", zip}));
    EXPECT_EQ(offered(feed("20261029-aaaaaaa", R"(, "buildTime": 1793000001)")), (UpdateInfo{"20261029-aaaaaaa", zip}));
    const std::string refused[] = {
        feed("20261029-aaaaaaa", R"(, "buildTime": 1792999999)"), feed("20261028-aaaaaaa"),
        R"({"stamp": "20261103-abc1234", "zip": "https://tallowmark.net/beta/x.zip"})",
        R"({"stamp": 20261103, "zip": ")" + zip + R"("})", R"({"stamp": "20261103-abc1234", "zip": 1})",
        R"({"stamp": "20261103-abc1234"})", R"({"zip": ")" + zip + R"("})", R"(["20261103-abc1234"])",
        R"({"stamp": "20261103-abc1234", "zip": ")" + zip, "<html>404</html>",
        // a valid feed padded past the size bound
        feed("20261103-abc1234", R"(, "pad": ")" + std::string(maxFeedBytes, 'x') + "\""),
    };
    for (const std::string& text : refused) EXPECT_EQ(offered(text), std::nullopt) << text.substr(0, 120);
}

TEST(UpdateRules, PackageVersionChecksInOrder) {
    const std::string id = "org.tallowmark.Tallowmark", installed = "20261029-5e9d804", advertised = "20261103-abc1234";
    const std::string day = "20261029-aaaaaaa";  // the installed build's day
    auto info = [](const std::string& identifier, const std::string& stamp, const std::string& extra = "") {
        return R"({"CFBundleIdentifier": ")" + identifier + R"(", "CFBundleVersion": ")" + stamp + "\"" + extra + "}";
    };
    const auto sameDay = [&](const std::string& extra) { return info(id, day, extra); };
    const std::string no = "Update rejected: ", noInfo = no + "package has no readable Info.plist",
                      otherApp = no + "package is a different app", badStamp = no + "unreadable version stamp",
                      mismatch = no + "package version does not match the advertised version",
                      notNewer = no + "package is not newer than the installed version",
                      noTime = no + "same-day package has no build time";
    struct Case {
        std::optional<std::string> info{};  // none: no Info.json at all
        std::optional<std::string> refusal{};
        std::string advertised = "20261103-abc1234";
        std::string installedStamp = "20261029-5e9d804";
        std::optional<double> installedTime = 1793000000;
        std::string installedId = "org.tallowmark.Tallowmark";
    };
    const Case cases[] = {
        {.info = info(id, advertised)},
        {.refusal = noInfo},
        {.info = "{not json", .refusal = noInfo},
        {.info = "[1, 2]", .refusal = noInfo},
        {.info = info("org.tallowmark.tallowmark", advertised), .refusal = otherApp},
        {.info = R"({"CFBundleVersion": "20261103-abc1234"})", .refusal = otherApp},
        // with no identifier of its own, the running build expects the fallback one
        {.info = info(fallbackIdentifier, advertised), .installedId = ""},
        {.info = info(id, advertised), .refusal = otherApp, .installedId = ""},
        {.info = info(id, "20261103-fffffff"), .refusal = mismatch},
        {.info = R"({"CFBundleIdentifier": "org.tallowmark.Tallowmark", "CFBundleVersion": 20261103})",
         .refusal = mismatch},
        {.info = info(id, "x"), .refusal = badStamp, .advertised = "x"},
        {.info = info(id, advertised), .refusal = badStamp, .installedStamp = "unknown"},
        {.info = info(id, installed), .refusal = notNewer, .advertised = installed},
        {.info = info(id, "20261020-1234567"), .refusal = notNewer, .advertised = "20261020-1234567"},
        // same day as the installed build: the package must carry a later build time
        {.info = sameDay(R"(, "HFXBuildTime": 1793000001)"), .advertised = day},
        {.info = sameDay(R"(, "HFXBuildTime": "1793000001")"), .advertised = day, .installedTime = std::nullopt},
        {.info = sameDay(R"(, "HFXBuildTime": 1792999999)"), .refusal = notNewer, .advertised = day},
        {.info = sameDay(R"(, "HFXBuildTime": 1793000000)"), .refusal = notNewer, .advertised = day},
        {.info = sameDay(""), .refusal = noTime, .advertised = day},
        {.info = sameDay(R"(, "HFXBuildTime": " 1793000001")"), .refusal = noTime, .advertised = day},
    };
    testing::TempDir folder;
    int count = 0;
    for (const Case& c : cases) {
        const fs::path app = folder / ("case" + std::to_string(++count)) / "TALLOWMARK.app";
        fs::create_directories(app / "Contents");
        if (c.info) std::ofstream(app / "Contents" / "Info.json") << *c.info;
        EXPECT_EQ(verifyPackageVersion(app, c.advertised, c.installedStamp, c.installedTime, c.installedId), c.refusal)
            << c.info.value_or("(no Info.json)") << " installed " << c.installedStamp;
    }
}

TEST(BuildInfo, TheStampIsTheCommitDayAndIdOrZeroAndAgreesWithTheBuildTime) {
    const BuildInfo& build = runningBuild();
    EXPECT_EQ(build.identifier, "org.tallowmark.Tallowmark");
    ASSERT_GT(build.buildTime.value_or(0), 1.7e9);  // after 2023: a time in seconds, not days or milliseconds
    if (build.stamp == "0") GTEST_SKIP() << "built outside git";
    // Both come from the same commit, so the day is the build time's day in UTC.
    const std::time_t seconds = static_cast<std::time_t>(*build.buildTime);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", std::gmtime(&seconds));
    EXPECT_TRUE(std::regex_match(build.stamp, std::regex(std::string(day) + "-[0-9a-f]{7}"))) << build.stamp;
}

TEST(BuildInfo, VersionModePrintsTheStampAloneBeforeAnyOtherMode) {
    testing::TempDir dir;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--make-demo", (dir / "Demo").string(), "--version"},
          {"--render-page", "missing.pdf", "1", (dir / "x.png").string(), "--version"}}) {
        EXPECT_EQ(testing::runMode(arguments), std::pair(std::optional(0), runningBuild().stamp + "\n")) << arguments[0];
        EXPECT_EQ(dir.entries(), 0) << "no other mode ran";
    }
}

TEST(BuildInfo, BundleOfExecutableNeedsTheWholeLayoutAndInfoJson) {
    testing::TempDir dir;
    // The program, relative to the temporary folder; its Info.json (a folder when it ends in '/'); whether a bundle.
    const std::tuple<std::string, std::string, bool> rows[] = {
        {"A/TALLOWMARK.app/Contents/bin/tallowmark", "A/TALLOWMARK.app/Contents/Info.json", true},
        {"B/TALLOWMARK.app/Contents/bin/tallowmark", "", false},
        {"C/TALLOWMARK.app/Contents/bin/tallowmark", "C/TALLOWMARK.app/Contents/Info.json/", false},
        {"D/Other.app/Contents/bin/tallowmark", "D/Other.app/Contents/Info.json", false},
        {"E/usr/bin/tallowmark", "E/usr/Info.json", false},
        {"F/TALLOWMARK.app/bin/tallowmark", "F/TALLOWMARK.app/Info.json", false},
    };
    for (const auto& [program, infoJson, isBundle] : rows) {
        SCOPED_TRACE(program);
        const fs::path executable = dir / program;
        fs::create_directories(executable.parent_path());
        testing::writeText(executable, "program");
        if (infoJson.ends_with('/')) fs::create_directories(dir / infoJson);
        else if (!infoJson.empty()) testing::writeText(dir / infoJson, "{}");
        const std::optional<fs::path> bundle = bundleOfExecutable(executable);
        ASSERT_EQ(bundle.has_value(), isBundle);
        if (bundle) {
            EXPECT_EQ(*bundle, dir / "A" / "TALLOWMARK.app");
            EXPECT_EQ(bundleExecutable(*bundle), executable);
        }
    }
    // The test program itself runs from the build tree, not from a bundle.
    EXPECT_EQ(runningBundle(), std::nullopt);
}

}  // namespace
}  // namespace tallowmark::update
