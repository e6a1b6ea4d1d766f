#include "update/update_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <glib.h>

namespace tallowmark::update {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> vendor{"tallowmark.org"};

TEST(UpdateRules, DownloadURLHostRule) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", true},
        {"HTTPS://TALLOWMARK.ORG/files/TALLOWMARK-20261103-abcdef0.zip", true},
        {"https://TallowMark.Org:443/files/TALLOWMARK-20261103-abcdef0.zip", true},
        // a former host, other labels in front, a further label, letters added
        {"https://tallowmark.net/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://www.tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://files.tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://updates.tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.org.evil.example/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://xtallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.orgx/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.github.io/files/TALLOWMARK-20261103-abcdef0.zip", false},
        // look-alike letters: Cyrillic a and i
        {"https://tallowm\xD0\xB0rk.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.org\xD1\x96/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowm%61rk.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.org./files/TALLOWMARK-20261103-abcdef0.zip", false},
        // the allowed host anywhere but the host
        {"https://evil.example/tallowmark.org/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://evil.example/files/x.zip?host=tallowmark.org", false},
        {"https://evil.example/files/x.zip#tallowmark.org", false},
        {"https://evil.example/?u=https://tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.org@evil.example/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.org:secret@evil.example/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.org%40evil.example/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://user@tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", true},
        {"https://user@name@tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://tallowmark.org\\@evil.example/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https://evil.example\\@tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        // other schemes, no host, no scheme
        {"http://tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"ftp://tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"file://tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https:///files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"https:/tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"//tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"tallowmark.org/files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"files/TALLOWMARK-20261103-abcdef0.zip", false},
        {"", false},
        {"https://tallowmark.org:44x/files/x.zip", false},
        {"https://tallowmark.org /files/x.zip", false},
        // an older feed's beta package on a former host
        {"https://beta.tallowmark.net/beta/TALLOWMARK-20261020-1111111.zip", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAllowedDownloadURL(c.url, vendor), c.allowed) << c.url;
    }
    // The compiled-in host is the same rule's default.
    EXPECT_TRUE(isAllowedDownloadURL("https://" + defaultUpdateHost() + "/files/x.zip"));
    EXPECT_FALSE(isAllowedDownloadURL("https://www." + defaultUpdateHost() + "/files/x.zip"));
    EXPECT_EQ(feedURLFor("tallowmark.org"), "https://tallowmark.org/updates/tallowmark.json");
}

TEST(UpdateRules, URLPartsAsWritten) {
    struct Case {
        const char* url;
        std::optional<std::pair<std::string, std::string>> parts;  // scheme, host
    };
    const Case cases[] = {
        {"https://Tallowmark.ORG/x", std::pair{"https", "Tallowmark.ORG"}},
        {"HTTPS://tallowmark.org:8443/x?y#z", std::pair{"HTTPS", "tallowmark.org"}},
        {"https://u:p@tallowmark.org/x", std::pair{"https", "tallowmark.org"}},
        {"https://tallowm%61rk.org/x", std::pair{"https", "tallowm%61rk.org"}},  // never decoded
        {"https://[::1]:443/x", std::pair{"https", "[::1]"}},
        {"https://tallowmark.org?q", std::pair{"https", "tallowmark.org"}},
        {"mailto:ops@tallowmark.org", std::pair{"mailto", ""}},
        {"https://a@b@tallowmark.org/x", std::nullopt},
        {"https://[::1/x", std::nullopt},
        {"https://tallowmark.org:x/", std::nullopt},
        {"1https://tallowmark.org/", std::nullopt},
        {"ht tps://tallowmark.org/", std::nullopt},
        {"https://tallowmark.org/a b", std::nullopt},
        {"https://tallowmark.org/\x7f", std::nullopt},
        {"https://tallowmark.org/\xc3\xa4", std::nullopt},
        {":https", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parts = parseURL(c.url);
        ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.url;
        if (parts) {
            EXPECT_EQ(parts->scheme, c.parts->first) << c.url;
            EXPECT_EQ(parts->host, c.parts->second) << c.url;
        }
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
        {"20261103-abc1234", none, "20261029-5e9d804", none, true},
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
        {R"({"buildTime": "1793700000 "})", none, none},
        {R"({"buildTime": "1793700000x"})", none, none},
        {R"({"buildTime": "1,5"})", none, none},
        {R"({"buildTime": ""})", none, none},
        {R"({"buildTime": true})", none, none},
        {R"({"buildTime": null})", none, none},
        {R"({"buildTime": [1]})", none, none},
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
    const std::string local = "20261029-5e9d804";
    struct Case {
        std::string feed;
        std::optional<double> localTime;
        std::optional<UpdateInfo> offered;
    };
    const std::string zip = "https://tallowmark.org/files/TALLOWMARK-20261103-abc1234.zip";
    const Case cases[] = {
        {R"({"stamp": "20261103-abc1234", "zip": ")" + zip + R"(", "notes": "x"})", 1793000000,
         UpdateInfo{"20261103-abc1234", zip}},
        {R"({"stamp": "20261029-aaaaaaa", "zip": ")" + zip + R"(", "buildTime": 1793000001})", 1793000000,
         UpdateInfo{"20261029-aaaaaaa", zip}},
        {R"({"stamp": "20261029-aaaaaaa", "zip": ")" + zip + R"(", "HFXBuildTime": "1793000001"})", 1793000000,
         UpdateInfo{"20261029-aaaaaaa", zip}},
        {R"({"stamp": "20261029-aaaaaaa", "zip": ")" + zip + R"(", "buildTime": 1792999999})", 1793000000,
         std::nullopt},
        {R"({"stamp": "20261028-aaaaaaa", "zip": ")" + zip + R"("})", std::nullopt, std::nullopt},
        {R"({"stamp": "20261103-abc1234", "zip": "https://tallowmark.net/beta/x.zip"})", std::nullopt, std::nullopt},
        {R"({"stamp": "20261103-abc1234", "zip": "http://tallowmark.org/x.zip"})", std::nullopt, std::nullopt},
        {R"({"stamp": 20261103, "zip": ")" + zip + R"("})", std::nullopt, std::nullopt},
        {R"({"stamp": "20261103-abc1234", "zip": 1})", std::nullopt, std::nullopt},
        {R"({"stamp": "20261103-abc1234"})", std::nullopt, std::nullopt},
        {R"({"zip": ")" + zip + R"("})", std::nullopt, std::nullopt},
        {R"(["20261103-abc1234"])", std::nullopt, std::nullopt},
        {R"({"stamp": "20261103-abc1234", "zip": ")" + zip, std::nullopt, std::nullopt},
        {"<html>404</html>", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // a valid feed padded past the size bound
        {R"({"stamp": "20261103-abc1234", "zip": ")" + zip + R"(", "pad": ")" + std::string(maxFeedBytes, 'x') +
             R"("})",
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseFeed(c.feed, local, c.localTime, vendor), c.offered) << c.feed.substr(0, 120);
    }
}

class PackageFolder {
public:
    PackageFolder() {
        gchar* made = g_dir_make_tmp("tallowmark-rules-XXXXXX", nullptr);
        root_ = made;
        g_free(made);
    }
    ~PackageFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A bundle whose Info.json holds `info` verbatim (none: no file at all).
    fs::path bundle(const std::optional<std::string>& info) {
        const fs::path app = root_ / ("case" + std::to_string(++count_)) / "TALLOWMARK.app";
        fs::create_directories(app / "Contents");
        if (info) std::ofstream(app / "Contents" / "Info.json") << *info;
        return app;
    }

private:
    fs::path root_;
    int count_ = 0;
};

TEST(UpdateRules, PackageVersionChecksInOrder) {
    const std::string id = "org.tallowmark.Tallowmark";
    const std::string installed = "20261029-5e9d804";
    const std::string advertised = "20261103-abc1234";
    auto info = [](const std::string& identifier, const std::string& stamp, const std::string& extra = "") {
        return R"({"CFBundleIdentifier": ")" + identifier + R"(", "CFBundleVersion": ")" + stamp + "\"" + extra + "}";
    };
    const std::string notNewer = "Update rejected: package is not newer than the installed version";
    const std::optional<double> none;
    struct Case {
        std::optional<std::string> info;
        std::string advertised;
        std::string installedStamp;
        std::optional<double> installedTime;
        std::string installedId;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {info(id, advertised), advertised, installed, 1793000000, id, std::nullopt},
        {info(id, advertised), advertised, installed, none, id, std::nullopt},
        {std::nullopt, advertised, installed, none, id, "Update rejected: package has no readable Info.plist"},
        {"{not json", advertised, installed, none, id, "Update rejected: package has no readable Info.plist"},
        {"[1, 2]", advertised, installed, none, id, "Update rejected: package has no readable Info.plist"},
        {info("org.tallowmark.tallowmark", advertised), advertised, installed, none, id,
         "Update rejected: package is a different app"},
        {info("org.other.Viewer", advertised), advertised, installed, none, id,
         "Update rejected: package is a different app"},
        {R"({"CFBundleVersion": "20261103-abc1234"})", advertised, installed, none, id,
         "Update rejected: package is a different app"},
        // with no identifier of its own, the running build expects the fallback one
        {info(fallbackIdentifier, advertised), advertised, installed, none, "", std::nullopt},
        {info(id, advertised), advertised, installed, none, "", "Update rejected: package is a different app"},
        {info(id, "20261103-fffffff"), advertised, installed, none, id,
         "Update rejected: package version does not match the advertised version"},
        {R"({"CFBundleIdentifier": "org.tallowmark.Tallowmark", "CFBundleVersion": 20261103})", advertised, installed,
         none, id, "Update rejected: package version does not match the advertised version"},
        {info(id, "x"), "x", installed, none, id, "Update rejected: unreadable version stamp"},
        {info(id, advertised), advertised, "unknown", none, id, "Update rejected: unreadable version stamp"},
        {info(id, installed), installed, installed, none, id, notNewer},
        {info(id, "20261020-1234567"), "20261020-1234567", installed, none, id, notNewer},
        // same day as the installed build: the package must carry a later build time
        {info(id, "20261029-aaaaaaa", R"(, "HFXBuildTime": 1793000001)"), "20261029-aaaaaaa", installed, 1793000000, id,
         std::nullopt},
        {info(id, "20261029-aaaaaaa", R"(, "HFXBuildTime": "1793000001")"), "20261029-aaaaaaa", installed, none, id,
         std::nullopt},
        {info(id, "20261029-aaaaaaa", R"(, "HFXBuildTime": 1792999999)"), "20261029-aaaaaaa", installed, 1793000000, id,
         notNewer},
        {info(id, "20261029-aaaaaaa", R"(, "HFXBuildTime": 1793000000)"), "20261029-aaaaaaa", installed, 1793000000, id,
         notNewer},
        {info(id, "20261029-aaaaaaa"), "20261029-aaaaaaa", installed, 1793000000, id,
         "Update rejected: same-day package has no build time"},
        {info(id, "20261029-aaaaaaa", R"(, "HFXBuildTime": " 1793000001")"), "20261029-aaaaaaa", installed, none, id,
         "Update rejected: same-day package has no build time"},
    };
    PackageFolder folder;
    for (const Case& c : cases) {
        const fs::path app = folder.bundle(c.info);
        EXPECT_EQ(verifyPackageVersion(app, c.advertised, c.installedStamp, c.installedTime, c.installedId), c.refusal)
            << c.info.value_or("(no Info.json)") << " installed " << c.installedStamp;
    }
}

}  // namespace
}  // namespace tallowmark::update
