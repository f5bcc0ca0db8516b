#pragma once
// Names that compare without regard to ASCII letter case, as the registry's
// key and value names and the address source's sections and keys do: only
// the bytes A to Z fold (to a to z); every other byte, the bytes of a GBK
// character among them, compares as it is.
#include <cstddef>
#include <string_view>

namespace quorin::ascii {

constexpr char toLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toLower(a[i]) != toLower(b[i]))
            return false;
    return true;
}

}  // namespace quorin::ascii
