// A row's place in a table: its section and its row within the section, ordered section first.
#pragma once

#include <compare>

namespace plat {

struct IndexPath {
    int section = 0;
    int row = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

}  // namespace plat
