#include "update/update_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tallowmark::update {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> vendor{"tallowmark.org"};

TEST(UpdateRules, DownloadURLHostRule) {
    // The package path is the same in most rows; what stands before it decides.
    const std::string zip = "/files/TALLOWMARK-20261103-abcdef0.zip";
    for (const std::string front : {"https://tallowmark.org", "HTTPS://TALLOWMARK.ORG", "https://TallowMark.Org:443",
                                    "https://user@tallowmark.org"})
        EXPECT_TRUE(isAllowedDownloadURL(front + zip, vendor)) << front;
    const char* refused[] = {
        // a former host, other labels in front, a further label, letters added
        "https://tallowmark.net", "https://www.tallowmark.org", "https://tallowmark.org.evil.example",
        "https://xtallowmark.org", "https://tallowmark.orgx",
        // look-alike letters (Cyrillic a and i), an escaped letter, a trailing dot
        "https://tallowm\xD0\xB0rk.org", "https://tallowmark.org\xD1\x96", "https://tallowm%61rk.org",
        "https://tallowmark.org.",
        // the allowed host anywhere but the host
        "https://evil.example/tallowmark.org", "https://tallowmark.org@evil.example",
        "https://tallowmark.org:secret@evil.example", "https://tallowmark.org%40evil.example",
        "https://user@name@tallowmark.org", "https://tallowmark.org\\@evil.example", "https://evil.example\\@tallowmark.org",
        // other schemes, no host, no scheme, a bad port, a space
        "http://tallowmark.org", "file://tallowmark.org", "https://", "https:/tallowmark.org", "//tallowmark.org",
        "tallowmark.org", "https://tallowmark.org:44x", "https://tallowmark.org ",
    };
    for (const std::string front : refused) EXPECT_FALSE(isAllowedDownloadURL(front + zip, vendor)) << front;
    for (const char* url : {"https://evil.example/files/x.zip?host=tallowmark.org", "https://evil.example/files/x.zip#tallowmark.org",
                            "",
                            // an older feed's beta package on a former host
                            "https://beta.tallowmark.net/beta/TALLOWMARK-20261020-1111111.zip"})
        EXPECT_FALSE(isAllowedDownloadURL(url, vendor)) << url;
    // The compiled-in host is the same rule's default.
    EXPECT_TRUE(isAllowedDownloadURL("https://" + defaultUpdateHost() + "/files/x.zip"));
    EXPECT_FALSE(isAllowedDownloadURL("https://www." + defaultUpdateHost() + "/files/x.zip"));
    EXPECT_EQ(feedURLFor("tallowmark.org"), "https://tallowmark.org/updates/tallowmark.json");
}

TEST(UpdateRules, URLPartsAsWritten) {
    // Each URL with "scheme|host" as read, or "refused".
    const std::pair<const char*, const char*> cases[] = {
        {"https://Tallowmark.ORG/x", "https|Tallowmark.ORG"},
        {"HTTPS://tallowmark.org:8443/x?y#z", "HTTPS|tallowmark.org"},
        {"https://u:p@tallowmark.org/x", "https|tallowmark.org"},
        {"https://tallowm%61rk.org/x", "https|tallowm%61rk.org"},  // never decoded
        {"https://[::1]:443/x", "https|[::1]"},
        {"https://tallowmark.org?q", "https|tallowmark.org"},
        {"mailto:ops@tallowmark.org", "mailto|"},
        {"https://a@b@tallowmark.org/x", "refused"}, {"https://[::1/x", "refused"},
        {"https://tallowmark.org:x/", "refused"},     {"1https://tallowmark.org/", "refused"},
        {"ht tps://tallowmark.org/", "refused"},      {"https://tallowmark.org/a b", "refused"},
        {"https://tallowmark.org/\x7f", "refused"},   {"https://tallowmark.org/\xc3\xa4", "refused"},
        {":https", "refused"},
    };
    for (const auto& [url, expected] : cases) {
        const auto parts = parseURL(url);
        EXPECT_EQ(parts ? parts->scheme + "|" + parts->host : "refused", expected) << url;
    }
}

TEST(UpdateRules, IsNewerAgainstTheInstalledStamp) {
    const std::optional<double> none;
    struct Case {
        const char* remote;
        std::optional<double> remoteTime;
        const char* local;
        std::optional<double> localTime;
        bool newer;
    };
    const Case cases[] = {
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
        {"", none, "20261029-5e9d804", none, false},
        {"2026x103-abc1234", none, "20261029-5e9d804", none, false},
        {"20261103-abc1234", none, "", none, false},
        {"20261103-abc1234", none, "unknown", none, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNewer(c.remote, c.remoteTime, c.local, c.localTime), c.newer) << c.remote << " vs " << c.local;
    }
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
    const std::optional<double> none;
    struct Case {
        const char* json;
        std::optional<double> feedTime;   // manifestBuildTime
        std::optional<double> buildTime;  // buildTimeFrom (HFXBuildTime only)
    };
    const Case cases[] = {
        {R"({"buildTime": 1793700000})", 1793700000, none},
        {R"({"buildTime": 1793700000.5})", 1793700000.5, none},
        {R"({"buildTime": "1793700000"})", 1793700000, none},
        {R"({"buildTime": "1.7937e9"})", 1.7937e9, none},
        {R"({"HFXBuildTime": 1793700000})", 1793700000, 1793700000},
        {R"({"HFXBuildTime": "1793700001"})", 1793700001, 1793700001},
        {R"({"buildTime": 5, "HFXBuildTime": 6})", 5, 6},
        {R"({"buildTime": "soon", "HFXBuildTime": 6})", 6, 6},  // unreadable first key falls through
        {R"({"buildTime": " 1793700000"})", none, none},
        {R"({"buildTime": "1793700000x"})", none, none},
        {R"({"buildTime": "1,5"})", none, none},
        {R"({"buildTime": ""})", none, none},
        {R"({"buildTime": true})", none, none},
        {R"({"buildTime": null})", none, none},
        {R"({"stamp": "20261103-abc1234"})", none, none},
        {R"([1793700000])", none, none},
    };
    for (const Case& c : cases) {
        const Json json = Json::parse(c.json);
        EXPECT_EQ(manifestBuildTime(&json), c.feedTime) << c.json;
        EXPECT_EQ(buildTimeFrom(&json), c.buildTime) << c.json;
    }
    EXPECT_EQ(manifestBuildTime(nullptr), none);
    EXPECT_EQ(buildTimeFrom(nullptr), none);
    // An embedded NUL ends the number early, so the text does not read wholly.
    EXPECT_EQ(buildTimeValue(Json(std::string("17\0" "5", 4))), none);
}

