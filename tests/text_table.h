// Small text helpers of the tests that read tables of cases (the corpus's expected.tsv):
// ASCII lower case, and a text split at each separator.
#pragma once

#include <string>
#include <vector>

inline std::string table_lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return s;
}

// The pieces of s between separators: n separators give n + 1 pieces, empty ones included.
inline std::vector<std::string> table_split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t k = s.find(sep, start);
        out.push_back(s.substr(start, k == std::string::npos ? std::string::npos : k - start));
        if (k == std::string::npos) {
            return out;
        }
        start = k + 1;
    }
}
