// Every row of testdata/url_table.tsv (generated with Node's URL by gen_url_table.mjs) must come out
// of our parser the same: the serialisation or the failure, and the host, path, query and fragment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "url/url.h"

namespace pw::url {
namespace {

// Undoes the table's escaping: "\t", "\n" and "\r" become those characters, "\x" with two hex
// digits becomes that byte, any other escaped character stands for itself, and a backslash at the
// very end is kept as is.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    if (e == 't') {
      out += '\t';
    } else if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

struct Row {
  int line = 0;
  // read_table keeps only rows with exactly eight fields, so f[0] to f[7] can be indexed without
  // checks.
  std::vector<std::string> f;  // input, base, href, host, pathname, search, hash, note
};

// Reads from PW_SOURCE_DIR, or the working directory when that is unset. Lines starting with '#'
// are skipped but still counted, so messages carry the file's own line numbers; a row with any
// other field count is reported and dropped.
std::vector<Row> read_table() {
  const char* root = std::getenv("PW_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/url/testdata/url_table.tsv";
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<Row> rows;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.starts_with('#')) continue;
    Row row{line, {}};
    size_t start = 0;
    while (true) {
      size_t tab = text.find('\t', start);
      row.f.push_back(unescape(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    EXPECT_EQ(row.f.size(), 8u) << "line " << line;
    if (row.f.size() == 8) rows.push_back(std::move(row));
  }
  return rows;
}

TEST(UrlTable, EveryRowMatchesTheReference) {
  auto rows = read_table();
  // A missing or cut-short table fails here instead of passing with nothing checked.
  ASSERT_GT(rows.size(), 500u);
  int failures = 0;
  for (const auto& r : rows) {
    const auto& input = r.f[0];
    // An empty base column means no base; otherwise the string overload parses the base first.
    auto got = r.f[1].empty() ? parse(input) : parse(input, std::string_view(r.f[1]));
    std::string where = "line " + std::to_string(r.line) + " input [" + input + "] base [" + r.f[1] + "] " + r.f[7];
    // "!failure" in the href column marks an input that must be rejected; the error text is not
    // compared.
    if (r.f[2] == "!failure") {
      if (got.ok()) {
        ++failures;
        ADD_FAILURE() << where << ": expected failure, got " << got->href();
      }
      continue;
    }
    if (!got.ok()) {
      ++failures;
      ADD_FAILURE() << where << ": expected " << r.f[2] << ", got error " << got.error();
      continue;
    }
    // Fields 2 to 6 of a row line up with href, host, pathname, search and hash, and comparing
    // them as one vector prints all five on a mismatch.
    std::vector<std::string> have{got->href(), got->host_and_port(), got->pathname(), got->search(), got->hash()};
    std::vector<std::string> want(r.f.begin() + 2, r.f.begin() + 7);
    if (have != want) {
      ++failures;
      EXPECT_EQ(have, want) << where;
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace pw::url
