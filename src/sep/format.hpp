// Fixed-format fields and free-format lines.
//
// Fixed format: a value right-aligned in w columns; when it needs more
// columns the field is filled with asterisks.  Free format: the items in
// order, separated by single blanks, reals in the shortest form that reads
// back to the same float.  A width of 0 takes as many columns as the value
// needs.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <initializer_list>

namespace fmt {

std::string int_field(long long v, int w);              // like Fortran Iw
std::string real_field(double v, int w, int d);         // like Fortran Fw.d
std::string text_field(std::string_view s, int w);      // right-aligned Aw
std::string shortest(float v);                          // shortest round-trip form
std::string shortest(double v);

using item = std::variant<std::string_view, long long, int, float, double, bool>;
// Items separated by blanks; no trailing newline.
std::string free_line(std::initializer_list<item> items);

}  // namespace fmt
