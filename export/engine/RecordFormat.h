#pragma once
// How a receipt line is spelled in the data file: the 24 attributes in file
// order and the text of their values.
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::exporting::datafile {

// The 24 receipt attributes, in file order.
const QStringList& recordAttributes();

// What goes before each value: `<Record CZRQ="`, then `" QYNM="`, ...; and
// after the last one.
const std::vector<std::string>& recordPrefixes();
constexpr std::string_view kRecordEnd = "\"/>";

// Room a number needs at most: to_chars of an int64, or the general form
// of a double with 15 digits ("-1.23456789012346e-308").
constexpr size_t kNumberRoom = 32;

// Writes the number at `p` (at least kNumberRoom bytes free) and returns the
// end: an integer in decimal; a double as "%.15g" would ("1234.5", "0.1",
// "100", "37.09", "1000000").
char* writeInteger(char* p, int64_t v);
char* writeNumber(char* p, double v);

// "%.15g" of a number, as text.
std::string formatNumber(double value);

} // namespace quorin::exporting::datafile
