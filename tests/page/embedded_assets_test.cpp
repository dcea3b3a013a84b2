/*
 * Holds the embedded asset table against the page build's output folder, and then checks that the
 * table can be reached. The first test compares path, MIME type and bytes row by row. The second
 * takes the URLs out of the stored HTML and style sheet and sends them through routeUiUri back to
 * row indexes. The tests rely on a fixed row order: two fonts, the script, the style sheet, then
 * the HTML.
 */
#include "page/assets/embedded_assets.h"
#include "page/assets/ui_route.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace kelmar::editor
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

// The page build's output folder that the table was made from, by path relative to it.
std::map<std::string, Bytes> builtFiles()
{
    const std::filesystem::path dist = VANTOREL_PAGE_DIST;
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist))
    {
        if (!entry.is_regular_file())
            continue;
        // Binary mode keeps Windows from translating line ends, which would break the byte
        // comparison.
        std::ifstream in(entry.path(), std::ios::binary);
        // generic_string writes forward slashes on every platform, as the table's paths do.
        files[entry.path().lexically_relative(dist).generic_string()] =
            Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

std::string text(const EmbeddedAsset& asset)
{
    return std::string(asset.body.begin(), asset.body.end());
}

std::string mimeTypeByExtension(const std::string& path)
{
    const std::map<std::string, std::string> types = {
        {".woff2", "font/woff2"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
    };
    // The path must contain a dot: without one rfind returns npos and substr throws. An extension
    // that is not listed gives an empty type.
    const auto found = types.find(path.substr(path.rfind('.')));
    return found == types.end() ? "" : found->second;
}

// The rows in table order, by the names that the page build gives its outputs; the hashes change
// with every page change, so they are matched, never written down.
const char* const kRowPatterns[] = {
    R"(assets/Geist-[A-Z2-7]{8}\.woff2)",
    R"(assets/GeistMono-[A-Z2-7]{8}\.woff2)",
    R"(assets/index-[A-Z2-7]{8}\.js)",
    R"(assets/index-[A-Z2-7]{8}\.css)",
    R"(index\.html)",
};

TEST(EmbeddedAssets, AreTheBuiltFilesInKindOrderByteForByte)
{
    const std::span<const EmbeddedAsset> rows = embeddedAssets();
    const std::map<std::string, Bytes> files = builtFiles();
    // Fatal on a mismatch, because the loop below uses the row index on kRowPatterns too.
    ASSERT_EQ(rows.size(), std::size(kRowPatterns));
    // The loop only shows that each row has a file; the equal count shows that no built file was
    // left out of the table.
    EXPECT_EQ(files.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const std::string path(rows[i].path);
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::regex_match(path, std::regex(kRowPatterns[i])));
        EXPECT_EQ(rows[i].mimeType, mimeTypeByExtension(path));
        ASSERT_EQ(files.count(path), 1u);
        EXPECT_EQ(Bytes(rows[i].body.begin(), rows[i].body.end()), files.at(path));
    }
}

// The paths that the stored HTML and style sheet load must reach the rows of the right kind, or
// the page loads without its script, its styles or its fonts.
TEST(EmbeddedAssets, ReferencesInTheStoredPageRouteToTheirRows)
{
    const std::span<const EmbeddedAsset> rows = embeddedAssets();
    ASSERT_EQ(rows.size(), 5u);
    // Gives the row's index in the table, or -1 when the reference routes to the frame endpoint or
    // to nothing.
    const auto routedRow = [&](const std::string& reference) -> std::ptrdiff_t
    {
        const UiRoute route = routeUiUri("kelmar://ui" + reference);
        return route.kind == UiRoute::Kind::asset ? route.asset - rows.data() : -1;
    };
    const std::string html = text(rows[4]);
    // The match holds iterators into html, so that string has to stay alive and unchanged while
    // match is read.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(html, match, std::regex(R"re(<script\b[^>]*\bsrc="([^"]+)")re")));
    EXPECT_EQ(routedRow(match[1]), 2) << match[1];
    ASSERT_TRUE(std::regex_search(
        html, match, std::regex(R"re(<link\b[^>]*\brel="stylesheet"[^>]*\bhref="([^"]+)")re")));
    EXPECT_EQ(routedRow(match[1]), 3) << match[1];

    const std::string css = text(rows[3]);
    // Captures a path that starts with a slash and ends in .woff2, with or without double quotes
    // around it.
    const std::regex fontUrl(R"re(url\("?(/[^")]*\.woff2)"?\))re");
    // The order of the fonts in the style sheet does not matter, but a font that is missing or
    // referenced twice makes the sets differ.
    std::multiset<std::ptrdiff_t> fonts;
    for (auto it = std::sregex_iterator(css.begin(), css.end(), fontUrl);
         it != std::sregex_iterator(); ++it)
    {
        fonts.insert(routedRow((*it)[1]));
    }
    EXPECT_EQ(fonts, (std::multiset<std::ptrdiff_t>{0, 1}));
}

TEST(EmbeddedAssets, FindAssetMatchesOnlyTheExactPath)
{
    // By reference, since the address of the row itself is compared with what findAsset returns.
    for (const EmbeddedAsset& row : embeddedAssets())
    {
        EXPECT_EQ(findAsset(row.path), &row) << row.path;
        EXPECT_EQ(findAsset("/" + std::string(row.path)), nullptr) << row.path;
        EXPECT_EQ(findAsset(row.path.substr(0, row.path.size() - 1)), nullptr) << row.path;
    }
    for (const std::string path : {"", "index.htm", "INDEX.HTML", "index.html/", "assets/"})
    {
        EXPECT_EQ(findAsset(path), nullptr) << path;
    }
    // The explicit length 11 takes in the NUL after the ten characters; a view made from the plain
    // literal would end before it and match.
    EXPECT_EQ(findAsset(std::string_view("index.html\0", 11)), nullptr);
}

} // namespace
} // namespace kelmar::editor
