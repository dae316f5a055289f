#include "closest_word.h"

#include <algorithm>

namespace {

// The fewest letters inserted, removed, replaced or swapped with a neighbour that make `from`
// into `to`.
size_t edit_distance(const std::string &from, const std::string &to) {
    std::vector<std::vector<size_t>> d(from.size() + 1, std::vector<size_t>(to.size() + 1));
    for (size_t i = 0; i <= from.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= to.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= from.size(); ++i) {
        for (size_t j = 1; j <= to.size(); ++j) {
            const size_t replaced = d[i - 1][j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replaced});
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[from.size()][to.size()];
}

std::string without_dashes(const std::string &word) {
    return word.substr(std::min(word.find_first_not_of('-'), word.size()));
}

} // namespace

std::string closest_word(const std::string &given, const std::vector<std::string> &words) {
    const std::string letters = without_dashes(given);
    // A short word is close at one typo only, or every short word would be close to another.
    const size_t most = letters.size() <= 4 ? 1 : 2;
    std::string closest;
    size_t closest_distance = most + 1;
    for (const std::string &word : words) {
        const std::string word_letters = without_dashes(word);
        size_t distance = edit_distance(letters, word_letters);
        // A word given with more after it is close, though less so than a typo.
        if (word_letters.size() >= 3 &&
            letters.compare(0, word_letters.size(), word_letters) == 0) {
            distance = std::min(distance, most);
        }
        if (distance < closest_distance) {
            closest = word;
            closest_distance = distance;
        }
    }
    return closest;
}