TEST(UpdateRules, FeedOffersOnlyANewerBuildOnTheVendorHost) {
    const std::string zip = "https://tallowmark.org/files/TALLOWMARK-20261103-abc1234.zip";
    const auto feed = [&](const std::string& stamp, const std::string& more = "") {
        return R"({"stamp": ")" + stamp + R"(", "zip": ")" + zip + "\"" + more + "}";
    };
    // Against the installed build of 29 October, built at 1793000000.
    const auto offered = [](const std::string& text) {
        return parseFeed(text, "20261029-5e9d804", 1793000000, vendor);
    };
    EXPECT_EQ(offered(feed("20261103-abc1234", R"(, "notes": "x")")), (UpdateInfo{"20261103-abc1234", zip}));
    for (const std::string more : {R"(, "buildTime": 1793000001)", R"(, "HFXBuildTime": "1793000001")"})
        EXPECT_EQ(offered(feed("20261029-aaaaaaa", more)), (UpdateInfo{"20261029-aaaaaaa", zip})) << more;
    const std::string refused[] = {
        feed("20261029-aaaaaaa", R"(, "buildTime": 1792999999)"), feed("20261028-aaaaaaa"),
        R"({"stamp": "20261103-abc1234", "zip": "https://tallowmark.net/beta/x.zip"})",
        R"({"stamp": "20261103-abc1234", "zip": "http://tallowmark.org/x.zip"})",
        R"({"stamp": 20261103, "zip": ")" + zip + R"("})", R"({"stamp": "20261103-abc1234", "zip": 1})",
        R"({"stamp": "20261103-abc1234"})", R"({"zip": ")" + zip + R"("})", R"(["20261103-abc1234"])",
        R"({"stamp": "20261103-abc1234", "zip": ")" + zip, "<html>404</html>",
        // a valid feed padded past the size bound
        feed("20261103-abc1234", R"(, "pad": ")" + std::string(maxFeedBytes, 'x') + "\""),
    };
    for (const std::string& text : refused) EXPECT_EQ(offered(text), std::nullopt) << text.substr(0, 120);
}

TEST(UpdateRules, PackageVersionChecksInOrder) {
    const std::string id = "org.tallowmark.Tallowmark";
    const std::string installed = "20261029-5e9d804";
    const std::string advertised = "20261103-abc1234";
    const std::string day = "20261029-aaaaaaa";  // the installed build's day
    auto info = [](const std::string& identifier, const std::string& stamp, const std::string& extra = "") {
        return R"({"CFBundleIdentifier": ")" + identifier + R"(", "CFBundleVersion": ")" + stamp + "\"" + extra + "}";
    };
    const auto sameDay = [&](const std::string& extra) { return info(id, day, extra); };
    const std::string noInfo = "Update rejected: package has no readable Info.plist";
    const std::string otherApp = "Update rejected: package is a different app";
    const std::string mismatch = "Update rejected: package version does not match the advertised version";
    const std::string badStamp = "Update rejected: unreadable version stamp";
    const std::string notNewer = "Update rejected: package is not newer than the installed version";
    const std::string noTime = "Update rejected: same-day package has no build time";
    struct Case {
        std::optional<std::string> info;  // none: no Info.json at all
        std::optional<std::string> refusal;
        std::string advertised = "20261103-abc1234";
        std::string installedStamp = "20261029-5e9d804";
        std::optional<double> installedTime;
        std::string installedId = "org.tallowmark.Tallowmark";
    };
    const Case cases[] = {
        {.info = info(id, advertised), .installedTime = 1793000000},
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
        {.info = sameDay(R"(, "HFXBuildTime": 1793000001)"), .advertised = day, .installedTime = 1793000000},
        {.info = sameDay(R"(, "HFXBuildTime": "1793000001")"), .advertised = day},
        {.info = sameDay(R"(, "HFXBuildTime": 1792999999)"), .refusal = notNewer, .advertised = day,
         .installedTime = 1793000000},
        {.info = sameDay(R"(, "HFXBuildTime": 1793000000)"), .refusal = notNewer, .advertised = day,
         .installedTime = 1793000000},
        {.info = sameDay(""), .refusal = noTime, .advertised = day, .installedTime = 1793000000},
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

}  // namespace
}  // namespace tallowmark::update
