#pragma once
// Writing small JSON texts member by member, in the order given, with the number forms the
// page expects: integers in plain decimal; floats in the shortest form that reads back to the
// same value, always with a fraction or an exponent (3.0, 0.25, 1e16), a non-finite float as
// null; texts with the usual escapes and UTF-8 kept (invalid bytes become U+FFFD).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::json_text {

std::string float_text(double value);
std::string string_text(std::string_view text);

class ObjectWriter {
 public:
  ObjectWriter() : out_("{") {}

  // Starts a member: a comma unless it is the first, the quoted key and a colon.
  void key(std::string_view name);
  void raw(std::string_view name, std::string_view json) { key(name), out_.append(json); }
  void string(std::string_view name, std::string_view value) { raw(name, string_text(value)); }
  void unsigned_int(std::string_view name, std::uint64_t value) { raw(name, std::to_string(value)); }
  void signed_int(std::string_view name, std::int64_t value) { raw(name, std::to_string(value)); }
  void floating(std::string_view name, double value) { raw(name, float_text(value)); }
  void boolean(std::string_view name, bool value) { raw(name, value ? "true" : "false"); }
  void null(std::string_view name) { raw(name, "null"); }

  // The finished object text; the writer is left empty.
  std::string finish();

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace tarvelin::json_text
