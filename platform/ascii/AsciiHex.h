#pragma once
// One hexadecimal digit's value, as the back office's rules file and the
// PostgreSQL COPY text both write escaped bytes: 0-9, a-f and A-F; -1 for
// any other byte.
namespace quorin::ascii {

constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static_assert(hexValue('7') == 7 && hexValue('b') == 11 && hexValue('F') == 15 && hexValue('g') == -1);

}  // namespace quorin::ascii
